#pragma once
// The report of a company's certificate (kind and expiry date) to the maker's update database, so that
// the maker can warn before it expires. Failures are not the invoice's business: they are logged and
// the report is counted as made.
#include <optional>
#include <string>
#include <vector>

#include "infra/mysql/Connection.h"
#include "update/ConfigAtualizacao.h"

namespace kestrova::log {
class Log;
}

namespace kestrova::update {

class TfrmAtualizacaoDataCert {
public:
    TfrmAtualizacaoDataCert(log::Log& log, const ConfigAtualizacao& config) : m_log(log), m_config(config) {}

    /// False (logged) when the database is not configured or cannot be reached.
    bool ConectBanco();
    void DisConectBanco() { m_conexao.reset(); }
    /// Runs the statement with its values bound; throws mysql::MysqlError.
    void ExecutaSql(const std::string& sql, const std::vector<mysql::Param>& valores);

private:
    log::Log& m_log;
    const ConfigAtualizacao& m_config;
    std::optional<mysql::Connection> m_conexao;
};

/// Sets `tipo_cer` and `val_cer` (AAAA-MM-DD) of the client row of the masked CNPJ. Without settings it
/// does nothing; a connection or statement that fails is logged. Never throws.
void atualiza_vence_certificado(log::Log& log, const ConfigAtualizacao& config,
                                const std::string& cnpjMascara, const std::string& tipo,
                                const std::string& vencimento);

} // namespace kestrova::update
