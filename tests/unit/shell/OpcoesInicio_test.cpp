/*
 * Tests LeOpcoesInicio for the service program kProgramaServico and the desktop program
 * kProgramaJanela. Each call returns an action and the options read so far. encerra then writes
 * what that action prints to the given out and err streams and returns the exit status. Both
 * programs share the options --home, --role, --help/-h and --version but word their errors
 * differently.
 */
#include "shell/OpcoesInicio.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/Versao.h"

using namespace kestrova;
using Acao = LeituraInicio::Acao;

namespace {

// A usage error is expected as the message followed by the program's own usage text.
std::string comUso(const std::string& mensagem, const ProgramaInicio& p) {
    return mensagem + std::string(p.uso);
}

} // namespace

// What each program answers to its arguments: what it runs with, or what it prints and its exit status.
TEST(OpcoesInicio, BothProgramsReadTheSameOptionsWithTheirOwnTexts) {
    const auto& svc = kProgramaServico;
    const auto& gui = kProgramaJanela;
    // Both programs print the same version string after their own name.
    const std::string versao = versaoPrograma();
    // Notable cases: with no --role the role comes from argv0, and --role accepts executable names
    // in any case. The last --home wins, and --help stops reading before a later bad option. The
    // desktop joins unknown and valueless options into one message. An unknown role gets no usage
    // text, and only the service lists the valid roles.
    struct Caso {
        const char* nome;
        const ProgramaInicio* programa;
        const char* argv0;
        std::vector<std::string> args;
        Acao acao;
        std::optional<std::string> home;
        Papel papel;
        std::string saida;
        std::string erro;
    } casos[] = {
        // clang-format off
        {"nothing: the role from the program name", &svc, "/usr/bin/kestrova-danfe", {}, Acao::Executar,
         std::nullopt, Papel::Danfe, "", ""},
        {"home and role", &svc, "kestrova", {"--home", "/srv/k", "--role", "email"}, Acao::Executar, "/srv/k",
         Papel::Email, "", ""},
        {"role by executable name, any order", &gui, "kestrova-gui", {"--role", "KESTROVA-NFCE", "--home", "d"},
         Acao::Executar, "d", Papel::Nfce, "", ""},
        {"the last --home wins", &gui, "kestrova-gui", {"--home", "a", "--home", "b"}, Acao::Executar, "b",
         Papel::Nota, "", ""},
        {"help wins over a wrong option after it", &svc, "kestrova", {"--help", "--nada"}, Acao::Ajuda,
         std::nullopt, Papel::Nota, std::string(svc.uso), ""},
        {"-h", &gui, "kestrova-gui", {"-h"}, Acao::Ajuda, std::nullopt, Papel::Nota, std::string(gui.uso), ""},
        {"version of the service", &svc, "kestrova", {"--home", "x", "--version"}, Acao::Versao, "x",
         Papel::Nota, "kestrova " + versao + "\n", ""},
        {"version of the desktop", &gui, "kestrova-gui", {"--version"}, Acao::Versao, std::nullopt,
         Papel::Nota, "kestrova-gui " + versao + "\n", ""},
        {"service: unknown option", &svc, "kestrova", {"--verbose"}, Acao::UsoErrado, std::nullopt,
         Papel::Nota, "", comUso("kestrova: opção desconhecida: --verbose\n", svc)},
        {"service: option without its value", &svc, "kestrova", {"--home", "h", "--role"}, Acao::UsoErrado,
         "h", Papel::Nota, "", comUso("kestrova: falta o valor de --role\n", svc)},
        {"desktop: unknown option", &gui, "kestrova-gui", {"run"}, Acao::UsoErrado, std::nullopt,
         Papel::Nota, "", comUso("kestrova-gui: opção desconhecida ou sem valor: run\n", gui)},
        {"desktop: option without its value", &gui, "kestrova-gui", {"--home"}, Acao::UsoErrado,
         std::nullopt, Papel::Nota, "", comUso("kestrova-gui: opção desconhecida ou sem valor: --home\n", gui)},
        {"service: unknown role", &svc, "kestrova", {"--role", "supervisor"}, Acao::UsoErrado, std::nullopt,
         Papel::Nota, "", "kestrova: papel desconhecido: supervisor (use principal, nota, danfe, email ou nfce)\n"},
        {"desktop: unknown role", &gui, "kestrova-gui", {"--role", "supervisor"}, Acao::UsoErrado, std::nullopt,
         Papel::Nota, "", "kestrova-gui: papel desconhecido: supervisor\n"},
        // clang-format on
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The options are returned even on error, so "h" survives a missing --role value.
        const auto r = LeOpcoesInicio(*c.programa, c.argv0, c.args);
        EXPECT_EQ(r.acao, c.acao);
        EXPECT_EQ(r.opcoes.home, c.home);
        // The role is compared only for Executar.
        if (c.acao == Acao::Executar) {
            EXPECT_EQ(r.opcoes.papel, c.papel);
        }
        std::ostringstream out, err;
        // encerra returns 2 for UsoErrado and 0 otherwise, including Executar, where both streams
        // stay empty.
        EXPECT_EQ(r.encerra(out, err), c.acao == Acao::UsoErrado ? 2 : 0);
        EXPECT_EQ(out.str(), c.saida);
        EXPECT_EQ(err.str(), c.erro);
    }
}
