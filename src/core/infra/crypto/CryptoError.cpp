/*
 * Builds CryptoError messages from a failed operation's description and the texts OpenSSL queued
 * for it, so each throw also empties that thread's queue.
 */
#include "infra/crypto/CryptoError.h"

#include <openssl/err.h>

namespace kestrova::crypto {

CryptoError::CryptoError(const std::string& what, std::source_location where)
    : std::runtime_error(what), m_where(where) {}

std::string drainOpenSslErrors() {
    std::string texts;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!texts.empty()) texts += "; ";
        texts += buf;
    }
    return texts;
}

void throwOpenSsl(const std::string& what, std::source_location where) {
    const std::string details = drainOpenSslErrors();
    // With an empty queue the message is `what` alone, with no empty parentheses.
    throw CryptoError(details.empty() ? what : what + " (" + details + ")", where);
}

} // namespace kestrova::crypto
