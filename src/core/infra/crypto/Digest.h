#pragma once
// Hashes and Base64 used by the fiscal documents (hashCSRT, QR codes, digest checks).
#include <string>
#include <string_view>

namespace kestrova::crypto {

/// Raw 20-byte SHA-1 digest.
std::string sha1(std::string_view data);
/// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);
/// Base64 without line breaks.
std::string base64(std::string_view data);
/// Decodes Base64 (blanks and line breaks ignored); throws CryptoError on bad input.
std::string base64Decode(std::string_view text);
/// Lower-case hexadecimal.
std::string hex(std::string_view data);

} // namespace kestrova::crypto
