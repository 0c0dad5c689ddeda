// Schema steps run by the program on an existing NF-e database: a column of the layout that an older
// database lacks is added with the layout's own name and type.
#include "data/Esquema.h"
#include "data/MontaSql.h"
#include "data/TdtmNFE_grd.h"
#include "util/frmfunczvk.h"

namespace kestrova {

bool TdtmNFE_grd::AdicionaColunaDoEsquema(const std::string& tabela, const std::string& coluna) {
    const data::Tabela& t = data::TabelaDoEsquema(data::Banco::NFE, tabela);
    const data::Coluna* c = t.coluna(coluna);
    if (!c) throw data::ErroSql("a coluna \"" + coluna + "\" não é do leiaute da tabela " + t.nome);
    auto& tx = transacao();
    // Unquoted names: the database keeps them in upper case.
    const auto existentes =
        tx.query("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = ?",
                 {Maiusculas(t.nome), Maiusculas(c->nome)});
    if (!existentes.empty()) return false;
    tx.execute("ALTER TABLE " + t.nome + " ADD " + c->nome + " " + c->tipo);
    return true;
}

} // namespace kestrova
