#pragma once
// Shared by the authorization flow's files (TFrmNfe_Nfce_Motor40_processar*.cpp): what the engine keeps
// between calls (certificate, SEFAZ connection, schema validator), the send log and the stored-file
// helpers. Not for use outside the engine.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "infra/crypto/Credential.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ValidadorNFe.h"
#include "nfe/ws/ServicosSefaz.h"

namespace kestrova {

struct TFrmNfe_Nfce_Motor40::EstadoAutorizacao {
    std::string chaveCertificado; // what the loaded certificate was made from
    std::optional<crypto::Credential> certificado;
    unsigned long cargasCertificado = 0; // times a certificate was loaded: the connection uses the last one
    std::unique_ptr<nfe::AssinadorNFe> assinador;
    std::string chaveSefaz; // what the SEFAZ connection was made from
    std::unique_ptr<nfe::ws::ServicosSefaz> sefaz;
    std::filesystem::path pastaSchemas, pastaSchemasReforma;
    std::unique_ptr<nfe::ValidadorNFe> validador;
    std::string ultimoRecibo; // receipt number of the last lot
};

namespace motor {

std::string LeArquivo(const std::filesystem::path& p);
/// The XML with its declaration.
std::string XmlDeclarado(const std::string& xml);
/// A stored file is there and carries a protocol with a number (one that cannot be read has none).
bool TemProtocoloGravado(const std::filesystem::path& arquivo);

class LogEnvio;
/// When the authorized file cannot be written from SEFAZ's answer, the signed note is copied there, so
/// that an authorized note always leaves a file; the send log says so, after `rotulo`.
void CopiaAssinadaParaAutorizado(TFrmNfe_Nfce_Motor40& m, const std::string& chave, LogEnvio& log,
                                 const std::string& rotulo);

/// Loads the company's certificate, unless the one loaded was made from the same settings.
void CarregaCertificado(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c,
                        const std::string& cnpj, const platform::Installation& inst);
/// The SEFAZ connection of the company's settings; made again when they change.
nfe::ws::ServicosSefaz& SefazDe(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c,
                                const std::string& cnpj, const std::string& base,
                                const platform::Installation& inst, log::Log& log);

/// The schema validator of the company's schema folders; made again when a folder changes.
nfe::ValidadorNFe& ValidadorDe(TFrmNfe_Nfce_Motor40::EstadoAutorizacao& a, const ConfiguracaoMotor& c);

/// The send log of one send: opened empty, one line per write.
class LogEnvio {
public:
    explicit LogEnvio(const std::filesystem::path& caminho);
    void linha(const std::string& texto);
    const std::filesystem::path& caminho() const { return m_caminho; }

private:
    std::filesystem::path m_caminho;
    std::ofstream m_out;
};

} // namespace motor
} // namespace kestrova
