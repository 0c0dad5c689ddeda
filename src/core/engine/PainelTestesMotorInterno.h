#pragma once
// Shared by the test panel's source files (PainelTestesMotor*.cpp): what the panel keeps between
// operations and the small helpers of its answers. Not for use outside the engine.
#include <optional>
#include <string>

#include "engine/AutorizacaoInterno.h"
#include "engine/PainelTestesMotor.h"
#include "infra/log/Log.h"

namespace kestrova {

struct PainelTestesMotor::Estado {
    /// Certificate, SEFAZ connection and validator of the panel: the engine's own are left to its flows.
    TFrmNfe_Nfce_Motor40::EstadoAutorizacao aut;
    /// The second component ("Button6"), set up from the copied configuration.
    TFrmNfe_Nfce_Motor40::EstadoAutorizacao aut2;
};

/// Every operation's guard: what it throws becomes "Erro: " + the reason, shown and logged.
template <class F> inline RespostaPainel PainelTestesMotor::protegido(const char* operacao, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        m_log.error("PainelTestes", std::string(operacao) + ": " + e.what());
        RespostaPainel r;
        r.mensagem = std::string("Erro: ") + e.what();
        r.log.push_back(std::string(operacao) + " - Erro: " + e.what());
        return r;
    }
}

namespace painel {

/// A number of 1 to `digitos` digits (blanks around it ignored), nullopt otherwise.
std::optional<long long> Numero(const std::string& texto, std::size_t digitos);
/// "rotulo" + valor + "\n" for each pair: the data view's labelled lines.
std::string Linha(const char* rotulo, const std::string& valor);
std::string LeArquivoPainel(const std::filesystem::path& arquivo);
/// The company's configuration for a model, with the component's processed-file saving off: the panel
/// writes no event or voiding file into the month folders.
ConfiguracaoMotor ConfiguracaoPainel(const ConfiguracaoMotor& base, int modelo);
/// The note as text: one "path|value" line per field and attribute, in document order.
std::string TextoDaNota(const std::string& xml);
/// Now, in local time with its offset.
nfe::DataHora Agora();

} // namespace painel
} // namespace kestrova
