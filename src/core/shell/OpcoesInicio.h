#pragma once
// The start-up options of the issuer, read in one place for its two programs: the headless service
// (`kestrova [run] [--home DIR] [--role PAPEL]`) and the desktop program (`kestrova-gui`). Each
// program keeps its own help text and the wording of its messages, as its users and scripts know them.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Papeis.h"

namespace kestrova {

struct ProgramaInicio {
    std::string_view nome; // in front of every message, and in --version
    std::string_view uso;  // the --help text
    /// The service's messages say which option lacks its value and which roles there are; the desktop
    /// program's name the argument only.
    bool explicaErros = false;
};

/// `kestrova run` (and `kestrova` with no command).
extern const ProgramaInicio kProgramaServico;
/// `kestrova-gui`.
extern const ProgramaInicio kProgramaJanela;

struct OpcoesInicio {
    std::optional<std::string> home; // --home; the installation folder is resolved from it later
    Papel papel = Papel::Nota;       // --role, else from the name the program was started under
};

struct LeituraInicio {
    enum class Acao { Executar, Ajuda, Versao, UsoErrado };
    Acao acao = Acao::Executar;
    OpcoesInicio opcoes; // meaningful for Executar
    std::string saida;   // for stdout: the help or the version
    std::string erro;    // for stderr: what was wrong, and the usage when it helps

    /// Writes the texts and gives the exit status of a program that ends here: 0 after the help or the
    /// version, 2 on a wrong argument.
    int encerra(std::ostream& out, std::ostream& err) const;
};

/// Reads the arguments after the program name (after "run" for the service). --help and --version
/// win over anything after them; the first wrong argument ends the reading.
LeituraInicio LeOpcoesInicio(const ProgramaInicio& programa, std::string_view argv0,
                             const std::vector<std::string>& args);

} // namespace kestrova
