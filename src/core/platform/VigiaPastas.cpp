/*
 * Watches folders with inotify on its own thread and keeps, under one mutex, the set of folders
 * that saw a completed file until the cycle takes them. vigiar keeps the watches in two maps, path
 * to descriptor and descriptor to path, which must stay in step. leEventos drains the kernel queue
 * into m_marcadas and is called by the thread and by tomaMarcadas, so a caller never waits for the
 * thread. An eventfd written by the destructor wakes the thread's poll so it ends.
 */
#include "platform/VigiaPastas.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrova::platform {

namespace fs = std::filesystem;

namespace {
// A file is announced when it is complete: closed after writing, or moved in. Its creation is not: the
// cycle woken then would find it still empty or half written.
constexpr std::uint32_t kMascara = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;
}

VigiaPastas::VigiaPastas(log::Log& log, std::function<void()> aoMudar)
    : m_log(log), m_aoMudar(std::move(aoMudar)) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_parar = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Both descriptors or neither: with m_fd and m_parar at -1 no thread starts, vigiar watches
    // nothing and naoVigiadas returns every folder asked for.
    if (m_fd < 0 || m_parar < 0) {
        m_log.warning(kOrigem, std::string("pastas de troca sem aviso de arquivos novos (inotify: ") +
                                   std::strerror(errno) + "); as pastas são lidas a cada tick");
        if (m_fd >= 0) ::close(m_fd);
        if (m_parar >= 0) ::close(m_parar);
        m_fd = m_parar = -1;
        return;
    }
    m_thread = std::thread([this] { executa(); });
}

VigiaPastas::~VigiaPastas() {
    // Writing 1 to the eventfd makes the thread's poll report fds[1] and return, so join does not
    // wait for a folder event.
    if (m_parar >= 0) {
        const std::uint64_t um = 1;
        [[maybe_unused]] auto n = ::write(m_parar, &um, sizeof um);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    if (m_parar >= 0) ::close(m_parar);
}

void VigiaPastas::avisaUmaVez(const fs::path& pasta, const std::string& texto) {
    // Logs the warning only the first time a folder fails; vigiar erases the mark once the folder
    // is watched again, so a later failure is logged anew.
    if (m_avisados.insert(pasta.string()).second) m_log.warning(kOrigem, texto);
}

void VigiaPastas::vigiar(const std::set<fs::path>& pastas) {
    std::lock_guard lock(m_mutex);
    m_pedidas = pastas;
    // Folders no longer asked for lose their watch and both map entries; m_pedidas is replaced
    // first, so naoVigiadas reports against the new set.
    for (auto it = m_descritores.begin(); it != m_descritores.end();) {
        if (pastas.count(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_fd, it->second);
        m_porDescritor.erase(it->second);
        it = m_descritores.erase(it);
    }
    // Without inotify the new set is only recorded. Otherwise each folder not yet watched is tried
    // on every call, which is how a folder that failed before gets retried.
    if (m_fd < 0) return;
    for (const auto& pasta : pastas) {
        if (m_descritores.count(pasta)) continue;
        const int wd = ::inotify_add_watch(m_fd, pasta.c_str(), kMascara);
        if (wd < 0) {
            const int erro = errno;
            avisaUmaVez(pasta, "pasta " + pasta.string() + " sem aviso de arquivos novos (" + std::strerror(erro) +
                                   (erro == ENOSPC ? ", limite de pastas vigiadas do sistema" : "") +
                                   "); é lida a cada tick");
            continue;
        }
        if (m_avisados.erase(pasta.string()))
            m_log.info(kOrigem, "pasta " + pasta.string() + " vigiada: arquivos novos são avisados");
        // Two names of one folder share a descriptor: the later name wins, the other is left to the timer.
        if (auto antigo = m_porDescritor.find(wd); antigo != m_porDescritor.end()) m_descritores.erase(antigo->second);
        m_porDescritor[wd] = pasta;
        m_descritores[pasta] = wd;
    }
}

bool VigiaPastas::leEventos() {
    if (m_fd < 0) return false;
    // The descriptor is non-blocking, so the loop ends when the kernel queue is empty and read
    // returns -1.
    alignas(inotify_event) char buffer[16 * 1024];
    bool marcou = false;
    for (;;) {
        const ssize_t lidos = ::read(m_fd, buffer, sizeof buffer);
        if (lidos <= 0) break;
        for (ssize_t i = 0; i < lidos;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + i);
            // Each record is the fixed header plus ev->len bytes of name, so the next one starts
            // after both.
            i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder is looked at.
                m_marcadas.insert(m_pedidas.begin(), m_pedidas.end());
                marcou = true;
                continue;
            }
            auto it = m_porDescritor.find(ev->wd);
            // Events of a descriptor already dropped by vigiar are skipped.
            if (it == m_porDescritor.end()) continue;
            m_marcadas.insert(it->second);
            marcou = true;
            if (ev->mask & IN_IGNORED) {
                // The folder was removed or its file system unmounted: it goes back to the timer until
                // the next re-initialisation watches it again.
                avisaUmaVez(it->second, "pasta " + it->second.string() +
                                            " deixou de ser vigiada (removida ou desmontada); é lida a cada tick");
                m_descritores.erase(it->second);
                m_porDescritor.erase(it);
            }
        }
    }
    return marcou;
}

std::set<fs::path> VigiaPastas::tomaMarcadas() {
    std::lock_guard lock(m_mutex);
    leEventos();
    std::set<fs::path> r;
    r.swap(m_marcadas);
    return r;
}

std::set<fs::path> VigiaPastas::naoVigiadas() const {
    std::lock_guard lock(m_mutex);
    std::set<fs::path> r;
    for (const auto& pasta : m_pedidas)
        if (!m_descritores.count(pasta)) r.insert(pasta);
    return r;
}

bool VigiaPastas::vigiada(const fs::path& pasta) const {
    std::lock_guard lock(m_mutex);
    return m_descritores.count(pasta) > 0;
}

void VigiaPastas::executa() {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_parar, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_log.error(kOrigem, std::string("vigia das pastas parou (") + std::strerror(errno) +
                                     "); as pastas são lidas a cada tick");
            std::lock_guard lock(m_mutex);
            for (const auto& [wd, pasta] : m_porDescritor)
                ::inotify_rm_watch(m_fd, wd);
            m_porDescritor.clear();
            m_descritores.clear();
            return;
        }
        // The stop signal wins over pending folder events.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        bool marcou;
        {
            // Only the reading is locked. The callback runs after the lock is released, so it may
            // call tomaMarcadas or vigiar without blocking on m_mutex.
            std::lock_guard lock(m_mutex);
            marcou = leEventos();
        }
        if (marcou && m_aoMudar) {
            // An exception from the callback is logged and the thread keeps watching.
            try {
                m_aoMudar();
            } catch (const std::exception& e) {
                m_log.warning(kOrigem, std::string("aviso de arquivo novo não entregue: ") + e.what());
            }
        }
    }
}

} // namespace kestrova::platform
