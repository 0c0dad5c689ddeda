/*
 * Finds processes by scanning /proc, identifying each by its argv[0] and its exe link, then counts
 * or ends the ones matching a name or path. To end them, EncerraProcesso holds each match by a
 * pidfd, sends SIGTERM, and polls the pidfds until they exit or time runs out. It then sends
 * SIGKILL to the rest and waits one more second. ProtegeMemoriaDoProcesso acts only on the calling
 * process.
 */
#include "platform/Processos.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "infra/Handles.h"
#include "platform/Texto.h"

namespace kestrova::platform {
namespace fs = std::filesystem;
namespace {

// These cap how many pids are collected. Processes listed after the cap is reached are never
// examined.
constexpr std::size_t kLimiteConta = 1000;
constexpr std::size_t kLimiteEncerra = 1024;

// Strips spaces, tabs, CR and LF from both ends. All-blank text gives empty.
std::string apara(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::vector<pid_t> listaProcessos(std::size_t limite) {
    std::vector<pid_t> pids;
    Handle<DIR, ::closedir> dir(::opendir("/proc"));
    if (!dir) return pids;
    while (pids.size() < limite) {
        dirent* e = ::readdir(dir.get());
        if (!e) break;
        const char* n = e->d_name;
        // A quick first-character test skips names like "self" before the full all-digits check.
        if (*n < '1' || *n > '9') continue;
        bool numero = true;
        for (const char* c = n; *c; ++c)
            numero = numero && *c >= '0' && *c <= '9';
        if (numero) pids.push_back(static_cast<pid_t>(std::stol(n)));
    }
    return pids;
}

std::optional<fs::path> link(pid_t pid, const char* qual) {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/" + std::to_string(pid) + "/" + qual, ec);
    if (ec) return std::nullopt;
    // A binary replaced while running (an update) still names the process.
    std::string s = p.string();
    const std::string apagado = " (deleted)";
    // The strict '>' keeps a name that is nothing but the suffix.
    if (s.size() > apagado.size() && s.compare(s.size() - apagado.size(), apagado.size(), apagado) == 0)
        s.resize(s.size() - apagado.size());
    return fs::path(s);
}

std::string argv0(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string s;
    // cmdline holds NUL-separated arguments, so reading up to the first NUL gives argv[0]. A
    // process whose file cannot be read gives empty.
    std::getline(in, s, '\0');
    return s;
}

struct Identidade {
    std::string nome;                  // name started under
    std::vector<std::string> caminhos; // full paths that name the process
};

// Empty name: the process cannot be inspected (gone, a kernel thread, a zombie, not ours to read).
Identidade identifica(pid_t pid) {
    Identidade id;
    const std::string a0 = argv0(pid);
    const auto exe = link(pid, "exe");
    // An absolute argv[0] is taken as a path. A relative one containing '/' is resolved against
    // the process's own working directory. A bare name adds no path, leaving only the exe link.
    if (!a0.empty()) {
        id.nome = fs::path(a0).filename().string();
        if (a0.front() == '/') {
            id.caminhos.push_back(fs::path(a0).lexically_normal().string());
        } else if (a0.find('/') != std::string::npos) {
            if (auto cwd = link(pid, "cwd")) id.caminhos.push_back((*cwd / a0).lexically_normal().string());
        }
    } else if (exe) {
        id.nome = exe->filename().string();
    }
    if (exe) id.caminhos.push_back(exe->lexically_normal().string());
    id.nome = apara(id.nome);
    return id;
}

struct Alvo {
    std::string texto;
    bool caminho = false;
};

Alvo alvo(std::string_view nomeOuCaminho) {
    // Text holding a '/' is a path. It is made absolute against this process's working directory
    // and normalized, so "bin/../x" compares like the normalized paths in Identidade.
    Alvo a{apara(nomeOuCaminho), false};
    if (a.texto.find('/') != std::string::npos) {
        a.caminho = true;
        std::error_code ec;
        auto abs = fs::absolute(a.texto, ec);
        a.texto = (ec ? fs::path(a.texto) : abs).lexically_normal().string();
    }
    return a;
}

bool confere(const Alvo& a, const Identidade& id) {
    if (a.texto.empty() || id.nome.empty()) return false;
    // A name is compared only with the started-under name, and a path only with the collected
    // paths.
    if (!a.caminho) return MesmoTexto(id.nome, a.texto);
    for (const auto& c : id.caminhos)
        if (MesmoTexto(c, a.texto)) return true;
    return false;
}

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so the two system calls are made directly.
int abrePidfd(pid_t pid) {
    // The result is -1 when the call fails, which the caller catches with fd.get() < 0.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
bool sinaliza(int pidfd, int sinal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, sinal, nullptr, 0) == 0;
}

// Waits until every process still in `vivos` has ended or the time is up; moves the ended ones out.
int aguardaFim(std::vector<UniqueFd>& vivos, std::chrono::milliseconds espera) {
    int terminados = 0;
    const auto limite = std::chrono::steady_clock::now() + espera;
    while (!vivos.empty()) {
        std::vector<pollfd> pf;
        for (const auto& f : vivos)
            pf.push_back(pollfd{f.get(), POLLIN, 0});
        auto resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        // The remaining time is clamped at zero, so a late pass polls without blocking. Each pidfd
        // turns readable once its process exits.
        int r = ::poll(pf.data(), pf.size(), resta.count() > 0 ? static_cast<int>(resta.count()) : 0);
        // After an interruption, the loop polls again with the time recomputed.
        if (r < 0 && errno == EINTR) continue;
        // A timeout or error ends the wait. Whatever remains in vivos is still running.
        if (r <= 0) break;
        std::vector<UniqueFd> ainda;
        // pf was built from vivos in order, so index i names the same process in both.
        for (std::size_t i = 0; i < pf.size(); ++i) {
            if (pf[i].revents != 0)
                ++terminados; // POLLIN: the process has exited
            else
                ainda.push_back(std::move(vivos[i]));
        }
        vivos = std::move(ainda);
    }
    return terminados;
}

} // namespace

int ContaProcessos(std::string_view nome) {
    // The text is always treated as a name. Since names are file names, a text holding '/' matches
    // no process.
    const Alvo a{apara(nome), false};
    int n = 0;
    for (pid_t pid : listaProcessos(kLimiteConta))
        if (confere(a, identifica(pid))) ++n;
    return n;
}

bool EncerraProcesso(std::string_view nomeOuCaminho, std::chrono::milliseconds espera) {
    const Alvo a = alvo(nomeOuCaminho);
    const pid_t eu = ::getpid();
    std::vector<UniqueFd> vivos;
    for (pid_t pid : listaProcessos(kLimiteEncerra)) {
        if (pid == eu || !confere(a, identifica(pid))) continue;
        // Hold the process by a pidfd and check it again, so a reused pid is never signalled.
        UniqueFd fd(abrePidfd(pid));
        // The first check could see a process whose pid is reused before the pidfd opens. Checking
        // again through the held pidfd rules out signalling the newcomer.
        if (fd.get() < 0 || !confere(a, identifica(pid))) continue;
        // A process that could not be signalled is not waited for.
        if (sinaliza(fd.get(), SIGTERM)) vivos.push_back(std::move(fd));
    }
    int terminados = aguardaFim(vivos, espera);
    // After the first wait, vivos holds only the processes still running.
    for (const auto& f : vivos)
        sinaliza(f.get(), SIGKILL);
    terminados += aguardaFim(vivos, std::chrono::milliseconds(1000));
    // Exits from both waits count. True as soon as one process ended, even if others survived
    // SIGKILL.
    return terminados > 0;
}

bool ProtegeMemoriaDoProcesso() {
    const rlimit semCore{0, 0};
    // Both calls are made even when the first fails, so each setting is applied on its own.
    const bool limite = ::setrlimit(RLIMIT_CORE, &semCore) == 0;
    const bool despejo = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limite && despejo;
}

} // namespace kestrova::platform
