/*
 * Implements the management-database module. The constructor locates the database, attaches and
 * opens PATHIB, and every later read and write goes through the one retained transaction that
 * transacao() guards. Statements are built by MontaSql against the Gerencia layout. Slot reads
 * replace qrySelect1 or qrySelect2, while Seleciona hands back a fresh result set. Writes never
 * commit; that is left to dtmGerenciaCommit. The key/value pair Grava/Busca_Valor_Referencia is
 * stored in CONFIG_GERAL, which connecting creates when it is missing.
 */
#include "data/TdtmGerencia.h"

#include <algorithm>

#include "data/ApoioBanco.h"
#include "data/ConexaoFirebird.h"
#include "data/Esquema.h"
#include "data/FimDoPrograma.h"
#include "data/MontaSql.h"
#include "infra/fb/FirebirdError.h"
#include "util/ZVKAplic.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {
const char* const kMensagemConexao = "Não foi possivel a conexão ao banco de dados \"Gerencia\"...";
constexpr data::Banco kBanco = data::Banco::Gerencia;
} // namespace

TdtmGerencia::TdtmGerencia(log::Log& log, platform::Installation& inst) : m_log(log), m_inst(inst) {
    m_pastaConfiguracao = kestrova::PastaConfiguracao(inst);
    // LocalBancoGerencia applies the extension rule: a value ending in .GDB/.ZVK is the file itself,
    // anything else is a folder that gets GERENCIA.ZVK.
    m_nomeBanco = LocalBancoGerencia(inst, m_pastaConfiguracao);
    // A failed connection throws FimDoPrograma from here, so a constructed object always has a
    // connection.
    dtmConectBanco(true);
    // Only PATHIB is opened at construction; the company and user tables wait for dtmGerenciaOpen.
    abreTabela(tblPathIb, "PATHIB", "ALIAS_IB");
}

TdtmGerencia::~TdtmGerencia() {
    // A destructor must not throw, so a failure while disconnecting is only logged.
    try {
        dtmGerenciaClose();
    } catch (const std::exception& e) {
        m_log.warning(kOrigem, std::string("ao desconectar: ") + e.what());
    }
}

void TdtmGerencia::dtmConectBanco(bool flag) {
    if (!flag) {
        qrySelect1.Fechar();
        qrySelect2.Fechar();
        tblPathIb.Fechar();
        tblEmpresaHD.Fechar();
        tblUsuarios.Fechar();
        data::DesconectaBanco(m_transacao, m_conexao, m_log, kOrigem);
        return;
    }
    // When already connected the call does nothing, so dtmGerenciaOpen can call it every time.
    if (m_conexao) return;
    try {
        m_conexao.emplace(fb::Connection::attach(data::ParametrosConexao(m_nomeBanco, m_inst)));
        m_transacao.emplace(*m_conexao);
        // Counts user tables named CONFIG_GERAL, leaving out views and system tables; the name is
        // upper case as the catalog stores it.
        auto n = m_transacao
                     ->queryOne("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ? AND "
                                "RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0",
                                {"CONFIG_GERAL"})
                     .at(0)
                     .asInt();
        if (n == 0) {
            // The DDL comes from the layout's own definition. It is committed retaining, so the
            // same transaction stays usable for the rest of the module.
            m_transacao->execute(data::TabelaDoEsquema(kBanco, "CONFIG_GERAL").sqlCriar());
            m_transacao->commitRetaining();
            data::ContaCommit();
            m_log.info(kOrigem, "tabela CONFIG_GERAL criada no banco Gerencia");
        }
    } catch (const std::exception& e) {
        // Both optionals are reset before throwing, so Conectado() reports false and no half-open
        // transaction remains.
        m_transacao.reset();
        m_conexao.reset();
        throw data::FimDoPrograma(kOrigem, kMensagemConexao,
                                  "banco \"" + m_nomeBanco + "\" (pasta de configuração \"" +
                                      m_pastaConfiguracao + "\"): " + e.what());
    }
}

bool TdtmGerencia::dtmGerenciaCommit() {
    return data::CommitRetendo([this]() -> fb::Transaction& { return transacao(); }, m_transacao, m_log,
                               kOrigem);
}

void TdtmGerencia::dtmGerenciaOpen() {
    dtmConectBanco(true);
    abreTabela(tblUsuarios, "USUARIO", "");
    abreTabela(tblEmpresaHD, "EMPRESA", "NOME");
    abreTabela(tblPathIb, "PATHIB", "ALIAS_IB");
}

void TdtmGerencia::dtmGerenciaClose() {
    tblUsuarios.Fechar();
    tblEmpresaHD.Fechar();
    tblPathIb.Fechar();
    dtmConectBanco(false);
}

fb::Transaction& TdtmGerencia::transacao() {
    if (!m_transacao) throw fb::UsageError("o banco Gerencia não está conectado");
    return *m_transacao;
}

void TdtmGerencia::abreTabela(data::Consulta& tabela, const char* nome, const char* ordem) {
    // A data set that is already open is left as it is and its rows are not read again.
    if (tabela.Ativa()) return;
    tabela.Abrir(data::Seleciona(transacao(), data::MontaSelect(kBanco, nome, {}, ordem)));
}

bool TdtmGerencia::SelectFile(const std::string& slot, const std::string& tabela,
                              const data::Condicao& condicao) {
    if (MesmoTexto(slot, "CLOSE")) {
        qrySelect1.Fechar();
        qrySelect2.Fechar();
        return false;
    }
    // Any slot text other than "1" or "2" yields false and touches neither slot.
    data::Consulta* alvo = slot == "1" ? &qrySelect1 : slot == "2" ? &qrySelect2 : nullptr;
    if (!alvo) return false;
    // The slot is closed first, so if the read throws it stays closed instead of holding the old
    // rows.
    alvo->Fechar();
    *alvo = Seleciona(tabela, condicao);
    return alvo->Quantidade() > 0;
}

