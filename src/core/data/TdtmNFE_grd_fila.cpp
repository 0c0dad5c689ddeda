// The ERP's request queue read row by row, and the probe that tells a lost database connection from
// other errors.
#include "data/TdtmNFE_grd.h"
#include "data/FilaPedidos.h"

#include "infra/fb/FirebirdError.h"

namespace kestrova {

std::vector<TdtmNFE_grd::PedidoFila> TdtmNFE_grd::PedidosPendentes(const std::string& cnpj, int modelo) {
    std::vector<PedidoFila> pedidos;
    // The ERP may type an alphanumeric CNPJ in lower case; the company key is upper case.
    for (const fb::Row& linha :
         transacao().query("SELECT RDB$DB_KEY, \"CNPJ\", \"IDTIMER\", \"NNOTA\", \"NSERIE\", \"TXT_NOTA\" "
                           "FROM \"NOTAS_TXT\" WHERE UPPER(\"CNPJ\") = ? AND \"STATUS\" = ? AND \"NMODELO\" "
                           "= ? ORDER BY \"IDTIMER\"",
                           {cnpj, std::int64_t{0}, std::int64_t{modelo}}))
        pedidos.push_back({linha.at(0).asText(), linha.at(1).asText(), linha.at(2).asInt(),
                           linha.at(3).asInt(), static_cast<int>(linha.at(4).asInt()), linha.at(5).asText()});
    return pedidos;
}

void TdtmNFE_grd::MarcaPedidoLido(const PedidoFila& pedido, int modelo) {
    // The key alone names the row while it lives; the values guard against a key reused by a row
    // inserted after this one was deleted.
    transacao().execute("UPDATE \"NOTAS_TXT\" SET \"STATUS\" = 1 WHERE RDB$DB_KEY = ? AND \"CNPJ\" = ? AND "
                        "\"NNOTA\" = ? AND \"NSERIE\" = ? AND \"NMODELO\" = ? AND \"IDTIMER\" = ? AND "
                        "\"STATUS\" = 0",
                        {pedido.dbKey, pedido.cnpj, std::int64_t{pedido.nNota}, std::int64_t{pedido.nSerie},
                         std::int64_t{modelo}, std::int64_t{pedido.idTimer}});
}

namespace data {

std::map<int, std::set<std::string>> EmpresasComPedidos(TdtmNFE_grd& nfe, const std::set<std::string>& empresas,
                                                        const std::vector<int>& modelos) {
    std::map<int, std::set<std::string>> r;
    if (modelos.empty()) return r;
    std::string marcas;
    std::vector<fb::Param> valores{std::int64_t{0}};
    for (int modelo : modelos) {
        r[modelo];
        marcas += marcas.empty() ? "?" : ", ?";
        valores.emplace_back(std::int64_t{modelo});
    }
    // Served by the index on STATUS: the pending rows are few among the handled ones kept for a while.
    for (const fb::Row& linha : nfe.Transacao().query("SELECT DISTINCT UPPER(\"CNPJ\"), \"NMODELO\" FROM "
                                                      "\"NOTAS_TXT\" WHERE \"STATUS\" = ? AND \"NMODELO\" IN (" +
                                                          marcas + ")",
                                                      valores)) {
        if (linha.at(0).isNull()) continue;
        std::string cnpj = linha.at(0).asText();
        if (empresas.count(cnpj)) r[static_cast<int>(linha.at(1).asInt())].insert(std::move(cnpj));
    }
    return r;
}

} // namespace data

bool TdtmNFE_grd::ConexaoViva() {
    if (!m_transacao) return false;
    try {
        m_transacao->query("SELECT 1 FROM RDB$DATABASE");
        return true;
    } catch (const fb::FirebirdError& e) {
        return !e.reconnect();
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace kestrova
