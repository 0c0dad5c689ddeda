#pragma once
// When the supervisor looks for an update of the program: at most once every 900 seconds, only while
// the installation allows it (CONFIG_GERAL "ATUALIZA_WEB" / "000000" / "PODE_ATUALIZAR_WEB" = "SIM"),
// for the first company of the company grid.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class TdtmNFE_grd;
struct EmpresaGrade;

class GatilhoAtualizacaoWeb {
public:
    using Relogio = std::function<std::chrono::system_clock::time_point()>;
    /// The update check and the error-code refresh for the company's CNPJ (digits).
    using Verificacao = std::function<void(const std::string& cnpj)>;

    static constexpr std::chrono::seconds kIntervalo{900};

    GatilhoAtualizacaoWeb(TdtmNFE_grd& nfe, Relogio relogio, Verificacao verificacao);

    /// Atualizacao_web: true when the check ran.
    bool operator()(const std::vector<EmpresaGrade>& grade);

private:
    TdtmNFE_grd& m_nfe;
    Relogio m_relogio;
    Verificacao m_verificacao;
    // Before the first check, the time since midnight counts.
    std::optional<std::chrono::system_clock::time_point> m_ultima;
};

} // namespace kestrova
