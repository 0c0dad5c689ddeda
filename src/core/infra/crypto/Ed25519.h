#pragma once
// Detached Ed25519 signatures (libsodium) for what the maker publishes: update records and the files
// they download. Keys and signatures travel as Base64 text.
#include <string>
#include <string_view>

namespace kestrova::crypto {

struct ParEd25519 {
    std::string publica; // Base64 of the 32-byte public key
    std::string secreta; // Base64 of the 64-byte secret key (seed and public key)
};

/// A fresh key pair.
ParEd25519 geraParEd25519();

/// Base64 of the 64-byte detached signature of the content. Throws CryptoError for a secret key that
/// is not valid Base64 of 64 bytes.
std::string assinaEd25519(std::string_view conteudo, std::string_view secretaBase64);

/// True only when the signature is valid Base64 of 64 bytes, the key valid Base64 of 32 bytes and the
/// signature verifies over the content. Never throws.
bool verificaEd25519(std::string_view conteudo, std::string_view assinaturaBase64,
                     std::string_view publicaBase64) noexcept;

} // namespace kestrova::crypto
