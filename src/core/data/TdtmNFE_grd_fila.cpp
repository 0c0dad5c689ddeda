// The ERP's request queue read row by row, and the probe that tells a lost database connection from
// other errors.
#include "data/TdtmNFE_grd.h"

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
