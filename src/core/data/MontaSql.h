#pragma once
// Builds the statements of the generic operations from the program's own names and texts, checked
// against the layout of data/Esquema.h: an unknown table or column, a quote or any other character
// that has no place in a condition is refused with an ErroSql that names it, before anything runs.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/Condicao.h"
#include "data/Esquema.h"

namespace kestrova::data {

class ErroSql : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SqlMontado {
    std::string sql;
    std::vector<fb::Param> valores;
};

using Pares = std::vector<std::pair<std::string, std::string>>;

/// The table of the layout; ErroSql naming it when the database has no such table.
const Tabela& TabelaDoEsquema(Banco banco, std::string_view nome);

/// Pairs from a flat list name, value, name, value...; an odd last name is dropped.
Pares ParesDaLista(const std::vector<std::string>& lista);

/// SELECT campos FROM tabela [WHERE condição] [ORDER BY ordem]. campos: "" or "*" for all, else a
/// column list; ordem: columns, each optionally followed by ASC or DESC ("n_timer desc").
SqlMontado MontaSelect(Banco banco, std::string_view tabela, const Condicao& condicao,
                       std::string_view ordem = {}, std::string_view campos = {});
/// INSERT of the pairs' columns in order, the values bound as text. Every column name is checked.
SqlMontado MontaInsert(Banco banco, std::string_view tabela, const Pares& pares);
SqlMontado MontaUpdate(Banco banco, std::string_view tabela, const Atribuicoes& atribuicoes,
                       const Condicao& condicao);
SqlMontado MontaDelete(Banco banco, std::string_view tabela, const Condicao& condicao);

/// Checks every name of the pairs against the table (ErroSql naming table and column).
void ConfereColunas(const Tabela& tabela, const Pares& pares);

} // namespace kestrova::data
