/*
 * Builds the message as operation, ": ", text, then the code in parentheses when nonzero:
 * ("query", 1146, …, "x") gives "query: x (1146)"; code 0 adds nothing.
 */
#include "infra/mysql/MysqlError.h"

namespace kestrova::mysql {

MysqlError::MysqlError(std::string operation, unsigned code, std::string sqlstate, const std::string& text,
                       std::source_location where)
    : std::runtime_error(operation + ": " + text + (code ? " (" + std::to_string(code) + ")" : "")),
      m_operation(std::move(operation)), m_code(code), m_sqlstate(std::move(sqlstate)), m_where(where) {}

} // namespace kestrova::mysql
