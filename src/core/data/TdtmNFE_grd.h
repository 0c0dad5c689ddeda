#pragma once
// The NF-e database module: the program's one connection to the NF-e database (request queue, staged
// invoices, company settings, reference values). Every other part reads and writes that database
// through these operations. The database is shared at run time with the ERP and the sibling programs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Condicao.h"
#include "data/Consulta.h"
#include "data/TdtmGerencia.h"
#include "infra/fb/Connection.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"

namespace kestrova {

class TdtmNFE_grd {
public:
    static constexpr const char* kOrigem = "dtmNFE_grd";
    static constexpr const char* kAliasNFE = "IB_DANFE_NFE";

    struct ItemListPrint {
        int nCopia = 0;
        std::string printSetup;
    };

    /// Works out the database location through the management module (PATHIB); stays disconnected.
    TdtmNFE_grd(log::Log& log, platform::Installation& inst, TdtmGerencia& gerencia);
    ~TdtmNFE_grd();
    TdtmNFE_grd(const TdtmNFE_grd&) = delete;
    TdtmNFE_grd& operator=(const TdtmNFE_grd&) = delete;

    /// true: connect and start the transaction unless connected (a failure logs the connection message
    /// and yields false); false: roll back, close every data set and disconnect.
    bool dtmConectBanco(bool flag);
    /// Commit retaining; on failure rollback retaining, the message, false.
    bool dtmNFECommit();
    void dtmNFERollback();
    void dtmNFERefresh();
    /// Connects, then opens each closed table of "ConfigNFE", "DanfeNFE", "Cep" named in the list
    /// (names separated by commas or blanks, case ignored, "ALL" for all).
    void dtmNFEOpen(const std::string& tabelas);
    void dtmNFEClose(const std::string& tabelas);

    /// One request of the ERP's queue, with the row's own identity: rows of the same invoice queued
    /// later are other rows.
    struct PedidoFila {
        std::string dbKey; // RDB$DB_KEY
        std::string cnpj;
        long long idTimer = 0, nNota = 0;
        int nSerie = 0;
        std::string txtNota;
    };
    /// The company's pending queue rows of that model, in idTimer order.
    std::vector<PedidoFila> PedidosPendentes(const std::string& cnpj, int modelo);
    /// Marks that row alone as taken (status 1); no commit.
    void MarcaPedidoLido(const PedidoFila& pedido, int modelo);
    /// False when the connection to the database server is gone (what a lost server or network gives);
    /// an error of another kind does not count.
    bool ConexaoViva();

    /// The rows of a table that meet the condition, read at once over the module's transaction and owned
    /// by the caller (no slot is touched). `campos` empty: every column. Throws on a database error.
    data::Consulta Seleciona(const std::string& tabela, const data::Condicao& condicao = {},
                             const std::string& ordem = {}, const std::string& campos = {});

    /// The named slot layer over Seleciona: slots "1" to "3"; "CLOSE" in any case closes all three and
    /// yields false; another text yields false. True when at least one row was found; the slot stays on
    /// its first row.
    bool SelectFile(const std::string& slot, const std::string& tabela, const data::Condicao& condicao = {});
    bool SelectFileOrdem(const std::string& slot, const std::string& tabela, const data::Condicao& condicao,
                         const std::string& ordem);
    bool SelectFileOrdemCampo(const std::string& slot, const std::string& tabela,
                              const data::Condicao& condicao, const std::string& ordem,
                              const std::string& campos);

    /// Flat list name, value, name, value...; pairs with an empty value are left out; nothing runs when
    /// no pair is left. Values are stored as given. No commit (as for every writer below).
    void INSERTFILE(const std::string& tabela, const std::vector<std::string>& pares);
    void UPDATEFILE(const std::string& tabela, const data::Atribuicoes& atribuicoes,
                    const data::Condicao& condicao);
    /// Pairs with a value, each value with commas turned into points and quotes into blanks.
    void UPDATEFILE_Matriz(const std::string& tabela, const data::Condicao& condicao,
                           const std::vector<std::string>& pares);
    void DeleteRegistro(const std::string& tabela, const data::Condicao& condicao);
    /// Adds a column of the table's layout (Esquema) when the database lacks it; true when added. No
    /// commit: the caller commits before the column is used.
    bool AdicionaColunaDoEsquema(const std::string& tabela, const std::string& coluna);
    /// The generator advanced by 1.
    std::int64_t BuscaGerador(const std::string& nome);
    int RegimeTributacao();

    /// SERVIDOR_IB followed by PATH_IB of the alias for company 0; empty (after the message) when absent.
    std::string LoadPathIb(const std::string& alias);
    /// Last four characters, upper-cased, of the first PATHIB row of the alias (any company).
    std::string LoadExtensao(const std::string& alias);

    void Grava_Valor_Referencia(const std::string& cnpj, const std::string& chave, const std::string& valor);
    /// Leaves slot "1" open on the row found.
    std::string Busca_Valor_Referencia(const std::string& cnpj, const std::string& chave);
    /// The same value without touching a slot; nullopt when the company has none.
    std::optional<std::string> ValorReferencia(const std::string& cnpj, const std::string& chave);
    /// coluna is "CAMPO_VALOR" or "Campo_memo" (any case).
    void Grava_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao,
                                       const std::string& chave, const std::string& valor,
                                       const std::string& coluna);
    std::string Busca_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao,
                                              const std::string& chave, const std::string& coluna);
    /// Removes the company's row of that section and key (none: nothing happens). No commit.
    void Apaga_Valor_Referencia_Sessao(const std::string& cnpj, const std::string& sessao, const std::string& chave);

    /// The slot named by "1", "2" or "3"; nullptr for another text.
    data::Consulta* Slot(const std::string& slot);
    bool Conectado() const { return m_conexao.has_value(); }
    /// The connection and the module's transaction, for the schema steps, which run statements of their
    /// own and give their work back at once when a step fails. Throw when not connected.
    fb::Connection& Conexao();
    fb::Transaction& Transacao() { return transacao(); }
    bool Pronto() const { return m_pronto; }
    /// Location followed by file name, as worked out at creation.
    const std::string& NomeBanco() const { return m_nomeBanco; }

    /// Digits-only key of the company whose engine settings are being read or written.
    std::string CnpjCorrente;

    data::Consulta qrySelect1, qrySelect2, qrySelect3;
    data::Consulta tblConfigNFE, tblDanfeNFE, tblCep;
    std::vector<ItemListPrint> tblListPrint;

private:
    fb::Transaction& transacao();
    bool seleciona(const std::string& slot, const std::string& tabela, const data::Condicao& condicao,
                   const std::string& ordem, const std::string& campos);
    void abreTabela(data::Consulta& tabela, const char* nome, const char* ordem);
    data::Condicao condicaoReferencia(const std::string& cnpj, const std::string& chave,
                                      const std::optional<std::string>& sessao);

    log::Log& m_log;
    platform::Installation& m_inst;
    TdtmGerencia& m_gerencia;
    std::string m_nomeBanco;
    bool m_pronto = false;
    std::optional<fb::Connection> m_conexao;
    std::optional<fb::Transaction> m_transacao;
    std::string m_falhaConexao; // detail of the connection failure already reported; empty when connected
};

} // namespace kestrova
