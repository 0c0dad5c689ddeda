#pragma once
// Typed error of the update-database layer: the client's or the server's error number, SQLSTATE and
// message, and the place in our code that made the call. The message is the server's own text; the
// layer never puts a password into one.
#include <source_location>
#include <stdexcept>
#include <string>

namespace kestrova::mysql {

class MysqlError : public std::runtime_error {
public:
    MysqlError(std::string operation, unsigned code, std::string sqlstate, const std::string& text,
               std::source_location where = std::source_location::current());

    const std::string& operation() const { return m_operation; }
    /// The server's (1000-1999) or the client's (2000-2999) error number; 0 for a misuse of the layer.
    unsigned code() const { return m_code; }
    const std::string& sqlstate() const { return m_sqlstate; }
    const std::source_location& where() const { return m_where; }

private:
    std::string m_operation;
    unsigned m_code;
    std::string m_sqlstate;
    std::source_location m_where;
};

} // namespace kestrova::mysql
