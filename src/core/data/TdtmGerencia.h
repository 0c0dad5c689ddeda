#pragma once
// The management database module: the installation's shared registry (database locations in PATHIB,
// companies, users, a small key/value store). Created first at start-up; without it the program cannot
// run, so a failed connection ends the program (FimDoPrograma).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Condicao.h"
#include "data/Consulta.h"
#include "infra/fb/Connection.h"
#include "infra/fb/Transaction.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"

namespace kestrova {

class TdtmGerencia {
public:
    static constexpr const char* kOrigem = "dtmGerencia";

    struct EmpresaMulti {
        std::int64_t codigo = 0;
        std::string nome, cnpj, ie, uf;
    };
    struct LocalPathIb {
        std::string servidor; // SERVIDOR_IB
        std::string path;     // PATH_IB
    };

    /// Finds ZVKAplic.ini, connects the management database it names and opens tblPathIb. Throws
    /// data::FimDoPrograma when the connection fails.
    TdtmGerencia(log::Log& log, platform::Installation& inst);
    ~TdtmGerencia();
    TdtmGerencia(const TdtmGerencia&) = delete;
    TdtmGerencia& operator=(const TdtmGerencia&) = delete;

    /// true: connect, start the transaction and create CONFIG_GERAL when missing (failure throws
    /// data::FimDoPrograma); false: roll back, close every data set, disconnect.
    void dtmConectBanco(bool flag);
    bool dtmGerenciaCommit();
    void dtmGerenciaOpen();
    void dtmGerenciaClose();

    /// The rows of a table that meet the condition, read at once over the module's transaction and owned
    /// by the caller (no slot is touched). Throws on a database error.
    data::Consulta Seleciona(const std::string& tabela, const data::Condicao& condicao = {});
    /// The named slot layer over Seleciona: slots "1" and "2"; "CLOSE" in any case closes both and yields
    /// false; another text yields false.
    bool SelectFile(const std::string& slot, const std::string& tabela, const data::Condicao& condicao = {});
    /// Every pair of the flat list name, value, ... is inserted, empty values too, after the value rule
    /// (comma to point, single quote to blank). No commit.
    void INSERTFILE(const std::string& tabela, const std::vector<std::string>& pares);
    void UPDATEFILE(const std::string& tabela, const data::Atribuicoes& atribuicoes,
                    const data::Condicao& condicao);
    void DeleteRegistro(const std::string& tabela, const data::Condicao& condicao);

    void Grava_Valor_Referencia(const std::string& chave, const std::string& valor);
    std::string Busca_Valor_Referencia(const std::string& chave);
    /// Copies every row of tblEmpresaHD (opened by dtmGerenciaOpen) into tblEmpresa and tblEmpresaMulti.
    void TransfEmpresa();

    /// The PATHIB lookups of the NF-e module: the row of the alias for company 0, and the first row of
    /// the alias for any company.
    std::optional<LocalPathIb> PathIbEmpresa0(const std::string& alias);
    std::optional<LocalPathIb> PathIbPrimeiro(const std::string& alias);

    bool Conectado() const { return m_conexao.has_value(); }
    const std::string& PastaConfiguracao() const { return m_pastaConfiguracao; }
    const std::string& NomeBanco() const { return m_nomeBanco; }

    data::Consulta qrySelect1, qrySelect2;
    data::Consulta tblPathIb, tblEmpresaHD, tblUsuarios;
    std::vector<fb::Row> tblEmpresa;
    std::vector<EmpresaMulti> tblEmpresaMulti;

private:
    fb::Transaction& transacao();
    void abreTabela(data::Consulta& tabela, const char* nome, const char* ordem);

    log::Log& m_log;
    platform::Installation& m_inst;
    std::string m_pastaConfiguracao;
    std::string m_nomeBanco;
    std::optional<fb::Connection> m_conexao;
    std::optional<fb::Transaction> m_transacao;
};

} // namespace kestrova
