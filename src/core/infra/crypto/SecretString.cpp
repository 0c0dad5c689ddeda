#include "infra/crypto/SecretString.h"

#include <array>
#include <stdexcept>

#include <sodium.h>

namespace kestrova::crypto {

void wipe(std::string& text) noexcept {
    // The whole capacity: a value that was shortened, or the short-string buffer a move left behind,
    // still holds bytes of the secret past size().
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

std::string fingerprint(const SecretString& secret) {
    static const std::array<unsigned char, crypto_generichash_KEYBYTES> chave = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
        std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    std::array<unsigned char, 16> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(secret.view().data()),
                       secret.size(), chave.data(), chave.size());
    std::string r(h.size() * 2 + 1, '\0');
    sodium_bin2hex(r.data(), r.size(), h.data(), h.size());
    r.pop_back();
    return r;
}

SecretString::SecretString(std::string&& text) noexcept : m_text(std::move(text)) {
    wipe(text); // a short value was copied, not stolen: its bytes are still in the source
}

SecretString::SecretString(std::string_view text) {
    m_text.reserve(text.size());
    m_text.assign(text);
}

SecretString::SecretString(const SecretString& other) : SecretString(other.view()) {}

SecretString::SecretString(SecretString&& other) noexcept : m_text(std::move(other.m_text)) {
    wipe(other.m_text);
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        SecretString copia(other);
        *this = std::move(copia);
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe(m_text);
        m_text = std::move(other.m_text);
        wipe(other.m_text);
    }
    return *this;
}

SecretString::~SecretString() {
    wipe(m_text);
}

} // namespace kestrova::crypto
