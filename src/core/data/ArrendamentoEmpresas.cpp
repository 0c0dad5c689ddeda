#include "data/ArrendamentoEmpresas.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "data/TdtmNFE_grd.h"
#include "infra/fb/FirebirdError.h"
#include "infra/fb/Statement.h"
#include "infra/fb/Transaction.h"

namespace kestrova::data {

namespace {
// isc_unique_key_violation, isc_no_dup: another process inserted the same company's row first.
constexpr std::intptr_t kChaveDuplicada = 335544665;
constexpr std::intptr_t kSemDuplicados = 335544349;

bool outroProcessoPrimeiro(const fb::FirebirdError& e) {
    return e.retry() || e.hasCode(kChaveDuplicada) || e.hasCode(kSemDuplicados);
}
} // namespace

ArrendamentoEmpresas::ArrendamentoEmpresas(TdtmNFE_grd& nfe, std::string dono, std::string papel,
                                           std::chrono::seconds validade)
    : m_nfe(nfe), m_dono(std::move(dono)), m_papel(std::move(papel)), m_validade(validade) {}

std::string ArrendamentoEmpresas::DonoDaInstalacao(const std::string& pastaInstalacao) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // The folder's end says which installation it is to a person reading the table; the hash keeps two
    // folders with the same end apart.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(pastaInstalacao));
    const std::string fim =
        pastaInstalacao.size() > 40 ? pastaInstalacao.substr(pastaInstalacao.size() - 40) : pastaInstalacao;
    return (std::string(host).substr(0, 60) + ":" + hash + ":" + fim).substr(0, 120);
}

bool ArrendamentoEmpresas::toma(const std::string& cnpj, bool propria) {
    const std::int64_t segundos = m_validade.count();
    fb::Transaction tx(m_nfe.Conexao());
    try {
        // A company of this process: free when nobody holds it or the holder's lease has run out. Another
        // process's company: only once its lease has been out for a whole validity more.
        fb::Statement toma(tx, propria ? "UPDATE EMPRESA_PROCESSO SET DONO = ?, ULTIMO_DONO = ?, "
                                         "VENCE = DATEADD(SECOND, ?, CURRENT_TIMESTAMP) WHERE CNPJ = ? AND PAPEL "
                                         "= ? AND (DONO IS NULL OR VENCE IS NULL OR VENCE < CURRENT_TIMESTAMP)"
                                       : "UPDATE EMPRESA_PROCESSO SET DONO = ?, ULTIMO_DONO = ?, "
                                         "VENCE = DATEADD(SECOND, ?, CURRENT_TIMESTAMP) WHERE CNPJ = ? AND PAPEL "
                                         "= ? AND VENCE IS NOT NULL AND ULTIMO_DONO IS NOT NULL AND "
                                         "DATEADD(SECOND, ?, VENCE) < CURRENT_TIMESTAMP");
        if (propria)
            toma.execute({m_dono, m_dono, segundos, cnpj, m_papel});
        else
            toma.execute({m_dono, m_dono, segundos, cnpj, m_papel, segundos});
        bool tomou = toma.affectedRows() > 0;
        if (!tomou && propria && tx.query("SELECT 1 FROM EMPRESA_PROCESSO WHERE CNPJ = ? AND PAPEL = ?",
                                          {cnpj, m_papel})
                                     .empty()) {
            tx.execute("INSERT INTO EMPRESA_PROCESSO (CNPJ, PAPEL, DONO, ULTIMO_DONO, VENCE) VALUES "
                       "(?, ?, ?, ?, DATEADD(SECOND, ?, CURRENT_TIMESTAMP))",
                       {cnpj, m_papel, m_dono, m_dono, segundos});
            tomou = true;
        }
        tx.commit();
        return tomou;
    } catch (const fb::FirebirdError& e) {
        // The transaction is rolled back when it goes out of scope.
        if (outroProcessoPrimeiro(e)) return false;
        throw;
    }
}

std::set<std::string> ArrendamentoEmpresas::renova(const std::vector<std::string>& proprias,
                                                   const std::vector<std::string>& outras) {
    std::set<std::string> minhas;
    {
        fb::Transaction tx(m_nfe.Conexao());
        try {
            tx.execute("UPDATE EMPRESA_PROCESSO SET VENCE = DATEADD(SECOND, ?, CURRENT_TIMESTAMP) WHERE DONO = ? "
                       "AND PAPEL = ?",
                       {std::int64_t{m_validade.count()}, m_dono, m_papel});
            for (const auto& linha :
                 tx.query("SELECT CNPJ FROM EMPRESA_PROCESSO WHERE DONO = ? AND PAPEL = ?", {m_dono, m_papel}))
                minhas.insert(linha.at(0).asText());
            tx.commit();
        } catch (const fb::FirebirdError& e) {
            // A renewal that met another process's update is tried again on the next round; meanwhile
            // the leases held are the ones read last time, still within their validity.
            if (!e.retry()) throw;
            for (const auto& linha :
                 fb::Transaction(m_nfe.Conexao())
                     .query("SELECT CNPJ FROM EMPRESA_PROCESSO WHERE DONO = ? AND PAPEL = ?", {m_dono, m_papel}))
                minhas.insert(linha.at(0).asText());
        }
    }
    for (const auto& cnpj : proprias)
        if (!minhas.count(cnpj) && toma(cnpj, true)) minhas.insert(cnpj);
    for (const auto& cnpj : outras)
        if (!minhas.count(cnpj) && toma(cnpj, false)) minhas.insert(cnpj);
    return minhas;
}

void ArrendamentoEmpresas::libera() {
    fb::Transaction tx(m_nfe.Conexao());
    tx.execute("UPDATE EMPRESA_PROCESSO SET DONO = NULL, VENCE = DATEADD(SECOND, -1, CURRENT_TIMESTAMP) WHERE "
               "DONO = ? AND PAPEL = ?",
               {m_dono, m_papel});
    tx.commit();
}

void ArrendamentoEmpresas::libera(const std::string& cnpj) {
    fb::Transaction tx(m_nfe.Conexao());
    tx.execute("UPDATE EMPRESA_PROCESSO SET DONO = NULL, VENCE = DATEADD(SECOND, -1, CURRENT_TIMESTAMP) WHERE "
               "DONO = ? AND PAPEL = ? AND CNPJ = ?",
               {m_dono, m_papel, cnpj});
    tx.commit();
}

} // namespace kestrova::data
