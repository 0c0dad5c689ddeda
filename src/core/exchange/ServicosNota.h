#pragma once
// What the invoice reader needs from the rest of the program: the NF-e database module, the fiscal
// engine's operations and the clock. Whoever assembles the program fills it in before the reader is
// registered; a missing engine operation is answered to the ERP as an error of the system.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

class TdtmNFE_grd;

/// The certificate the engine has loaded for the company.
struct CertificadoEmissor {
    std::chrono::year_month_day vencimento;
    bool a1 = true; // false: a token or card (A3)
};

struct MotorNota {
    /// Configures the engine for a company (key, communication folder, model base folder, month folder).
    std::function<void(const std::string& cnpj, const std::string& pastaComunicacao,
                       const std::filesystem::path& pastaBaseModelo, const std::filesystem::path& pastaMes)>
        LerConfiguracao;
    /// The engine dispatcher: "GERAR_ASSINAR" (argument: the emitter's CNPJ) and "ENVIAR" (argument: the
    /// access key); answers the "^"-separated result text.
    std::function<std::string(const std::string& comando, const std::string& argumento, long long numero,
                              int serie, int modelo)>
        Processar_NFE;
    /// Query by access key: "cStat^xMotivo^recibo^chave^0^nProt^data^cUF^". May throw.
    std::function<std::string(const std::string& chave)> Consultar_chaveNFE;
    /// Stores the authorized XML with its protocol for the key.
    std::function<std::string(const std::string& chave)> Criar_Xml_com_protocolo;
    /// The engine's environment selector is on homologation.
    std::function<bool()> EmHomologacao;
    /// The loaded certificate; nullopt when none is loaded.
    std::function<std::optional<CertificadoEmissor>()> Certificado;
    /// Report of the certificate to the update server (masked CNPJ, "A1"/"A3", expiry AAAA-MM-DD).
    std::function<void(const std::string& cnpj, const std::string& tipo, const std::string& vencimento)>
        atualiza_vence_certificado;
};

struct ServicosNota {
    TdtmNFE_grd* dtmNFE = nullptr;
    MotorNota motor;
    /// Now; the system clock when unset.
    std::function<std::chrono::system_clock::time_point()> Relogio;
};

} // namespace kestrova
