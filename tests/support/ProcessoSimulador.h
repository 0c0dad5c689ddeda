#pragma once
// sefaz-sim as a child process, shared by the integration tests and the benchmarks (no test framework
// here): started with its standard output on a pipe, ready once it has printed the line with the
// loopback port it listens on, stopped with SIGTERM.
#include <chrono>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova::teste {

/// Stops the child (SIGTERM) and waits for it; returns its exit code, -1 when none or killed.
inline int paraSimulador(pid_t& pid) {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// In a forked child: becomes the program `argumentos` names (the first is the executable's path), or
/// ends with 127 when it cannot.
[[noreturn]] inline void trocaPorPrograma(std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    for (auto& a : argumentos)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

/// Starts `argumentos` (the first is the executable) and waits up to 30 s for "ouvindo em ...:PORT";
/// returns the port with the child in `pid`. Throws, with the child stopped, when no such line came.
inline int iniciaSimulador(std::vector<std::string> argumentos, pid_t& pid) {
    int saida[2];
    if (::pipe(saida) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
        ::dup2(saida[1], STDOUT_FILENO);
        ::close(saida[0]);
        ::close(saida[1]);
        trocaPorPrograma(argumentos);
    }
    ::close(saida[1]);
    std::string texto;
    const auto pronto = [&] {
        const auto i = texto.find("ouvindo em");
        return i != std::string::npos && texto.find('\n', i) != std::string::npos;
    };
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limite && !pronto()) {
        pollfd p{saida[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char b[512];
        const ssize_t n = ::read(saida[0], b, sizeof b);
        if (n <= 0) break;
        texto.append(b, static_cast<std::size_t>(n));
    }
    ::close(saida[0]);
    if (!pronto()) {
        paraSimulador(pid);
        throw std::runtime_error("sefaz-sim não começou (" + argumentos.front() + "): " + texto);
    }
    const auto fimLinha = texto.find('\n', texto.find("ouvindo em"));
    const auto doisPontos = texto.rfind(':', fimLinha);
    return std::stoi(texto.substr(doisPontos + 1, fimLinha - doisPontos - 1));
}

} // namespace kestrova::teste
