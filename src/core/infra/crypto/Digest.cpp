/*
 * One-shot hashing and Base64 coding through OpenSSL, plus a hex encoder, each returning a
 * std::string of raw bytes or text. Only base64Decode reports bad input, with CryptoError.
 */
#include "infra/crypto/Digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "infra/crypto/CryptoError.h"

namespace kestrova::crypto {

namespace {
const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
} // namespace

std::string sha1(std::string_view data) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(bytes(data), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string sha256(std::string_view data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(bytes(data), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string base64(std::string_view data) {
    // Four characters for each started group of three bytes: 5 bytes give 4*((5+2)/3) = 8
    // characters, ending in one '='.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(data),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    // Checked after blanks are stripped, so line-wrapped Base64 is accepted but a truncated group
    // is not.
    if (clean.size() % 4 != 0) throw CryptoError("Base64 inválido");
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(clean),
                                  static_cast<int>(clean.size()));
    if (n < 0) throw CryptoError("Base64 inválido");
    // Example: "QQ==" gives n = 3 and both '=' checks bring len to 1; the empty check keeps empty
    // input from being indexed.
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (!clean.empty() && clean.back() == '=') --len;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

std::string hex(std::string_view data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        // High nibble first, then low: byte 0xA7 gives "a7".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace kestrova::crypto
