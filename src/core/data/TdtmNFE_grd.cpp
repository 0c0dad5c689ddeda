/*
 * Implements the NF-e database module, which finds its database through the management module.
 * LoadPathIb gives the location of the NFE alias registered for company 0, and LoadExtensao gives
 * the extension of that alias's first row. The constructor joins them with the default file name
 * unless the location already names a file. A failed connection is logged and returned as false
 * rather than ending the program. Reads fill three numbered slots or return fresh result sets, and
 * inserts and matrix updates drop empty values before building the statement.
 */
#include "data/TdtmNFE_grd.h"

#include "data/ApoioBanco.h"
#include "data/ConexaoFirebird.h"
#include "data/Esquema.h"
#include "data/MontaSql.h"
#include "infra/fb/FirebirdError.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
const char* const kMensagemConexao = "Erro ao conectar o banco de dados da \"NFE\"...";
const char* const kMensagemConfigNFE =
    "Sera necessário criar as variaveis do Arquivo de Configuração da NFE.";
const char* const kArquivoPadrao = "DanfeNFE.zvk";
constexpr data::Banco kBanco = data::Banco::NFE;

// ALIAS_IB is 15 characters wide; aliases are kept in upper case.
std::string aliasCortado(const std::string& alias) {
    // For example, "nfe" becomes "NFE", and a longer alias keeps only its first 15 characters
    // before being upper-cased.
    return Maiusculas(data::PrimeirosCaracteres(alias, 15));
}

std::string ultimosCaracteres(const std::string& texto, std::size_t n) {
    // Characters, not bytes: count back over UTF-8 continuation bytes.
    std::size_t i = texto.size(), contados = 0;
    while (i > 0 && contados < n) {
        --i;
        // Bytes of the form 10xxxxxx continue a character and are not counted. For example,
        // "C:\dados\NFE.zvk" with n = 4 stops at '.' and gives ".zvk".
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) ++contados;
    }
    // A text shorter than n characters runs i down to 0, so the whole text is returned.
    return texto.substr(i);
}
} // namespace

TdtmNFE_grd::TdtmNFE_grd(log::Log& log, platform::Installation& inst, TdtmGerencia& gerencia)
    : m_log(log), m_inst(inst), m_gerencia(gerencia) {
    std::string arquivo = kArquivoPadrao;
    const std::string local = LoadPathIb(kAliasNFE);
    const std::string extensao = LoadExtensao(kAliasNFE);
    // LoadExtensao upper-cases its result, so ".gdb" also matches here. A location ending in
    // ".ZVK" is used as it is, and any other location gets DanfeNFE.zvk appended.
    if (extensao == ".GDB" || extensao == ".ZVK") arquivo.clear();
    // No separator is added: a registered folder must end with one.
    m_nomeBanco = local + arquivo;
    // The constructor only closes and disconnects. The first connection is made by dtmNFEOpen, and
    // m_pronto is set afterwards, so dtmNFERefresh does nothing before this point.
    dtmConectBanco(false);
    m_pronto = true;
}

TdtmNFE_grd::~TdtmNFE_grd() {
    try {
        dtmConectBanco(false);
    } catch (const std::exception& e) {
        m_log.warning(kOrigem, std::string("ao desconectar: ") + e.what());
    }
}

bool TdtmNFE_grd::dtmConectBanco(bool flag) {
    if (!flag) {
        qrySelect1.Fechar();
        qrySelect2.Fechar();
        qrySelect3.Fechar();
        tblConfigNFE.Fechar();
        tblDanfeNFE.Fechar();
        tblCep.Fechar();
        data::DesconectaBanco(m_transacao, m_conexao, m_log, kOrigem);
        return true;
    }
    if (m_conexao) return true;
    try {
        m_conexao.emplace(fb::Connection::attach(data::ParametrosConexao(m_nomeBanco, m_inst)));
        m_transacao.emplace(*m_conexao);
        // A reconnection is logged only after a recorded failure, not on the first connection.
        if (!m_falhaConexao.empty()) m_log.info(kOrigem, "banco de dados da \"NFE\" conectado de novo");
        m_falhaConexao.clear();
        return true;
    } catch (const std::exception& e) {
        m_transacao.reset();
        m_conexao.reset();
        // The cycle tries again on every tick while the database is away: the message is given when the
        // failure starts (or its cause changes), not on every attempt.
        const std::string detalhe = "detalhe: banco \"" + m_nomeBanco + "\": " + e.what();
        // Repeated ticks that fail with the same database and error text log once; a different
        // error text logs again.
        if (detalhe != m_falhaConexao) {
            m_log.error(kOrigem, kMensagemConexao);
            m_log.error(kOrigem, detalhe);
        }
        m_falhaConexao = detalhe;
        return false;
    }
}

