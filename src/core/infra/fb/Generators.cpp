/*
 * Runs generator statements (read or advance, set, create) through a Transaction. The generator
 * name is put directly into the SQL text, so every function first passes it through
 * checkIdentifier.
 */
#include "infra/fb/Generators.h"

#include <cctype>
#include <string>

#include "infra/fb/FirebirdError.h"
#include "infra/fb/Transaction.h"

namespace kestrova::fb {

void checkIdentifier(std::string_view text) {
    // Example: "GEN_ORDERS" passes. "1X" fails on its first character, "A-B" fails on the hyphen,
    // and an empty name fails at once.
    bool ok = !text.empty() && text.size() <= 31 && std::isalpha(static_cast<unsigned char>(text[0]));
    for (char c : text)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
    if (!ok) throw UsageError("\"" + std::string(text) + "\" is not a plain SQL identifier");
}

std::int64_t generatorValue(Transaction& tx, std::string_view name, std::int64_t step) {
    checkIdentifier(name);
    // With step 0 this reads the current value without changing it.
    auto row = tx.queryOne("SELECT GEN_ID(" + std::string(name) + ", " + std::to_string(step) +
                           ") FROM RDB$DATABASE");
    return row.at(0).asInt();
}

void setGenerator(Transaction& tx, std::string_view name, std::int64_t value) {
    checkIdentifier(name);
    // The value is formatted into the text, not bound as a parameter.
    tx.execute("SET GENERATOR " + std::string(name) + " TO " + std::to_string(value));
}

void createGenerator(Transaction& tx, std::string_view name) {
    checkIdentifier(name);
    tx.execute("CREATE GENERATOR " + std::string(name));
}

} // namespace kestrova::fb
