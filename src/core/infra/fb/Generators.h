#pragma once
// Generators (sequences). Names are identifiers of the program's own schema, never outside input;
// they are still checked to be plain identifiers before they reach the statement text.
#include <cstdint>
#include <string_view>

namespace kestrova::fb {

class Transaction;

/// GEN_ID(name, step): advances by step and returns the new value; step 0 reads it.
std::int64_t generatorValue(Transaction& tx, std::string_view name, std::int64_t step = 1);
/// Sets the generator so that its current value is value (the next GEN_ID(name, 1) gives value + 1).
void setGenerator(Transaction& tx, std::string_view name, std::int64_t value);
void createGenerator(Transaction& tx, std::string_view name);

/// Throws UsageError unless text is a plain SQL identifier (letter, then letters, digits, _ or $;
/// at most 31 characters).
void checkIdentifier(std::string_view text);

} // namespace kestrova::fb
