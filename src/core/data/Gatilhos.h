#pragma once
// The triggers of the databases' layout (Esquema): created by a new installation after its tables, and
// by the schema step that brings an older database to them.
#include <string>
#include <vector>

#include "data/Esquema.h"

namespace kestrova::data {

/// The database event posted when a pending request row of the queue is committed.
inline constexpr const char* kEventoFila = "KESTROVA_NOTAS_TXT";

struct Gatilho {
    std::string nome;   // upper case, as the catalogue keeps it
    std::string tabela; // upper case
    std::string sql;    // CREATE TRIGGER statement
};

/// Triggers of the database, created after its tables.
const std::vector<Gatilho>& gatilhos(Banco banco);

} // namespace kestrova::data
