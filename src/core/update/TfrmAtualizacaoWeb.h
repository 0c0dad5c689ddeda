#pragma once
// The web update of one installation: the update records of the maker's update database addressed to
// it are registered as pending rows of CONFIG_GERAL, carried out (SQL scripts on the NF-e database,
// text files and executables through the installer, a schema upgrade request) and their results
// reported back. A record is registered only when the maker's signature over it checks out; one that
// fails is reported as failed and nothing of it acts. Created for one check and dropped after it;
// runs on the caller's thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "infra/mysql/Connection.h"
#include "update/AssinaturaRegistro.h"
#include "update/ConfigAtualizacao.h"

namespace kestrova {
class TdtmNFE_grd;
namespace log {
class Log;
}
namespace platform {
struct Installation;
}
} // namespace kestrova

namespace kestrova::update {

class InstaladorArquivos;

class TfrmAtualizacaoWeb {
public:
    using Relogio = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kOrigem = "atualizacao";
    static constexpr const char* kSecao = "ATUALIZA_WEB";
    static constexpr const char* kSecaoExe = "ATUALIZA_WEB_V_EXE";
    static constexpr const char* kPendente = "PENDENTE";
    static constexpr const char* kCodErroPendente = "COD_ERRO_PENDENTE";
    static constexpr const char* kPendenteExe = "PENDENTE_EXE";
    /// Result of a record whose signature is missing, damaged or another key's.
    static constexpr int kCodigoErroAssinatura = 23;
    static constexpr const char* kErroAssinatura = "EXECUTOU-ERRO-ASSINATURA";

    /// `relogio` empty: the system clock.
    TfrmAtualizacaoWeb(log::Log& log, TdtmNFE_grd& db, const platform::Installation& inst,
                       ConfigAtualizacao config, InstaladorArquivos& instalador, Relogio relogio = {});
    ~TfrmAtualizacaoWeb();
    TfrmAtualizacaoWeb(const TfrmAtualizacaoWeb&) = delete;
    TfrmAtualizacaoWeb& operator=(const TfrmAtualizacaoWeb&) = delete;

    /// Opens the update database connection; false (after the log line) when it cannot.
    bool ConectBanco();
    void DisConectBanco();

    /// The whole update check for the company (CNPJ digits). Never throws: errors are logged.
    void Procura_atualizacao_do_emissor(const std::string& cnpj);
    /// The error-code refresh for the same company. Never throws.
    void Procura_atualizacao_codigo_erro(const std::string& cnpj);

    /// Stores the result on the record's local row (committed) and reports it to the update database.
    void At_Bd_com_resultado_executado(const std::string& id, const std::string& chave,
                                       const std::string& cnpjMascara, int codigo,
                                       const std::string& resultado);
    /// The remote result row and, for a code below 20, the service ticket. Needs the connection; throws
    /// mysql::MysqlError.
    void InsertLogAt(const std::string& id, const std::string& resultado, int codigo,
                     const std::string& dataHora, const std::string& cnpjMascara);

    /// The program's file name, written into the service ticket.
    std::string nomePrograma;
    /// True after an executable block scheduled the restart: the program is ending.
    bool Encerrando() const { return m_encerrando; }

private:
    std::chrono::system_clock::time_point agora() const;
    void registraMemo(const std::string& texto);
    void iniciaCheck(const std::string& cnpj);
    std::vector<RegistroAtualizacao> carregaRegistros(bool codigosErro);
    void leIdCliente();
    void registra(const std::vector<RegistroAtualizacao>& registros, const char* valorPendente);
    void buscaRegistros(bool codigosErro);
    bool existeLocal(const std::string& id, const std::string& chave);

    void executaPendentes();
    void executaRegistro(const std::string& texto);
    void passoScript(const std::string& texto);
    void passoTxt(const std::string& texto);
    void passoExe(const std::string& texto);
    void reporta(int codigo, const std::string& resultado);
    void confereExecutaveis();
    void executaCreateFilePendente();
    void aplicaCodigosErro();

    log::Log& m_log;
    TdtmNFE_grd& m_db;
    const platform::Installation& m_inst;
    ConfigAtualizacao m_config;
    InstaladorArquivos& m_instalador;
    Relogio m_relogio;
    std::optional<mysql::Connection> m_conexao;

    // Working values of one check.
    std::string m_cnpj;
    std::string m_cnpjMascara;
    std::string m_idCliente = "0";
    std::string m_idAtual;
    std::string m_chaveAtual;
    bool m_encerrando = false;
};

/// The periodic check as the shell runs it, in one call: reads the installation's [AtualizacaoWeb]
/// settings, makes the installer (which calls `encerraPrograma` after it started the restart script),
/// runs the update check, then the error-code refresh, for the company (CNPJ digits). Never throws.
/// True when an executable block scheduled the restart (the program is ending).
bool ProcuraAtualizacoes(log::Log& log, TdtmNFE_grd& db, const platform::Installation& inst,
                         const std::string& cnpj, std::function<void()> encerraPrograma);

} // namespace kestrova::update
