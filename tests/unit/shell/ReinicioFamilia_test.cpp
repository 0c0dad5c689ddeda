// The restart script run by a real shell: folder names and command lines that would be shell text if
// they were not quoted stay names; the waiting files go, the subfolders stay, the programs start again
// in their own folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "TempDir.h"
#include "shell/ReinicioFamilia.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(ReinicioFamilia, ScriptKeepsNamesLiteralEmptiesTheFoldersAndStartsTheProgramsAgain) {
    test::TempDir dir("kestrova-restart");
    // The root name holds quotes, $(…), backticks and ";". Any unquoted use in the script would
    // run touch and leave an INJETADO file behind.
    const fs::path raiz = dir.path() / "troca 'com' $(touch INJETADO) `touch INJETADO2`; x";
    // These folder names begin with "-", so the script must keep them from being taken as options.
    const fs::path fil = raiz / "-fil", resp = raiz / "-Resp";
    fs::create_directories(fil / "sub");
    fs::create_directories(resp);
    std::ofstream(fil / "Nota001000000001#1.txt") << "a";
    std::ofstream(fil / "sub" / "fica.txt") << "b";
    std::ofstream(resp / "Nota001000000001#1.txt") << "c";
    // The program folder holds quotes and "$HOME", which must stay literal when the script changes
    // into it.
    const fs::path pastaPrograma = dir.path() / "prog '$HOME'";
    fs::create_directories(pastaPrograma);

    ScriptReinicio s;
    // /bin/true exits 0 for every encerra call, so the stop steps pass and the script moves on.
    s.executavel = "/bin/true"; // stands for "kestrova familia encerra"
    s.nomes = {"kestrova-danfe", "kestrova-nota"};
    s.pastaEntrada = fil;
    s.pastaRespostas = resp;
    // Each restart entry is an argv list plus its start folder. The sh -c command appends its
    // working folder and $0 (the next argument) to iniciado.txt, which shows where it started and
    // how the argument arrived.
    s.reiniciar = {{{"/bin/sh", "-c", "pwd > iniciado.txt; echo \"$0\" >> iniciado.txt", "arg '$(touch INJETADO3)'"},
                    pastaPrograma}};
    s.log = dir.path() / "restart.log";
    const fs::path script = dir.path() / "Restart.sh";
    // Zeroed times make every pause in the script zero.
    std::ofstream(script) << TextoRestart(s, platform::Tempos::zerados());

    // The script runs under a real /bin/sh from the temporary folder and must exit 0.
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && /bin/sh Restart.sh").c_str()), 0);
    // The program was started in the background: wait for its file.
    for (int i = 0; i < 100 && !fs::exists(pastaPrograma / "iniciado.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The file appears before its second line is written, so a short extra wait lets both lines
    // land.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Top-level files of both waiting folders are deleted, while the file in the subfolder stays.
    EXPECT_FALSE(fs::exists(fil / "Nota001000000001#1.txt"));
    EXPECT_FALSE(fs::exists(resp / "Nota001000000001#1.txt"));
    EXPECT_TRUE(fs::exists(fil / "sub" / "fica.txt"));
    std::ifstream in(pastaPrograma / "iniciado.txt");
    std::string pasta, argumento;
    std::getline(in, pasta);
    std::getline(in, argumento);
    // The program ran in its own folder and received its argument unchanged.
    EXPECT_EQ(fs::path(pasta), pastaPrograma);
    EXPECT_EQ(argumento, "arg '$(touch INJETADO3)'");
    // None of the three touch commands ran, in either folder.
    for (const char* injetado : {"INJETADO", "INJETADO2", "INJETADO3"}) {
        EXPECT_FALSE(fs::exists(dir.path() / injetado)) << injetado;
        EXPECT_FALSE(fs::exists(pastaPrograma / injetado)) << injetado;
    }
}

// The expected order is one encerra per name in the given order, each followed by the pause
// between stops. Then come kill -TERM for each pid and the deletion of top-level files, and the
// pause before start comes last.
TEST(ReinicioFamilia, ScriptStopsInTheFamilysOrderWithThePausesBetween) {
    ScriptReinicio s;
    s.executavel = "/usr/bin/kestrova";
    s.nomes = {"kestrova-danfe", "kestrova-email", "kestrova-principal"};
    s.pids = {4242};
    platform::Tempos t;
    t.PausaRestartEntreParadas = std::chrono::milliseconds(1000);
    t.PausaRestartAntesInicio = std::chrono::milliseconds(4000);
    t.LimiteRestartParada = std::chrono::milliseconds(90000);
    const std::string texto = TextoRestart(s, t);
    // Milliseconds are written as seconds with three decimals: 1000 becomes "sleep 1.000". The
    // stop limit is passed as --espera in milliseconds.
    const auto danfe = texto.find("familia encerra --nome 'kestrova-danfe' --espera 90000\nsleep 1.000\n");
    const auto email = texto.find("--nome 'kestrova-email'");
    const auto principal = texto.find("--nome 'kestrova-principal'");
    const auto pid = texto.find("kill -TERM 4242");
    const auto apaga = texto.find("-maxdepth 1 -type f -delete");
    const auto pausa = texto.find("sleep 4.000");
    ASSERT_NE(danfe, std::string::npos) << texto;
    EXPECT_LT(danfe, email);
    EXPECT_LT(email, principal);
    EXPECT_LT(principal, pid);
    EXPECT_LT(pid, apaga);
    EXPECT_LT(apaga, pausa) << texto;
}

} // namespace
} // namespace kestrova