bool TdtmNFE_grd::dtmNFECommit() {
    return data::CommitRetendo([this]() -> fb::Transaction& { return transacao(); }, m_transacao, m_log,
                               kOrigem);
}

void TdtmNFE_grd::dtmNFERollback() {
    // Undoes the uncommitted work but keeps the transaction open. Throws UsageError when there is
    // no connection.
    transacao().rollbackRetaining();
    data::ContaRollback();
}

void TdtmNFE_grd::dtmNFERefresh() {
    // Only a CONFIGNFE set that is already open is read again; otherwise there is nothing to
    // refresh.
    if (!m_pronto || !tblConfigNFE.Ativa()) return;
    tblConfigNFE.Fechar();
    abreTabela(tblConfigNFE, "CONFIGNFE", "NOM_EMI");
}

void TdtmNFE_grd::dtmNFEOpen(const std::string& tabelas) {
    // If connecting fails, nothing is opened; the failure was already logged by dtmConectBanco.
    if (!dtmConectBanco(true)) return;
    if (!tblConfigNFE.Ativa() && data::NomeNaLista(tabelas, "ConfigNFE")) {
        // A failure opening CONFIGNFE is logged and the other tables are still opened, while
        // errors from DANFENFE or CEP propagate to the caller.
        try {
            abreTabela(tblConfigNFE, "CONFIGNFE", "NOM_EMI");
        } catch (const std::exception& e) {
            m_log.error(kOrigem, kMensagemConfigNFE);
            m_log.error(kOrigem, std::string("detalhe: ") + e.what());
        }
    }
    if (!tblDanfeNFE.Ativa() && data::NomeNaLista(tabelas, "DanfeNFE"))
        abreTabela(tblDanfeNFE, "DANFENFE", "CHAVE_NFE");
    if (!tblCep.Ativa() && data::NomeNaLista(tabelas, "Cep")) abreTabela(tblCep, "CEP", "");
}

void TdtmNFE_grd::dtmNFEClose(const std::string& tabelas) {
    if (data::NomeNaLista(tabelas, "ConfigNFE")) tblConfigNFE.Fechar();
    if (data::NomeNaLista(tabelas, "DANFENFE")) tblDanfeNFE.Fechar();
    if (data::NomeNaLista(tabelas, "CEP")) tblCep.Fechar();
}

fb::Connection& TdtmNFE_grd::Conexao() {
    if (!m_conexao) throw fb::UsageError("o banco de dados da NFE não está conectado");
    return *m_conexao;
}

fb::Transaction& TdtmNFE_grd::transacao() {
    if (!m_transacao) throw fb::UsageError("o banco de dados da NFE não está conectado");
    return *m_transacao;
}

void TdtmNFE_grd::abreTabela(data::Consulta& tabela, const char* nome, const char* ordem) {
    // This version has no Ativa check, so callers check first; dtmNFERefresh closes the set before
    // reopening it.
    tabela.Abrir(data::Seleciona(transacao(), data::MontaSelect(kBanco, nome, {}, ordem)));
}

data::Consulta* TdtmNFE_grd::Slot(const std::string& slot) {
    if (slot == "1") return &qrySelect1;
    if (slot == "2") return &qrySelect2;
    if (slot == "3") return &qrySelect3;
    return nullptr;
}

bool TdtmNFE_grd::seleciona(const std::string& slot, const std::string& tabela,
                            const data::Condicao& condicao, const std::string& ordem,
                            const std::string& campos) {
    if (MesmoTexto(slot, "CLOSE")) {
        qrySelect1.Fechar();
        qrySelect2.Fechar();
        qrySelect3.Fechar();
        return false;
    }
    data::Consulta* alvo = Slot(slot);
    if (!alvo) return false;
    alvo->Fechar();
    *alvo = Seleciona(tabela, condicao, ordem, campos);
    // True only when at least one row matched.
    return alvo->Quantidade() > 0;
}

data::Consulta TdtmNFE_grd::Seleciona(const std::string& tabela, const data::Condicao& condicao,
                                      const std::string& ordem, const std::string& campos) {
    data::Consulta linhas;
    linhas.Abrir(data::Seleciona(transacao(), data::MontaSelect(kBanco, tabela, condicao, ordem, campos)));
    return linhas;
}

bool TdtmNFE_grd::SelectFile(const std::string& slot, const std::string& tabela,
                             const data::Condicao& condicao) {
    return seleciona(slot, tabela, condicao, {}, {});
}

bool TdtmNFE_grd::SelectFileOrdem(const std::string& slot, const std::string& tabela,
                                  const data::Condicao& condicao, const std::string& ordem) {
    return seleciona(slot, tabela, condicao, ordem, {});
}

