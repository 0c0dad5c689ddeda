#pragma once
// Typed error of the Firebird layer: the ISC status codes, SQLCODE/SQLSTATE, the client's own
// message text (fb_interpret) and the place in our code that made the call.
#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::fb {

class FirebirdError : public std::runtime_error {
public:
    /// What the caller can do about it: try the same work again later (lock or update conflict),
    /// reconnect (network lost, database shut down), or give up on this request.
    enum class Kind { Retry, Reconnect, Other };

    FirebirdError(std::string operation, std::vector<std::intptr_t> codes, int sqlcode, std::string sqlstate,
                  std::string text, std::source_location where);

    const std::string& operation() const { return m_operation; }
    /// The isc_arg_gds codes of the status vector, in order (first is the main one).
    const std::vector<std::intptr_t>& codes() const { return m_codes; }
    std::intptr_t code() const { return m_codes.empty() ? 0 : m_codes.front(); }
    bool hasCode(std::intptr_t code) const;
    int sqlcode() const { return m_sqlcode; }
    const std::string& sqlstate() const { return m_sqlstate; }
    /// The client's message lines, joined by "; ", in UTF-8.
    const std::string& text() const { return m_text; }
    const std::source_location& where() const { return m_where; }
    Kind kind() const { return m_kind; }
    bool retry() const { return m_kind == Kind::Retry; }
    bool reconnect() const { return m_kind == Kind::Reconnect; }

private:
    std::string m_operation;
    std::vector<std::intptr_t> m_codes;
    int m_sqlcode;
    std::string m_sqlstate;
    std::string m_text;
    std::source_location m_where;
    Kind m_kind;
};

/// A misuse of the layer or a value that cannot be sent (a character WIN1252 lacks, a bad decimal
/// text, a column name the result does not have, a result of the wrong shape). No ISC code.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrova::fb
