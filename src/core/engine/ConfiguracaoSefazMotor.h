#pragma once
// The loaded engine configuration turned into what the SEFAZ services and the signer take: the
// web-service settings of a model and the company certificate.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/ConfiguracaoMotor.h"
#include "infra/crypto/Credential.h"
#include "nfe/ws/ServicosSefaz.h"

namespace kestrova {

namespace platform {
struct Installation;
}

class ErroCertificado : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Web-service settings for model 55 or 65: state, environment, emission form, waits, retries,
/// time-out, proxy, trust chain and the saving of messages into the month folder. The client
/// certificate is the company's (CertificadoDoMotor). TLS is 1.2 or later whatever the stored choices.
nfe::ws::ConfiguracaoSefaz ConfiguracaoSefazDoMotor(const ConfiguracaoMotor& c, int modelo,
                                                    const crypto::Credential& certificado,
                                                    const platform::Installation& inst);

/// The company certificate: the PFX file of [Certificado] Caminho, or else the certificate of the store
/// (a PFX in <home>/Certificados or a token) whose serial number is [Certificado] NumSerie; the
/// password of [Certificado] Senha opens the file or is the token's PIN. Throws ErroCertificado with a
/// message a person can act on (never the password).
crypto::Credential CertificadoDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst);

/// Refuses, with ErroCertificado, a certificate nothing may be signed with for the company of that
/// CNPJ: expired, without a CNPJ, or of another company (another CNPJ root; a branch signs with the
/// head office's certificate).
void ConfereCertificado(const crypto::CertificateInfo& info, const std::string& cnpjEmpresa,
                        std::chrono::system_clock::time_point agora = std::chrono::system_clock::now());

/// What the company's configured certificate is, without logging into a token (the expiry warning and
/// the A1/A3 report need no key): the file of [Certificado] Caminho, or the store's certificate of
/// that serial number. Empty when none is configured or found.
struct CertificadoConfigurado {
    crypto::CertificateInfo info;
    bool a1 = true; // false: on a token or card (A3)
};
std::optional<CertificadoConfigurado> ProcuraCertificadoConfigurado(const ConfiguracaoMotor& c,
                                                                     const platform::Installation& inst);

} // namespace kestrova
