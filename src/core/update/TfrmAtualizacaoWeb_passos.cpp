// Carrying out the pending rows: the script, text-file and executable passes over each operation text,
// the check of executables replaced by a restart, and the schema upgrade request.
#include <set>

#include "data/AtualizacaoEsquema.h"
#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "update/InstaladorArquivos.h"
#include "update/TextoOperacao.h"
#include "update/TfrmAtualizacaoWeb.h"
#include "update/TfrmAtualizacaoWebInterno.h"

namespace kestrova::update {

namespace {

const char* const kMarcaCreateFile = "<executar_at_create_file>";
const char* const kIdGeral = "000000";
const char* const kCreateFilePendente = "CREATE_FILE_PENDENTE";

std::string apara(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

data::Condicao pendentes(const char* secao, const char* valor) {
    data::Condicao c = data::Condicao::Igual("sessao_referencia", secao);
    c.E("campo_valor", valor);
    return c;
}

} // namespace

void TfrmAtualizacaoWeb::reporta(int codigo, const std::string& resultado) {
    At_Bd_com_resultado_executado(m_idAtual, m_chaveAtual, m_cnpjMascara, codigo, resultado);
}

void TfrmAtualizacaoWeb::executaPendentes() {
    // A row whose text closed no block stays pending; it is not taken again in this check.
    std::set<std::pair<std::string, std::string>> feitos;
    while (!m_encerrando) {
        auto linhas = m_db.Seleciona("Config_Geral", pendentes(kSecao, kPendente), "cnpj");
        bool achou = false;
        for (; !linhas.Fim(); linhas.Proximo()) {
            std::pair<std::string, std::string> linha{linhas.Texto("cnpj"), linhas.Texto("campo_ref")};
            if (feitos.count(linha)) continue;
            feitos.insert(linha);
            achou = true;
            m_idAtual = linha.first;
            m_chaveAtual = linha.second;
            m_instalador.tagDownload = "Id" + m_idAtual;
            executaRegistro(linhas.Texto("campo_memo"));
            break;
        }
        if (!achou) break;
    }
}

void TfrmAtualizacaoWeb::executaRegistro(const std::string& texto) {
    if (ContemMarca(texto, kMarcaCreateFile)) {
        m_db.Grava_Valor_Referencia_Sessao(kIdGeral, kSecao, kSecao, kCreateFilePendente, "CAMPO_VALOR");
        m_db.dtmNFECommit();
    }
    if (ContemMarca(texto, "<script>")) passoScript(texto);
    if (ContemMarca(texto, "<copiatxt>")) passoTxt(texto);
    if (ContemMarca(texto, "<copiaexe>")) passoExe(texto);
}

// Each block runs as one statement of the NF-e database and is committed on its own: the maker's
// signed SQL is what the record is for.
void TfrmAtualizacaoWeb::passoScript(const std::string& texto) {
    for (const auto& bloco : BlocosDoTipo(texto, TipoBloco::Script)) {
        std::string sql;
        for (const auto& linha : bloco)
            sql += linha + "\r\n";
        bool ok = false;
        try {
            m_db.Transacao().execute(sql);
            ok = m_db.dtmNFECommit();
        } catch (const std::exception& e) {
            m_db.dtmNFERollback();
            m_log.warning(kOrigem, "script do registro " + m_idAtual + ": " + e.what());
        }
        if (ok)
            reporta(11, "EXECUTOU-OK-SCRIPT");
        else
            reporta(21, "EXECUTOU-ERRO-SCRIPT");
    }
}

namespace {
// A line the installer cannot take is a failed line, whatever went wrong inside it.
bool copia(InstaladorArquivos& instalador, log::Log& log, const std::string& linha, const char* tipo) {
    try {
        return instalador.copia_file_download(linha, tipo);
    } catch (const std::exception& e) {
        log.warning(TfrmAtualizacaoWeb::kOrigem, "download de \"" + linha + "\": " + e.what());
        return false;
    }
}
} // namespace

// After a failed line the rest of the pass is skipped, later blocks of the text included.
void TfrmAtualizacaoWeb::passoTxt(const std::string& texto) {
    bool falhou = false;
    for (const auto& bloco : BlocosDoTipo(texto, TipoBloco::CopiaTxt)) {
        for (const auto& bruta : bloco) {
            const std::string linha = apara(bruta);
            if (linha.empty() || falhou) continue;
            if (!copia(m_instalador, m_log, linha, "txt")) falhou = true;
        }
        if (falhou)
            reporta(22, "EXECUTOU-ERRO-DOWNLOAD-TXT");
        else
            reporta(12, "EXECUTOU-OK-TXT");
    }
}

void TfrmAtualizacaoWeb::passoExe(const std::string& texto) {
    m_instalador.iniciaLote(agora());
    m_instalador.reportaExecutavel = [this](int codigo, const std::string& resultado) {
        reporta(codigo, resultado);
    };
    bool falhou = false;
    for (const auto& bloco : BlocosDoTipo(texto, TipoBloco::CopiaExe)) {
        for (const auto& bruta : bloco) {
            // A blank line names no file: it neither fails the block nor is given to the installer.
            const std::string linha = apara(bruta);
            if (linha.empty() || falhou) continue;
            if (!copia(m_instalador, m_log, linha, "exe")) falhou = true;
        }
        if (falhou) {
            reporta(22, "EXECUTOU-ERRO-DOWNLOAD-EXE");
            continue;
        }
        m_db.DeleteRegistro("Config_Geral", LinhaLocal(kSecaoExe, m_idAtual, m_chaveAtual));
        m_db.INSERTFILE("Config_Geral",
                        {"sessao_referencia", kSecaoExe, "Campo_Ref", m_chaveAtual, "cnpj", m_idAtual,
                         "Campo_memo", m_instalador.listaVerificacao, "Campo_Valor", kPendenteExe});
        m_db.dtmNFECommit();
        reporta(12, "EXECUTOU-OK-EXE");
        m_instalador.reportaExecutavel = nullptr;
        m_encerrando = true;
        m_instalador.executaLoteEEncerra();
        return;
    }
    m_instalador.reportaExecutavel = nullptr;
}

void TfrmAtualizacaoWeb::confereExecutaveis() {
    auto linhas = m_db.Seleciona("Config_Geral", pendentes(kSecaoExe, kPendenteExe), "cnpj");
    for (; !linhas.Fim(); linhas.Proximo()) {
        if (!InstaladorArquivos::confereListaVerificacao(linhas.Texto("campo_memo"))) continue;
        const std::string id = linhas.Texto("cnpj"), chave = linhas.Texto("campo_ref");
        m_db.DeleteRegistro("Config_Geral", LinhaLocal(kSecaoExe, id, chave));
        m_db.dtmNFECommit();
        At_Bd_com_resultado_executado(id, chave, m_cnpjMascara, 12, "EXECUTOU-OK-EXE-ATUALIZADO");
    }
}

void TfrmAtualizacaoWeb::executaCreateFilePendente() {
    const auto pedido = LinhaLocal(kSecao, kIdGeral, kSecao);
    auto linhas = m_db.Seleciona("Config_Geral", pedido);
    if (linhas.Fim() || linhas.Texto("campo_valor") != kCreateFilePendente) return;
    const auto r = data::AtualizacaoEsquema(m_log, m_inst, m_db).Executa();
    if (!r.ok()) m_log.error(kOrigem, r.mensagemFalha());
    m_db.DeleteRegistro("Config_Geral", pedido);
    m_db.dtmNFECommit();
}

} // namespace kestrova::update
