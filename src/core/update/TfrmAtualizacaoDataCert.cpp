/*
 * Reports a company's certificate kind and expiry date to the cliente row of the update database
 * over a short-lived connection. atualiza_vence_certificado builds the reporter, connects, runs
 * one parameterised UPDATE and then disconnects. Missing settings and connection errors end in a
 * log line, and statement errors are thrown and caught.
 */
#include "update/TfrmAtualizacaoDataCert.h"

#include "infra/log/Log.h"

namespace kestrova::update {

namespace {
constexpr const char* kOrigem = "atualizacao";
}

bool TfrmAtualizacaoDataCert::ConectBanco() {
    // Any earlier connection is dropped first, so a failed open leaves none behind.
    DisConectBanco();
    if (!m_config.configurado()) return false;
    try {
        m_conexao = mysql::Connection::open(m_config.parametros());
        return true;
    } catch (const std::exception& e) {
        m_log.warning(kOrigem, std::string("banco de atualização: ") + e.what());
        return false;
    }
}

void TfrmAtualizacaoDataCert::ExecutaSql(const std::string& sql, const std::vector<mysql::Param>& valores) {
    // Throws rather than returning false, so the caller's catch logs it like any other database
    // failure.
    if (!m_conexao) throw mysql::MysqlError("ExecutaSql", 0, {}, "sem conexão com o banco de atualização");
    m_conexao->execute(sql, valores);
}

void atualiza_vence_certificado(log::Log& log, const ConfigAtualizacao& config,
                                const std::string& cnpjMascara, const std::string& tipo,
                                const std::string& vencimento) {
    TfrmAtualizacaoDataCert relatorio(log, config);
    // A failure here has already been logged by ConectBanco.
    if (!relatorio.ConectBanco()) return;
    try {
        relatorio.ExecutaSql("UPDATE cliente SET tipo_cer = ?, val_cer = ? WHERE cnpjcpf = ?",
                             {tipo, vencimento, cnpjMascara});
    } catch (const std::exception& e) {
        log.warning(kOrigem, "relatório do certificado de " + cnpjMascara + ": " + e.what());
    }
    relatorio.DisConectBanco();
}

} // namespace kestrova::update
