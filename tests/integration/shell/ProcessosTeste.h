#pragma once
// Programs of the family as real processes in a test: links named after the roles to the kestrova
// binary, started with --home, waited for, and the lines of their log counted.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infra/Handles.h"

extern char** environ;

namespace kestrova::teste {

// Processes are found by name machine-wide: the tests that start the family take turns.
class TravaDeArquivo {
public:
    explicit TravaDeArquivo(const char* caminho) : m_fd(::open(caminho, O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (m_fd.valid()) ::flock(m_fd.get(), LOCK_EX);
    }

private:
    UniqueFd m_fd; // closing it releases the lock
};

inline constexpr const char* kTravaFamilia = "/tmp/kestrova-papeis-test.lock";

inline pid_t inicia(const std::filesystem::path& link, const std::filesystem::path& home) {
    std::string a0 = link.string(), h = "--home", hv = home.string();
    char* argv[] = {a0.data(), h.data(), hv.data(), nullptr};
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // The programs log to stderr as well; the log file is what the test reads.
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int r = posix_spawn(&pid, a0.c_str(), &acoes, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&acoes);
    return r == 0 ? pid : -1;
}

/// Exit status when the child ended within the time, nullopt while it runs.
inline std::optional<int> espera(pid_t pid, std::chrono::milliseconds limite) {
    auto fim = std::chrono::steady_clock::now() + limite;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < fim);
    return std::nullopt;
}

inline int conta(const std::filesystem::path& arquivo, const std::string& trecho) {
    std::ifstream in(arquivo);
    int n = 0;
    for (std::string linha; std::getline(in, linha);)
        if (linha.find(trecho) != std::string::npos) ++n;
    return n;
}

} // namespace kestrova::teste
