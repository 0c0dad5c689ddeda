#pragma once
// Secrets at rest: settings values sealed with libsodium's secretbox (XSalsa20-Poly1305) under a
// 32-byte key kept in a file only its owner may read. A sealed value reads
// "sealed:v1:" + base64(nonce + ciphertext); a value without that prefix is a secret still stored in
// the clear and is accepted unchanged, so existing settings keep working until they are sealed.
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::crypto {

/// Key file problems and values that cannot be opened. The message never contains the secret.
class SecretError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretBox {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::string_view kPrefix = "sealed:v1:";
    static constexpr const char* kDefaultKeyFileName = "kestrova.key";

    /// <home>/kestrova.key
    static std::filesystem::path defaultKeyFile(const std::filesystem::path& home);

    /// Reads the key file; refuses a missing file, a file of the wrong size, and a file that group or
    /// others may access (it must be 0600 or stricter).
    static SecretBox load(const std::filesystem::path& keyFile);
    /// As load(), but first creates the key file with a fresh random key (mode 0600) when it is missing.
    static SecretBox loadOrCreate(const std::filesystem::path& keyFile);

    static bool isSealed(std::string_view stored);

    std::string seal(std::string_view plain) const;
    /// A keyed digest (HMAC-SHA-256, 32 bytes) of data under a key derived from this box's key: lets
    /// the installation recognise a secret it has seen (a PIN a token refused) without storing it.
    std::string mac(std::string_view data) const;
    /// Opens a sealed value; a value without the prefix is returned unchanged. Throws SecretError for a
    /// wrong key, a damaged value or an unknown format.
    std::string open(std::string_view stored) const;

    SecretBox(const SecretBox& other);
    SecretBox& operator=(const SecretBox& other);
    ~SecretBox();

private:
    explicit SecretBox(const std::array<unsigned char, kKeySize>& key);
    std::array<unsigned char, kKeySize> m_key{};
};

} // namespace kestrova::crypto
