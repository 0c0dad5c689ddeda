#pragma once
// The installation's certificate store: the PFX files (A1) of its certificate folder and the
// certificates of every PKCS#11 token or smart card present (A3). A company names its certificate by
// serial number; the store finds it in either.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "infra/crypto/Credential.h"
#include "infra/crypto/Pkcs11.h"
#include "infra/crypto/Pkcs12Bundle.h"

namespace kestrova::platform {

struct Installation;

struct CertificadoRepositorio {
    enum class Origem { Arquivo, Token };
    Origem origem = Origem::Arquivo;
    std::filesystem::path arquivo; // the PFX (Arquivo)
    std::string token;             // the token's label (Token)
    crypto::CertificateInfo info;  // holder, CNPJ, serial number, validity, issuer
};

/// A certificate that cannot be opened, with a message a person can act on (never the password or PIN).
class ErroRepositorio : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The installation's certificate folder (home/Certificados).
std::filesystem::path PastaCertificados(const Installation& inst);

/// The PKCS#11 module of the installation ([Certificados] ModuloPkcs11); empty: the modules p11-kit
/// has registered.
std::string ModuloPkcs11(const Installation& inst);

/// The public certificate kept beside a PFX ("empresa.pfx" → "empresa.pfx.crt"), so that the store
/// can list a file whose certificate is encrypted with its password.
std::filesystem::path CertificadoAoLado(const std::filesystem::path& pfx);

/// Every certificate of the store, files first (by name), then tokens (by slot). A PFX whose
/// certificate cannot be read without its password is opened with `senhaArquivos` when given, else
/// left out with a line in `avisos`; so is a token that cannot be read.
std::vector<CertificadoRepositorio> ListaCertificados(const Installation& inst, std::string_view senhaArquivos = {},
                                                      std::vector<std::string>* avisos = nullptr);

/// The certificate of that serial number with its private key: from a file of the folder opened with
/// `senha`, or from a token logged in with `senha` as its PIN. A PIN the token refused is never tried
/// again (the refusal is kept, as a keyed digest, in the folder) until the setting changes; a token in
/// its final PIN try is not tried, a locked one says so. Throws ErroRepositorio.
crypto::Credential AbreCertificado(const Installation& inst, std::string_view numeroSerie, std::string_view senha);

/// Why a token is not given that PIN, before anything is asked of it: locked, no PIN configured, a PIN
/// it refused before (pinJaRecusado), or its final try left. nullopt: the PIN may be tried.
std::optional<std::string> RecusaAntesDoLogin(const crypto::TokenSlot& token, std::string_view pin,
                                              bool pinJaRecusado);

/// Checks the PFX's password and copies it into the certificate folder with its public certificate
/// beside it; returns the facts of the certificate. Throws ErroRepositorio.
crypto::CertificateInfo ImportaCertificado(const Installation& inst, const std::filesystem::path& pfx,
                                           std::string_view senha);

} // namespace kestrova::platform
