#pragma once
// Error raised by the OpenSSL wrappers: the operation that failed plus OpenSSL's own error texts.
#include <source_location>
#include <stdexcept>
#include <string>

namespace kestrova::crypto {

class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& what,
                         std::source_location where = std::source_location::current());
    const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

/// Throws CryptoError with `what` followed by the texts drained from OpenSSL's error queue.
[[noreturn]] void throwOpenSsl(const std::string& what,
                               std::source_location where = std::source_location::current());

/// Empties OpenSSL's error queue of this thread and returns its texts joined by "; ".
std::string drainOpenSslErrors();

} // namespace kestrova::crypto
