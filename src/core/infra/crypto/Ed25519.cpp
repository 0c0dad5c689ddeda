/*
 * Wraps libsodium's Ed25519 key generation, detached signing and verification, with keys and
 * signatures passed as Base64 through Digest. Each entry first initialises libsodium, and raw
 * secret-key bytes are wiped once used.
 */
#include "infra/crypto/Ed25519.h"

#include <sodium.h>

#include "infra/crypto/CryptoError.h"
#include "infra/crypto/Digest.h"

namespace kestrova::crypto {

namespace {

void iniciaSodium() {
    // sodium_init returns 1 when already initialised, so only a negative result is an error and
    // repeated calls are harmless.
    if (sodium_init() < 0) throw CryptoError("libsodium could not be initialised");
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

ParEd25519 geraParEd25519() {
    iniciaSodium();
    std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    ParEd25519 par{base64(pk), base64(sk)};
    // Only the raw copy is wiped; the Base64 secret in the returned pair stays with the caller.
    sodium_memzero(sk.data(), sk.size());
    return par;
}

std::string assinaEd25519(std::string_view conteudo, std::string_view secretaBase64) {
    iniciaSodium();
    std::string sk = base64Decode(secretaBase64);
    if (sk.size() != crypto_sign_SECRETKEYBYTES) {
        // Wiped on the error path too, before the buffer is released by the throw.
        sodium_memzero(sk.data(), sk.size());
        throw CryptoError("the Ed25519 secret key must be 64 bytes");
    }
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes(conteudo), conteudo.size(),
                         bytes(sk));
    sodium_memzero(sk.data(), sk.size());
    return base64(sig);
}

bool verificaEd25519(std::string_view conteudo, std::string_view assinaturaBase64,
                     std::string_view publicaBase64) noexcept {
    try {
        iniciaSodium();
        const std::string sig = base64Decode(assinaturaBase64);
        const std::string pk = base64Decode(publicaBase64);
        if (sig.size() != crypto_sign_BYTES || pk.size() != crypto_sign_PUBLICKEYBYTES) return false;
        return crypto_sign_verify_detached(bytes(sig), bytes(conteudo), conteudo.size(), bytes(pk)) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace kestrova::crypto
