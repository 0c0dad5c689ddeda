#pragma once
// The way into the manual test panel from the main window: the password of the day, then the company
// selected in the grid prepared on the maintenance session's engine (folders of model 65 for today and
// the engine configuration), never on the polling cycle's.
#include <string>

namespace kestrova {

namespace platform {
struct Installation;
}
class SessaoManutencao;
struct DataHora;

/// The input box's prompt: "Informe a senha do dia: " + the day as DD/MM/AA.
std::string PerguntaSenhaDoDia(const DataHora& hoje);
/// The answer equals the code of the day (exact, case-sensitive). An installation without a configured
/// code opens the panel to nobody, whatever is typed (an empty answer included).
bool SenhaDoDiaConfere(const platform::Installation& inst, const std::string& resposta, const DataHora& hoje);
/// Connects the session's NF-e database, makes the company current, prepares its folders for model 65
/// and today, and loads its engine configuration (LerConfiguracao). Throws with a message a person can
/// act on (company not enabled, database unreachable).
void PreparaPainelTestes(SessaoManutencao& sessao, const std::string& cnpj);

} // namespace kestrova
