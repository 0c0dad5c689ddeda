/*
 * Builds the canonical text of an update record and signs or verifies it with Ed25519 through the
 * crypto layer. Signing and checking both take their bytes from TextoCanonicoRegistro, so changing
 * its prefix or field order makes every stored signature fail to verify.
 */
#include "update/AssinaturaRegistro.h"

#include "infra/crypto/Ed25519.h"

namespace kestrova::update {

namespace {
// Length prefix counts bytes: "abc" becomes "3:abc\n" and an empty value "0:\n".
void campo(std::string& saida, std::string_view valor) {
    saida += std::to_string(valor.size());
    saida += ':';
    saida += valor;
    saida += '\n';
}
} // namespace

std::string TextoCanonicoRegistro(const RegistroAtualizacao& r) {
    std::string s = "kestrova-atualizacao-v1\n";
    // dataAt and descricao are not written here, so they can change without breaking the
    // signature.
    campo(s, std::to_string(r.id));
    campo(s, std::to_string(r.atAtiva));
    campo(s, r.versao);
    campo(s, r.release);
    campo(s, r.memoQuem);
    campo(s, r.memoOperacao);
    return s;
}

std::string AssinaRegistro(const RegistroAtualizacao& registro, std::string_view secretaBase64) {
    return crypto::assinaEd25519(TextoCanonicoRegistro(registro), secretaBase64);
}

bool ConfereAssinaturaRegistro(const RegistroAtualizacao& registro, std::string_view publicaBase64) noexcept {
    try {
        // A row without a signature is refused before any decoding or verifying.
        if (registro.assinatura.empty()) return false;
        return crypto::verificaEd25519(TextoCanonicoRegistro(registro), registro.assinatura, publicaBase64);
    } catch (...) {
        return false; // only an allocation can fail here
    }
}

} // namespace kestrova::update
