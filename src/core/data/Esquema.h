#pragma once
// The layout of every table, index and generator of the two databases, as the program's own
// constants. The same lists are the column lists that outside keys are checked against: no table,
// column or generator name reaches SQL text unless it comes from here.
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::data {

enum class Banco { NFE, Gerencia };

struct Coluna {
    std::string nome; // as the program spells it ("id_Nota", "CAMPO_VALOR"); the database keeps it upper case
    std::string tipo; // SQL type as written in CREATE TABLE ("VARCHAR(14)", "INTEGER", "DATE",
                      // "NUMERIC(18,2)", "BLOB SUB_TYPE 0 SEGMENT SIZE 80", "INTEGER DEFAULT 0")
    bool blob() const;
};

struct Indice {
    std::string nome;
    std::vector<std::string> colunas;
    bool unico = false;
};

struct Tabela {
    std::string nome;
    std::vector<Coluna> colunas;
    std::vector<Indice> indices;

    /// Column by name, compared without regard to case; nullptr when the table has no such column.
    const Coluna* coluna(std::string_view nome) const;
    /// CREATE TABLE statement of the layout (identifiers unquoted, so the database upper-cases them).
    std::string sqlCriar() const;
    /// CREATE INDEX statements of the layout.
    std::vector<std::string> sqlIndices() const;
};

/// Every table of the database, in creation order.
const std::vector<Tabela>& tabelas(Banco banco);
/// Generators of the database (only the NF-e database has any).
const std::vector<std::string>& geradores(Banco banco);

/// Table by name, compared without regard to case; nullptr when unknown.
const Tabela* procurarTabela(Banco banco, std::string_view nome);
/// Generator name as the layout spells it, compared without regard to case; nullptr when unknown.
const std::string* procurarGerador(Banco banco, std::string_view nome);

/// Level of the schema this program creates (value of the generator Controla_Atualizacao_NFE_40).
int nivelEsquemaAtual();

} // namespace kestrova::data
