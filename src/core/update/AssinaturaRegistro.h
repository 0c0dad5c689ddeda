#pragma once
// The maker's signature over an update record (column `assinatura` of atualiza_nfe): Ed25519 with the
// maker's key over a canonical byte string of the fields that decide what the record does and for
// whom. The maker's publishing tool signs with these same functions.
#include <string>
#include <string_view>

namespace kestrova::update {

/// One row of atualiza_nfe as the program reads it.
struct RegistroAtualizacao {
    long long id = 0;
    std::string dataAt; // AAAA-MM-DD
    std::string descricao;
    std::string memoOperacao;
    std::string memoQuem;
    int atAtiva = 0;
    std::string versao;
    std::string release;
    std::string assinatura; // Base64; empty when the row has none
};

/// "kestrova-atualizacao-v1\n", then Id, at_ativa, versao_at, release_at, memo_quem and memo_operacao,
/// each as its length in bytes, ":", its bytes and "\n". The lengths keep the fields apart: no text moved
/// from one field into its neighbour gives the same bytes.
std::string TextoCanonicoRegistro(const RegistroAtualizacao& registro);

/// Base64 signature of the record with the maker's secret key (Base64). Throws crypto::CryptoError for
/// a key that is not one.
std::string AssinaRegistro(const RegistroAtualizacao& registro, std::string_view secretaBase64);

/// The record's `assinatura` verifies with the public key; false for a missing or damaged signature,
/// another key's, or a record changed after it was signed. Never throws.
bool ConfereAssinaturaRegistro(const RegistroAtualizacao& registro, std::string_view publicaBase64) noexcept;

} // namespace kestrova::update
