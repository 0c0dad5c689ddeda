/*
 * Parses the start-up arguments of either program into a LeituraInicio: an action, the options,
 * and the texts to print. The caller either runs with opcoes or calls encerra, which prints saida
 * and erro and gives the exit status. The two ProgramaInicio constants differ in name, usage text,
 * and how detailed their error messages are.
 */
#include "shell/OpcoesInicio.h"

#include "util/Versao.h"

namespace kestrova {

// explicaErros is true here, so errors say whether a value is missing or the option is unknown,
// and list the valid roles.
const ProgramaInicio kProgramaServico{
    "kestrova",
    "usage: kestrova [run] [--home DIR] [--role PAPEL]\n"
    "       kestrova --help | --version\n\n"
    "Runs the issuer without a display: the polling cycle reads the Notas_txt queue and the request\n"
    "files of every enabled company until SIGTERM or SIGINT, which end it after the tick in progress.\n"
    "  --home DIR     installation folder (default $KESTROVA_HOME, then the program's folder)\n"
    "  --role PAPEL   principal, nota, danfe, email or nfce (default: from the name the program was\n"
    "                 started under, kestrova-principal, kestrova-nota, ...; otherwise nota)\n"
    "Log: DIR/log/kestrova.log and stderr (the journal, under systemd).\n"
    "As a service, kestrova@<escaped DIR>.service runs kestrova run --home DIR --role nota as user\n"
    "kestrova: systemctl enable --now \"$(systemd-escape --path --template kestrova@.service DIR)\"\n",
    true};

// explicaErros is false, so every bad argument gets the same generic message.
const ProgramaInicio kProgramaJanela{
    "kestrova-gui",
    "usage: kestrova-gui [--home DIR] [--role PAPEL]\n"
    "       kestrova-gui --help | --version\n\n"
    "The issuer with its window: starts hidden, as an icon in the notification area (or with the\n"
    "window shown where there is none). --home and --role as for kestrova.\n",
    false};

int LeituraInicio::encerra(std::ostream& out, std::ostream& err) const {
    out << saida;
    err << erro;
    // Only UsoErrado yields 2; Ajuda and Versao yield 0.
    return acao == Acao::UsoErrado ? 2 : 0;
}

LeituraInicio LeOpcoesInicio(const ProgramaInicio& programa, std::string_view argv0,
                             const std::vector<std::string>& args) {
    using Acao = LeituraInicio::Acao;
    const std::string nome(programa.nome);
    LeituraInicio r;
    std::optional<std::string> papelTexto;
    // Arguments are read left to right, and help or version returns at once. So `--home X --help`
    // prints the help, while `--bogus --help` stops at --bogus as a usage error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.acao = Acao::Ajuda;
            r.saida = std::string(programa.uso);
            return r;
        }
        if (a == "--version") {
            r.acao = Acao::Versao;
            r.saida = nome + " " + versaoPrograma() + "\n";
            return r;
        }
        // A value option takes the next argument as it stands, even when it starts with "--":
        // `--home --help` sets home to "--help". A --home or --role with nothing after it falls
        // through to the error.
        const bool comValor = a == "--home" || a == "--role";
        if (comValor && i + 1 < args.size()) {
            (a == "--home" ? r.opcoes.home : papelTexto) = args[++i];
            continue;
        }
        r.acao = Acao::UsoErrado;
        // For a trailing `--role`, the service says "falta o valor de --role"; the desktop program
        // gives its generic text.
        if (programa.explicaErros)
            r.erro = nome + ": " + (comValor ? "falta o valor de " : "opção desconhecida: ") + a + "\n";
        else
            r.erro = nome + ": opção desconhecida ou sem valor: " + a + "\n";
        r.erro += programa.uso;
        return r;
    }

    // The role from argv0 is only the default, and a later --role replaces it (the last one wins).
    // The role is checked only after every argument is read, so an unknown option is reported
    // before an unknown role.
    r.opcoes.papel = papelPorExecutavel(argv0);
    if (papelTexto) {
        const auto p = papelPorNome(*papelTexto);
        // An unknown role is a usage error, but unlike the option errors the usage text is not
        // appended.
        if (!p) {
            r.acao = Acao::UsoErrado;
            r.erro = nome + ": papel desconhecido: " + *papelTexto +
                     (programa.explicaErros ? " (use principal, nota, danfe, email ou nfce)" : "") + "\n";
            return r;
        }
        r.opcoes.papel = *p;
    }
    return r;
}

} // namespace kestrova
