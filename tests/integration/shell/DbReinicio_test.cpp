// The ERP's restart request against the real family: the supervisor and the invoice role as processes
// started under their executable names. The request ends both, empties the exchange folders and starts
// both again, each with the command line it had.
#include <gtest/gtest.h>

#include <csignal>

#include "exchange/ArquivosTroca.h"
#include "fluxo/AmbienteServico.h"
#include "platform/Processos.h"
#include "shell/ProcessosTeste.h"

namespace kestrova::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DbReinicio : public AmbienteServico {
protected:
    platform::Tempos temposDoServico() const override {
        auto t = AmbienteServico::temposDoServico();
        t.LimiteRestartParada = 30s; // each program ends its tick before the family starts again
        return t;
    }
    void TearDown() override {
        for (const char* n : {"kestrova-principal", "kestrova-nota"})
            platform::EncerraProcesso(n, 10s);
        for (pid_t pid : m_filhos) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        AmbienteServico::TearDown();
    }
    std::vector<pid_t> m_filhos;
};

void grava(const fs::path& p, const std::string& texto) {
    std::ofstream(p, std::ios::binary) << texto;
}

TEST_F(DbReinicio, RestartRequestEndsTheFamilyEmptiesTheExchangeFoldersAndStartsItAgain) {
    const fs::path binario = fs::path(KESTROVA_BIN_DIR) / "src" / "service" / "kestrova";
    TravaDeArquivo trava(kTravaFamilia);
    // An exchange folder whose name needs quoting in the script.
    const fs::path bin = m_inst->pasta().path() / "bin";
    fs::create_directories(bin);
    for (const char* n : {"kestrova-principal", "kestrova-nota"})
        fs::create_symlink(fs::absolute(binario), bin / n);
    const fs::path home = m_inst->home();
    const fs::path log = home / "log" / "kestrova.log";
    const int inicios = conta(log, "iniciado; papel");

    const pid_t principal = inicia(bin / "kestrova-principal", home);
    const pid_t nota = inicia(bin / "kestrova-nota", home);
    ASSERT_GT(principal, 0);
    ASSERT_GT(nota, 0);
    m_filhos = {principal, nota};
    auto limite = std::chrono::steady_clock::now() + 60s;
    while (conta(log, "iniciado; papel") < inicios + 2 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(conta(log, "iniciado; papel"), inicios + 2) << vistos();

    // Waiting files that neither role takes, and an old answer nobody collected.
    const fs::path fil = FilhoSemCaixa(m_com, "-fil"), resp = FilhoSemCaixa(m_com, "-Resp");
    fs::create_directories(fil);
    fs::create_directories(resp);
    grava(fil / ("Danfe001000000123#" + kCnpjFluxo + ".txt"), "esperando");
    grava(resp / "velha.txt", "resposta antiga");
    grava(fil / ("Restart#" + kCnpjFluxo + ".txt"), "");

    for (pid_t pid : {principal, nota}) {
        EXPECT_TRUE(espera(pid, 60s).has_value()) << "pid " << pid << " still runs\n" << vistos();
        std::erase(m_filhos, pid);
    }
    limite = std::chrono::steady_clock::now() + 60s;
    while ((platform::ContaProcessos("kestrova-principal") < 1 || platform::ContaProcessos("kestrova-nota") < 1 ||
            conta(log, "iniciado; papel") < inicios + 4) &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(platform::ContaProcessos("kestrova-principal"), 1) << le(home / "log" / "restart.log");
    EXPECT_EQ(platform::ContaProcessos("kestrova-nota"), 1) << le(home / "log" / "restart.log");
    EXPECT_EQ(conta(log, "iniciado; papel"), inicios + 4);

    EXPECT_FALSE(fs::exists(fil / ("Danfe001000000123#" + kCnpjFluxo + ".txt")));
    EXPECT_FALSE(fs::exists(resp / "velha.txt"));
    EXPECT_FALSE(fs::exists(fil / ("Restart#" + kCnpjFluxo + ".txt")));
    // Archived, so the family started again does not find it in req and restart once more.
    EXPECT_EQ(arquivos("Restart#" + kCnpjFluxo + ".txt").size(), 1u) << vistos();
    EXPECT_TRUE(fs::exists(home / "Restart.sh"));
    EXPECT_EQ(conta(log, "reinício pedido"), 1);
}

} // namespace
} // namespace kestrova::teste
