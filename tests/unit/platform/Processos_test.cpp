#include "platform/Processos.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LimiteCore.h"

extern char** environ;

using namespace kestrova::platform;
namespace fs = std::filesystem;

namespace {

// When the self-exclusion test starts this binary under a role name, it ends its siblings and tells by
// its exit code that it is still alive (0) and that it ended at least one (3 otherwise).
[[maybe_unused]] const int kAutoTeste = [] {
    if (const char* nome = std::getenv("KESTROVA_TESTE_ENCERRA")) std::_Exit(EncerraProcesso(nome) ? 0 : 3);
    return 0;
}();

class Processos : public ::testing::Test {
protected:
    void SetUp() override {
        std::string modelo = (fs::temp_directory_path() / "kestrova-proc-XXXXXX").string();
        m_dir = ::mkdtemp(modelo.data());
        m_nome = "KTEST_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        for (pid_t p : m_filhos) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A link named like a role executable, pointing at a real program.
    fs::path papel(const fs::path& alvo, const std::string& subpasta = "") {
        fs::path pasta = m_dir / subpasta;
        fs::create_directories(pasta);
        fs::path link = pasta / m_nome;
        fs::create_symlink(alvo, link);
        return link;
    }

    // Waits until the process runs under `nomeFinal` (argv[0] by default).
    pid_t inicia(const fs::path& programa, std::vector<std::string> args, const fs::path& cwd = {},
                 const std::vector<std::string>& env = {}, std::string nomeFinal = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> ambiente = env;
        for (char** e = environ; *e; ++e)
            ambiente.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : ambiente)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        int r = posix_spawn(&pid, programa.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(r, 0) << programa;
        if (r == 0) {
            m_filhos.push_back(pid);
            aguardaArgumentos(pid, nomeFinal.empty() ? args[0] : nomeFinal);
        }
        return pid;
    }

    // posix_spawn may return while the kernel is still setting up the new program: the command line
    // is then empty or still the parent's. A real sibling has long been running when it is looked for.
    static void aguardaArgumentos(pid_t pid, const std::string& argv0) {
        for (int i = 0; i < 400; ++i) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            std::string lido;
            std::getline(in, lido, '\0');
            if (lido == argv0) return;
            ::usleep(5000);
        }
    }

    // Reaps a child; returns its wait status.
    int espera(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(m_filhos, pid);
        return status;
    }

    fs::path m_dir;
    std::string m_nome;
    std::vector<pid_t> m_filhos;
};

std::string minusculas(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST_F(Processos, CountsAndEndsByTheNameStartedUnder) {
    auto link = papel("/bin/sleep");
    pid_t a = inicia(link, {link.string(), "30"});
    pid_t b = inicia(link, {link.string(), "30"});
    EXPECT_EQ(ContaProcessos(m_nome), 2);
    EXPECT_EQ(ContaProcessos("  " + minusculas(m_nome) + " "), 2);
    EXPECT_EQ(ContaProcessos("sleep-" + m_nome), 0);

    EXPECT_TRUE(EncerraProcesso(" " + minusculas(m_nome)));
    for (pid_t p : {a, b}) {
        int st = espera(p);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    }
    EXPECT_EQ(ContaProcessos(m_nome), 0);
    EXPECT_FALSE(EncerraProcesso(m_nome)); // nothing left to end
}

TEST_F(Processos, AFullPathEndsOnlyThatExecutable) {
    auto link = papel("/bin/sleep", "a");
    auto outro = papel("/bin/sleep", "b"); // same name, another folder
    pid_t absoluto = inicia(link, {link.string(), "30"});
    pid_t relativo = inicia(link, {"./" + m_nome, "30"}, link.parent_path());
    pid_t vizinho = inicia(outro, {outro.string(), "30"});
    EXPECT_EQ(ContaProcessos(m_nome), 3);

    EXPECT_TRUE(EncerraProcesso((m_dir / "x" / ".." / "a" / m_nome).string()));
    espera(absoluto);
    espera(relativo);
    EXPECT_EQ(ContaProcessos(m_nome), 1);
    EXPECT_EQ(::kill(vizinho, 0), 0);
}

TEST_F(Processos, TheCallerEndsItsSiblingsAndSurvives) {
    fs::path binario = fs::read_symlink("/proc/self/exe");
    auto eu = papel(binario, "eu");
    auto irmao = papel("/bin/sleep", "irmao");
    pid_t s = inicia(irmao, {irmao.string(), "30"});
    pid_t chamador = inicia(eu, {eu.string()}, {}, {"KESTROVA_TESTE_ENCERRA=" + m_nome});
    int st = espera(chamador);
    ASSERT_TRUE(WIFEXITED(st)) << "the caller was ended";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    st = espera(s);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
}

TEST_F(Processos, AProcessThatIgnoresTermIsKilled) {
    // An ignored signal stays ignored across exec.
    auto link = papel("/bin/sleep");
    pid_t p =
        inicia("/bin/sh", {"sh", "-c", "trap '' TERM; exec \"$0\" 30", link.string()}, {}, {}, link.string());
    EXPECT_EQ(ContaProcessos(m_nome), 1);
    EXPECT_TRUE(EncerraProcesso(m_nome, std::chrono::milliseconds(200)));
    int st = espera(p);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

// In a child of its own, so that the test binary keeps its settings.
TEST(ProtegeMemoria, NoCoreFileAndNotDumpable) {
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        kestrova::teste::AbreLimiteCore();
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        if (!ProtegeMemoriaDoProcesso()) ::_exit(2);
        rlimit r{};
        ::getrlimit(RLIMIT_CORE, &r);
        if (r.rlim_cur != 0 || r.rlim_max != 0) ::_exit(3);
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 4);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "2: refused, 3: core limit kept, 4: still dumpable";
}
