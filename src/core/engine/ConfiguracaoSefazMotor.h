#pragma once
// The loaded engine configuration turned into what the SEFAZ services and the signer take: the
// web-service settings of a model and the company certificate.
#include <filesystem>
#include <stdexcept>

#include "engine/ConfiguracaoMotor.h"
#include "infra/crypto/Pkcs12Bundle.h"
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
                                                    const crypto::Pkcs12Bundle& certificado,
                                                    const platform::Installation& inst);

/// The company certificate: the PFX file of [Certificado] Caminho, or else the PFX in
/// <home>/Certificados whose serial number is [Certificado] NumSerie. Throws ErroCertificado with a
/// message a person can act on (never the password).
crypto::Pkcs12Bundle CertificadoDoMotor(const ConfiguracaoMotor& c, const platform::Installation& inst);

} // namespace kestrova