data::Consulta TdtmGerencia::Seleciona(const std::string& tabela, const data::Condicao& condicao) {
    data::Consulta linhas;
    linhas.Abrir(data::Seleciona(transacao(), data::MontaSelect(kBanco, tabela, condicao)));
    return linhas;
}

void TdtmGerencia::INSERTFILE(const std::string& tabela, const std::vector<std::string>& lista) {
    data::Pares pares = data::ParesDaLista(lista);
    // Every value goes through the value rule, and empty values are kept and inserted.
    for (auto& par : pares)
        par.second = data::RegraDoValor(par.second, false);
    data::Executa(transacao(), data::MontaInsert(kBanco, tabela, pares));
}

void TdtmGerencia::UPDATEFILE(const std::string& tabela, const data::Atribuicoes& atribuicoes,
                              const data::Condicao& condicao) {
    data::Executa(transacao(), data::MontaUpdate(kBanco, tabela, atribuicoes, condicao));
}

void TdtmGerencia::DeleteRegistro(const std::string& tabela, const data::Condicao& condicao) {
    data::Executa(transacao(), data::MontaDelete(kBanco, tabela, condicao));
}

void TdtmGerencia::Grava_Valor_Referencia(const std::string& chave, const std::string& valor) {
    // The key is cut to 30 characters and upper-cased, the value cut to 100. For example,
    // "ultimo_lote" is stored as "ULTIMO_LOTE".
    const std::string campo = Maiusculas(data::PrimeirosCaracteres(chave, 30));
    const std::string texto = data::PrimeirosCaracteres(valor, 100);
    auto condicao = data::Condicao::Igual("Campo_Ref", campo);
    // Slot 1 is used for the lookup, so any rows a caller held there are replaced.
    if (SelectFile("1", "Config_Geral", condicao)) {
        UPDATEFILE("Config_Geral", data::Atribuicoes::Valor("Campo_Valor", texto), condicao);
    } else {
        // A plain insert: the value is stored as given, exactly as the update above stores it.
        data::Executa(transacao(), data::MontaInsert(kBanco, "Config_Geral",
                                                     {{"Campo_Ref", campo}, {"Campo_Valor", texto}}));
    }
}

std::string TdtmGerencia::Busca_Valor_Referencia(const std::string& chave) {
    // The whole key is compared: one longer than the stored keys finds nothing.
    if (!data::CabeNaColuna(kBanco, "Config_Geral", "Campo_Ref", chave)) return {};
    // The key is upper-cased as in Grava_Valor_Referencia, and the value is read from the first
    // row left in slot 1.
    if (!SelectFile("1", "Config_Geral", data::Condicao::Igual("Campo_Ref", Maiusculas(chave)))) return {};
    return qrySelect1.Texto("Campo_Valor");
}

void TdtmGerencia::TransfEmpresa() {
    // TransfEmpresa requires dtmGerenciaOpen to have run first; otherwise it throws instead of
    // copying nothing.
    if (!tblEmpresaHD.Ativa()) throw fb::UsageError("a tabela EMPRESA não está aberta (dtmGerenciaOpen)");
    tblEmpresa.clear();
    tblEmpresaMulti.clear();
    for (tblEmpresaHD.Primeiro(); !tblEmpresaHD.Fim(); tblEmpresaHD.Proximo()) {
        tblEmpresa.push_back(tblEmpresaHD.Linha());
        tblEmpresaMulti.push_back({tblEmpresaHD.Inteiro("CODIGO"), tblEmpresaHD.Texto("NOME"),
                                   tblEmpresaHD.Texto("CNPJ"), tblEmpresaHD.Texto("IE"),
                                   tblEmpresaHD.Texto("UF")});
    }
    // The stable sort orders by name and keeps table order among equal names. tblEmpresa keeps
    // table order.
    std::stable_sort(tblEmpresaMulti.begin(), tblEmpresaMulti.end(),
                     [](const EmpresaMulti& a, const EmpresaMulti& b) { return a.nome < b.nome; });
    // The cursor is rewound so callers find tblEmpresaHD back at its first row.
    tblEmpresaHD.Primeiro();
}

std::optional<TdtmGerencia::LocalPathIb> TdtmGerencia::PathIbEmpresa0(const std::string& alias) {
    auto linhas = data::Seleciona(
        transacao(),
        data::MontaSelect(kBanco, "PATHIB", data::Condicao("ALIAS_IB = ? and COD_EMP = 0", {alias})));
    // When several rows match, only the first one is used.
    if (linhas.empty()) return std::nullopt;
    return LocalPathIb{linhas[0]["SERVIDOR_IB"].asText(), linhas[0]["PATH_IB"].asText()};
}

std::optional<TdtmGerencia::LocalPathIb> TdtmGerencia::PathIbPrimeiro(const std::string& alias) {
    // tblPathIb is kept in ALIAS_IB order; among rows of one alias the first stored comes first.
    auto linhas = transacao().query(
        "SELECT SERVIDOR_IB, PATH_IB FROM PATHIB WHERE ALIAS_IB = ? ORDER BY ALIAS_IB, RDB$DB_KEY", {alias});
    // An alias with no row for any company yields nullopt.
    if (linhas.empty()) return std::nullopt;
    return LocalPathIb{linhas[0]["SERVIDOR_IB"].asText(), linhas[0]["PATH_IB"].asText()};
}

} // namespace kestrova