bool TdtmNFE_grd::SelectFileOrdemCampo(const std::string& slot, const std::string& tabela,
                                       const data::Condicao& condicao, const std::string& ordem,
                                       const std::string& campos) {
    return seleciona(slot, tabela, condicao, ordem, campos);
}

void TdtmNFE_grd::INSERTFILE(const std::string& tabela, const std::vector<std::string>& lista) {
    const data::Pares todos = data::ParesDaLista(lista);
    // Every column is checked, including those with empty values, so an unknown column fails even
    // when its value is empty.
    data::ConfereColunas(data::TabelaDoEsquema(kBanco, tabela), todos);
    data::Pares pares;
    for (const auto& par : todos)
        if (!par.second.empty()) pares.push_back(par);
    // When every value is empty, nothing runs and no error is raised.
    if (pares.empty()) return;
    data::Executa(transacao(), data::MontaInsert(kBanco, tabela, pares));
}

void TdtmNFE_grd::UPDATEFILE(const std::string& tabela, const data::Atribuicoes& atribuicoes,
                             const data::Condicao& condicao) {
    data::Executa(transacao(), data::MontaUpdate(kBanco, tabela, atribuicoes, condicao));
}

void TdtmNFE_grd::UPDATEFILE_Matriz(const std::string& tabela, const data::Condicao& condicao,
                                    const std::vector<std::string>& lista) {
    const data::Pares todos = data::ParesDaLista(lista);
    data::ConfereColunas(data::TabelaDoEsquema(kBanco, tabela), todos);
    std::optional<data::Atribuicoes> atribuicoes;
    for (const auto& [coluna, valor] : todos) {
        if (valor.empty()) continue;
        std::string tratado = data::RegraDoValor(valor, true);
        // The first non-empty pair starts the assignment list through Valor, and each later one is
        // chained with E. Pairs with empty values are skipped, so those columns keep their stored
        // values.
        if (atribuicoes)
            atribuicoes->E(coluna, tratado);
        else
            atribuicoes = data::Atribuicoes::Valor(coluna, tratado);
    }
    // With no non-empty value, no UPDATE is issued at all.
    if (!atribuicoes) return;
    UPDATEFILE(tabela, *atribuicoes, condicao);
}

void TdtmNFE_grd::DeleteRegistro(const std::string& tabela, const data::Condicao& condicao) {
    data::Executa(transacao(), data::MontaDelete(kBanco, tabela, condicao));
}

std::int64_t TdtmNFE_grd::BuscaGerador(const std::string& nome) {
    const std::string* gerador = data::procurarGerador(kBanco, nome);
    // Only generator names found in the NFE layout are accepted, so the name quoted into the
    // statement comes from the layout.
    if (!gerador) throw data::ErroSql("o gerador \"" + nome + "\" não existe no banco da NFE");
    // One statement over the single-row aggregate of the table gerador.
    return transacao()
        .queryOne("SELECT GEN_ID(\"" + Maiusculas(*gerador) +
                  "\", 1) FROM (SELECT COUNT(*) AS N FROM GERADOR) G")
        .at(0)
        .asInt();
}

int TdtmNFE_grd::RegimeTributacao() {
    int regime = 0;
    // The regime is 0 when CONFIGNFE has no row; only the first row is read.
    if (SelectFile("1", "ConfigNfe")) regime = static_cast<int>(qrySelect1.Inteiro("Cod_reg_Trib"));
    // This closes all three slots, so anything a caller held in slot 1 is gone afterwards.
    SelectFile("Close", "");
    return regime;
}

std::string TdtmNFE_grd::LoadPathIb(const std::string& aliasDado) {
    const std::string alias = aliasCortado(aliasDado);
    auto local = m_gerencia.PathIbEmpresa0(alias);
    if (!local) {
        m_log.error(kOrigem, "Alias =" + alias + " para COD_EMP=0 não localizado.\r\n" +
                                 "Acesse o sistema CONFIG_Kestrova va em: \r\n" +
                                 "Opcao Gerencia -> Modulo Gerencia -> Acesso ao modulo PathIB\r\n" +
                                 "e cadastre o Alias =" + alias + " para COD_EMP=0");
        // The empty location leaves the constructor with only the default file name, or nothing,
        // as the database name.
        return {};
    }
    // Server and path are joined as stored, with nothing inserted between them.
    return local->servidor + local->path;
}

std::string TdtmNFE_grd::LoadExtensao(const std::string& aliasDado) {
    auto local = m_gerencia.PathIbPrimeiro(aliasCortado(aliasDado));
    if (!local) return {};
    // Returns the last four characters in upper case, for example ".gdb" becomes ".GDB".
    return Maiusculas(ultimosCaracteres(local->servidor + local->path, 4));
}

} // namespace kestrova
