// The family of programs as real processes: links named after the roles to the kestrova binary, all on
// one installation. Ending one ends its siblings by executable name, never itself nor another
// instance of its own name.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "data/InstalacaoTeste.h"
#include "shell/ProcessosTeste.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kestrova::teste;

class DbPapeisProcessos : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : m_filhos) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t filho(pid_t pid) {
        if (pid > 0) m_filhos.push_back(pid);
        return pid;
    }
    void esquece(pid_t pid) { std::erase(m_filhos, pid); }
    std::vector<pid_t> m_filhos;
};

TEST_F(DbPapeisProcessos, EndingOneRoleEndsItsSiblingsAndNeverItsOwnName) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    const fs::path binario = fs::path(KESTROVA_BIN_DIR) / "src" / "service" / "kestrova";
    if (!fs::exists(binario)) GTEST_SKIP() << "no kestrova binary at " << binario;
    TravaDeArquivo trava(kTravaFamilia);

    kestrova::test::InstalacaoTeste inst(target);
    const fs::path bin = inst.pasta().path() / "bin";
    fs::create_directories(bin);
    const char* nomes[] = {"kestrova-principal", "kestrova-nota", "kestrova-danfe", "kestrova-email",
                           "kestrova-nfce"};
    for (const char* n : nomes)
        fs::create_symlink(fs::absolute(binario), bin / n);

    std::map<std::string, pid_t> pids;
    for (const char* n : nomes)
        pids[n] = filho(inicia(bin / n, inst.home()));
    const pid_t segundaNota = filho(inicia(bin / "kestrova-nota", inst.home()));
    for (auto& [n, pid] : pids)
        ASSERT_GT(pid, 0) << n;
    ASSERT_GT(segundaNota, 0);

    const fs::path log = inst.home() / "log" / "kestrova.log";
    auto limite = std::chrono::steady_clock::now() + 60s;
    while (conta(log, "iniciado; papel") < 6 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(conta(log, "iniciado; papel"), 6) << "the six programs did not start";

    const pid_t nota = pids["kestrova-nota"];
    ASSERT_EQ(::kill(nota, SIGTERM), 0);
    auto status = espera(nota, 30s);
    ASSERT_TRUE(status.has_value()) << "kestrova-nota did not end";
    esquece(nota);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    for (const char* n : {"kestrova-principal", "kestrova-danfe", "kestrova-email", "kestrova-nfce"}) {
        auto s = espera(pids[n], 10s);
        EXPECT_TRUE(s.has_value()) << n << " still runs";
        if (s) esquece(pids[n]);
    }
    // The other program of the same name keeps running.
    EXPECT_FALSE(espera(segundaNota, 1s).has_value());
    // The siblings ended as asked by a sibling and did not end the family again.
    EXPECT_EQ(conta(log, "encerrando a pedido de um programa irmão"), 4);
    EXPECT_EQ(conta(log, "encerrando: os programas irmãos são encerrados"), 1);

    ::kill(segundaNota, SIGTERM);
    EXPECT_TRUE(espera(segundaNota, 30s).has_value());
    esquece(segundaNota);
}

} // namespace
