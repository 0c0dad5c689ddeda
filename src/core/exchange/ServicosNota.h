#pragma once
// What the invoice reader needs from the rest of the program: the NF-e database module, the fiscal
// engine's operations and the clock. Whoever assembles the program fills it in before the reader is
// registered; a missing engine operation is answered to the ERP as an error of the system. The engine's
// operations return typed results; none of them is expected to throw.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/ResultadoNota.h"

namespace kestrova {

class TdtmNFE_grd;

/// The certificate the engine has loaded for the company.
struct CertificadoEmissor {
    std::chrono::year_month_day vencimento;
    bool a1 = true; // false: a token or card (A3)
};

/// The folders of a company for one model and month: the model base folder ("NFE", "NFC-E") and the
/// month folder under it, with the year and month names that make its path.
struct PastasEmpresa {
    std::filesystem::path baseModelo;
    std::filesystem::path mes;
    std::string nomeAno; // "ano2024"
    std::string nomeMes; // "Março"
};

struct MotorNota {
    /// Configures the engine for a company (key, communication folder, the company's folders).
    std::function<void(const std::string& cnpj, const std::string& pastaComunicacao, const PastasEmpresa& pastas)>
        LerConfiguracao;
    /// Builds the staged note of that number and signs it.
    std::function<ResultadoNota(const std::string& cnpj, long long numero, int serie, int modelo)> GerarEAssinar;
    /// Sends the note signed last.
    std::function<ResultadoNota(const std::string& chave, int modelo)> Enviar;
    /// NFC-e: builds and signs (off line when the company works so, when SEFAZ cannot be reached and
    /// `podeContingencia`, or always with `forcaContingencia`).
    std::function<ResultadoNota(const std::string& cnpj, long long numero, int serie, bool podeContingencia,
                                bool forcaContingencia)>
        GerarEAssinarNFCe;
    /// NFC-e: sends the note signed last (off line: stores it and answers it as issued in contingency).
    std::function<ResultadoNota(const std::string& chave)> EnviarNFCe;
    /// NFC-e: query by key with the consultation text when authorized.
    std::function<ResultadoNota(const std::string& chave)> ConsultarNFCe;
    /// NFC-e: the later transmission of a stored note (service status first).
    std::function<ResultadoNota(const std::string& chave)> TransmitirNFCe;
    /// Query by access key.
    std::function<ResultadoNota(const std::string& chave)> Consultar;
    /// Stores the authorized XML with its protocol for the key.
    std::function<ResultadoNota(const std::string& chave)> GravarComProtocolo;
    /// The engine's dispatcher for the service requests ("IMPRIMIR", "ENVIAR_EMAIL", "IMPRIMIR_CARTA"...):
    /// command, argument text, number, series, model; the result text.
    std::function<std::string(const std::string& comando, const std::string& argumento, long long numero,
                              int serie, int modelo)>
        Processar;
    /// Sets the engine's document model (55 or 65) for the voiding and the manifestation.
    std::function<void(int modelo)> AjustaModelo;
    /// The engine's environment selector is on homologation.
    std::function<bool()> EmHomologacao;
    /// The loaded certificate; nullopt when none is loaded.
    std::function<std::optional<CertificadoEmissor>()> Certificado;
    /// Report of the certificate to the update server (masked CNPJ, "A1"/"A3", expiry AAAA-MM-DD). Unset:
    /// the update database of the installation's settings.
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
