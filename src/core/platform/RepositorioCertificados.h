#pragma once
// The installation's certificate store: the PFX files (A1) of its certificate folder and the
// certificates of every PKCS#11 token or smart card present (A3). A company names its certificate by
// serial number; the store finds it in either.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

/// The installation's certificate folder (home/Certificados).
std::filesystem::path PastaCertificados(const Installation& inst);

/// Every certificate of the store, files first (by name), then tokens (by slot). A PFX whose
/// certificate cannot be read without its password is opened with `senhaArquivos` when given, else
/// left out with a line in `avisos`; so is a token that cannot be read.
std::vector<CertificadoRepositorio> ListaCertificados(const Installation& inst, std::string_view senhaArquivos = {},
                                                      std::vector<std::string>* avisos = nullptr);

} // namespace kestrova::platform
