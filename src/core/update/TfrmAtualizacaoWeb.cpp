/*
 * Runs one installation's update check against the maker's MySQL update database and the local
 * NF-e database. Procura_atualizacao_do_emissor sets the company keys. buscaRegistros then
 * connects, loads the active records (or the error-code ones) and reads the client id. It
 * registers each signed record addressed to this CNPJ as a pending CONFIG_GERAL row, and later
 * phases run those rows. Results go back through At_Bd_com_resultado_executado, which commits
 * locally, then inserts a remote result row and, for low codes, a service ticket. The connection
 * in m_conexao is opened and dropped around each phase.
 */
#include "update/TfrmAtualizacaoWeb.h"

#include <filesystem>

#include "data/TdtmNFE_grd.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "update/InstaladorArquivos.h"
#include "update/TextoOperacao.h"
#include "update/TfrmAtualizacaoWebInterno.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"
#include "util/uAdcFuncoes.h"

namespace kestrova::update {

namespace {

// Bound on at_ativa; carregaRegistros appends the version filter and ORDER BY Id, so records are
// registered in Id order.
const char* const kSelectRegistros =
    "SELECT Id, data_at, descricao, memo_operacao, memo_quem, at_ativa, versao_at, "
    "release_at, assinatura FROM atualiza_nfe WHERE at_ativa = ?";

std::string nomeDoExecutavel() {
    std::error_code erro;
    // /proc/self/exe resolves to the running binary; any error falls back to "kestrova" instead of
    // throwing.
    auto alvo = std::filesystem::read_symlink("/proc/self/exe", erro);
    return erro ? std::string("kestrova") : alvo.filename().string();
}

} // namespace

data::Condicao LinhaLocal(const char* secao, const std::string& id, const std::string& chave) {
    data::Condicao c = data::Condicao::Igual("sessao_referencia", secao);
    c.E("cnpj", id);
    // The key is upper-cased here and in every INSERTFILE, so lookups and inserts agree whatever
    // case versao and release had.
    c.E("campo_ref", Maiusculas(chave));
    return c;
}

TfrmAtualizacaoWeb::TfrmAtualizacaoWeb(log::Log& log, TdtmNFE_grd& db, const platform::Installation& inst,
                                       ConfigAtualizacao config, InstaladorArquivos& instalador,
                                       Relogio relogio)
    : nomePrograma(nomeDoExecutavel()), m_log(log), m_db(db), m_inst(inst), m_config(std::move(config)),
      m_instalador(instalador), m_relogio(std::move(relogio)) {}

TfrmAtualizacaoWeb::~TfrmAtualizacaoWeb() {
    // The installer outlives this check: it must not keep a way back into it.
    m_instalador.reportaExecutavel = nullptr;
}

std::chrono::system_clock::time_point TfrmAtualizacaoWeb::agora() const {
    // An injected clock fixes the timestamps of memo lines and reports; when it is empty, the
    // system clock is used.
    return m_relogio ? m_relogio() : std::chrono::system_clock::now();
}

// The lines of the main window's log carry the time of day in front, as the installation's staff knows them.
void TfrmAtualizacaoWeb::registraMemo(const std::string& texto) {
    m_log.info(kOrigem, FormataDataHora("HH:MM:SS", DataHora::de(agora())) + texto);
}

bool TfrmAtualizacaoWeb::ConectBanco() {
    // Any previous connection is dropped first, so a failed open leaves m_conexao empty.
    DisConectBanco();
    try {
        // Missing settings take the same catch as a failed open: one memo line and one warning
        // that names the settings file.
        if (!m_config.configurado())
            throw std::runtime_error(std::string("servidor, usuário e banco não configurados em [") +
                                     ConfigAtualizacao::kSecao + "] de " + m_inst.settingsPath().string());
        m_conexao = mysql::Connection::open(m_config.parametros());
        return true;
    } catch (const std::exception& e) {
        registraMemo("- Nao foi possivel a Conexão com Banco de Dados na Internet");
        m_log.warning(kOrigem, std::string("banco de atualização: ") + e.what());
        return false;
    }
}

void TfrmAtualizacaoWeb::DisConectBanco() {
    m_conexao.reset();
}

void TfrmAtualizacaoWeb::iniciaCheck(const std::string& cnpj) {
    // m_cnpj is the unmasked key used for addressee matching; the masked form is what the remote
    // cliente and result rows are keyed by.
    m_cnpj = ChaveCnpj(cnpj);
    m_cnpjMascara = Mascara(m_cnpj, "CNPJ");
    registraMemo("- inicio de Att");
}

std::vector<RegistroAtualizacao> TfrmAtualizacaoWeb::carregaRegistros(bool codigosErro) {
    // Error-code records are those with at_ativa 99 and versao_at "999.99"; ordinary ones have
    // at_ativa 1. A failed query throws, and buscaRegistros catches it.
    std::vector<mysql::Row> linhas =
        codigosErro ? m_conexao->query(std::string(kSelectRegistros) + " AND versao_at = ? ORDER BY Id",
                                       {99, "999.99"})
                    : m_conexao->query(std::string(kSelectRegistros) + " ORDER BY Id", {1});
    std::vector<RegistroAtualizacao> registros;
    for (const auto& l : linhas) {
        RegistroAtualizacao r;
        r.id = l.integer("Id");
        r.dataAt = l.text("data_at");
        r.descricao = l.text("descricao");
        r.memoOperacao = l.text("memo_operacao");
        r.memoQuem = l.text("memo_quem");
        r.atAtiva = static_cast<int>(l.integer("at_ativa"));
        r.versao = l.text("versao_at");
        r.release = l.text("release_at");
        r.assinatura = l.text("assinatura");
        registros.push_back(std::move(r));
    }
    return registros;
}

// Read on every connection, not only when records came: the service ticket of a pending row carried out
// later in the same check names the client too.
void TfrmAtualizacaoWeb::leIdCliente() {
    const auto linhas = m_conexao->query("SELECT Id FROM cliente WHERE cnpjcpf = ?", {m_cnpjMascara});
    // With no cliente row the id stays "0".
    m_idCliente = linhas.empty() ? "0" : linhas.front().text("Id");
}

bool TfrmAtualizacaoWeb::existeLocal(const std::string& id, const std::string& chave) {
    // Any row with the same section, id and upper-cased key, whatever its value, means the record
    // was seen before.
    return !m_db.Seleciona("Config_Geral", LinhaLocal(kSecao, id, chave)).Fim();
}

void TfrmAtualizacaoWeb::registra(const std::vector<RegistroAtualizacao>& registros,
                                  const char* valorPendente) {
    if (!m_config.chaveValida()) {
        // Every record would fail its signature and be marked failed for good: register none until the
        // installation knows the maker's key.
        if (!registros.empty())
            m_log.warning(kOrigem, std::string("ChavePublica de [") + ConfigAtualizacao::kSecao +
                                       "] ausente ou inválida: nenhum registro de atualização é aceito");
        return;
    }
    for (const auto& r : registros) {
        // Id 7, versao "4.0" and release "12" give the id "000007" and the key
        // "(id=7)Versao=4.0/12".
        const std::string id = IdRegistro(r.id);
        const std::string chave = ChaveRegistro(r.id, r.versao, r.release);
        // Known records and those not addressed to this CNPJ are skipped before the signature
        // check, so a foreign record is neither stored nor reported.
        if (existeLocal(id, chave) || !EhDestinatario(r.memoQuem, m_cnpj)) continue;
        if (!ConfereAssinaturaRegistro(r, m_config.chavePublica)) {
            m_log.warning(kOrigem, "registro de atualização " + chave +
                                       " recusado: assinatura ausente, inválida ou de outra chave");
            // The row keeps the record from being looked at again; its text is not kept, it never runs.
            m_db.INSERTFILE("Config_Geral", {"sessao_referencia", kSecao, "Campo_Ref", Maiusculas(chave),
                                             "cnpj", id, "Campo_Valor", kErroAssinatura});
            m_db.dtmNFECommit();
            // Runs while m_conexao is open, so the remote report reuses it rather than
            // reconnecting.
            At_Bd_com_resultado_executado(id, chave, m_cnpjMascara, kCodigoErroAssinatura, kErroAssinatura);
            continue;
        }
        registraMemo("- Add Config_geral = " + chave);
        // The record's text waits in Campo_memo under the pending value; aplicaCodigosErro, for
        // one, selects rows whose campo_valor is COD_ERRO_PENDENTE.
        m_db.INSERTFILE("Config_Geral", {"sessao_referencia", kSecao, "Campo_Ref", Maiusculas(chave), "cnpj",
                                         id, "Campo_memo", r.memoOperacao, "Campo_Valor", valorPendente});
        // Each record is committed on its own, so a later exception rolls back only what was not
        // yet committed.
        m_db.dtmNFECommit();
    }
}

// Without the update database nothing new is registered; what was registered before still runs.
void TfrmAtualizacaoWeb::buscaRegistros(bool codigosErro) {
    if (ConectBanco()) {
        try {
            const auto registros = carregaRegistros(codigosErro);
            leIdCliente();
            registra(registros, codigosErro ? kCodErroPendente : kPendente);
        } catch (const std::exception& e) {
            m_db.dtmNFERollback();
            m_log.error(kOrigem, std::string("registros de atualização: ") + e.what());
        }
    }
    // Disconnects on every path, including after a failed connect.
    DisConectBanco();
}

void TfrmAtualizacaoWeb::Procura_atualizacao_do_emissor(const std::string& cnpj) {
    try {
        iniciaCheck(cnpj);
        buscaRegistros(false);
        executaPendentes();
        m_instalador.tagDownload.clear();
        // Once an earlier phase has set m_encerrando, the executable and create-file phases are
        // skipped; the disconnect below still runs.
        if (m_encerrando) return;
        confereExecutaveis();
        executaCreateFilePendente();
    } catch (const std::exception& e) {
        m_db.dtmNFERollback();
        m_log.error(kOrigem, std::string("atualização web: ") + e.what());
    }
    DisConectBanco();
}

void TfrmAtualizacaoWeb::At_Bd_com_resultado_executado(const std::string& id, const std::string& chave,
                                                       const std::string& cnpjMascara, int codigo,
                                                       const std::string& resultado) {
    // The local result is stored and committed before any remote attempt, so a failed report does
    // not leave the row pending.
    m_db.UPDATEFILE_Matriz("Config_Geral", LinhaLocal(kSecao, id, chave), {"CAMPO_VALOR", resultado});
    m_db.dtmNFECommit();
    // Registration reports a refused record over the connection it is already using.
    const bool jaConectado = m_conexao.has_value();
    if (jaConectado || ConectBanco()) {
        try {
            // The timestamp has the form "AAAA-MM-DD HH:MM:SS", taken from agora().
            InsertLogAt(id, resultado, codigo,
                        FormataDataHora("AAAA-MM-DD", DataHora::de(agora())) + " " +
                            FormataDataHora("HH:MM:SS", DataHora::de(agora())),
                        cnpjMascara);
        } catch (const std::exception& e) {
            // A failed report is only logged: the local row already holds the result, and this
            // method does not try again.
            m_log.warning(kOrigem, "resultado " + resultado + " do registro " + id +
                                       " não informado ao banco de atualização: " + e.what());
        }
    }
    // Only a connection opened here is closed; one borrowed from registration stays open for the
    // next record.
    if (!jaConectado) DisConectBanco();
}

void TfrmAtualizacaoWeb::InsertLogAt(const std::string& id, const std::string& resultado, int codigo,
                                     const std::string& dataHora, const std::string& cnpjMascara) {
    if (!m_conexao) throw mysql::MysqlError("InsertLogAt", 0, {}, "sem conexão com o banco de atualização");
    // The padded local id goes through CodigoNumerico for the numeric id_at column.
    const long long idAt = CodigoNumerico(id);
    m_conexao->execute("INSERT INTO atualiza_nfe_cnpj (id_at, at_ok, log_ok_at, data_execucao, cnpj) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {idAt, resultado, codigo, dataHora, cnpjMascara});
    // Only codes below 20 also open a service ticket; the signature refusal, code 23, gets only
    // the result row.
    if (codigo < 20) {
        const DataHora dh = DataHora::de(agora());
        const std::string hoje = FormataDataHora("AAAA-MM-DD", dh);
        const std::string hora = FormataDataHora("HH:MM:SS", dh);
        // The ticket text joins the result, the program name and the local date and time with CR
        // LF.
        const std::string solicitacao = "Atendimento de atualizacao automatica\r\n" + resultado + "\r\n" +
                                        nomePrograma + "\r\n" + FormataDataHora("DD/MM/AAAA", dh) + " " +
                                        hora;
        m_conexao->execute(
            "INSERT INTO atendimento (idCliente, contato, dataAbertura, horaAbertura, idTipo, idForma, "
            "solicitacao, idStatus, idTecnicoAbertura, idTecnicoConclusao, dataConclusao, horaConclusao, "
            "dataCadastro, idUsuarioCadastro) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {CodigoNumerico(m_idCliente), "Atualizacao Automatica - NFE", hoje, hora, 6, 3, solicitacao, 1,
             40, 40, hoje, hora, hoje, 40});
    }
    registraMemo("- ok At " + id);
}

bool ProcuraAtualizacoes(log::Log& log, TdtmNFE_grd& db, const platform::Installation& inst,
                         const std::string& cnpj, std::function<void()> encerraPrograma) {
    try {
        ConfigAtualizacao config;
        try {
            // If reading throws, config keeps its default value and the check goes on.
            config = LeConfigAtualizacao(inst);
        } catch (const std::exception& e) {
            // Pending rows still run without the update database.
            log.error(TfrmAtualizacaoWeb::kOrigem, e.what());
        }
        // The download settings, with timings from the installation's settings, are moved into the
        // installer, which lives for this whole call and so outlives the check that borrows it.
        auto downloads = config.downloads(inst.home);
        downloads.tempos = platform::Tempos::ler(inst.settings);
        InstaladorArquivos instalador(std::move(downloads), log);
        instalador.encerraPrograma = std::move(encerraPrograma);
        TfrmAtualizacaoWeb atualizacao(log, db, inst, std::move(config), instalador);
        atualizacao.Procura_atualizacao_do_emissor(cnpj);
        // A scheduled restart skips the error-code refresh and returns true.
        if (atualizacao.Encerrando()) return true;
        atualizacao.Procura_atualizacao_codigo_erro(cnpj);
        return false;
    } catch (const std::exception& e) {
        log.error(TfrmAtualizacaoWeb::kOrigem, std::string("atualização web: ") + e.what());
        // Any other escaped error is logged and reported as no restart.
        return false;
    }
}

} // namespace kestrova::update
