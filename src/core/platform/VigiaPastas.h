#pragma once
// Watches a set of folders (the companies' request folders) with inotify and remembers which of them
// saw a file written (closed) or moved in, so the cycle lists only those; a callback wakes the cycle.
// A folder that cannot be watched (missing, a file system without inotify, the watch limit reached) is
// left to the cycle's timer: it is reported by `naoVigiadas` and logged once. A network share may be
// watched and still deliver nothing for changes made on another machine: the cycle keeps a full pass
// now and then for that.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "infra/log/Log.h"

namespace kestrova::platform {

class VigiaPastas {
public:
    static constexpr const char* kOrigem = "vigia";

    /// `aoMudar` runs on the watcher's thread after each batch of events that marked a folder.
    VigiaPastas(log::Log& log, std::function<void()> aoMudar);
    /// Stops the thread at once.
    ~VigiaPastas();
    VigiaPastas(const VigiaPastas&) = delete;
    VigiaPastas& operator=(const VigiaPastas&) = delete;

    /// The folders to watch from now on (the others are dropped; those kept stay watched). Tries again
    /// the folders that could not be watched before.
    void vigiar(const std::set<std::filesystem::path>& pastas);
    /// The folders that saw something since the previous call (a lost event queue marks every folder).
    /// Reads the events already queued by the kernel first: a file closed before this call is seen.
    std::set<std::filesystem::path> tomaMarcadas();
    /// The folders asked for that are not watched now (including every folder when inotify is missing).
    std::set<std::filesystem::path> naoVigiadas() const;
    bool vigiada(const std::filesystem::path& pasta) const;

private:
    void executa();
    /// Reads the pending events into the marks; true when a folder was marked. Under m_mutex.
    bool leEventos();
    void avisaUmaVez(const std::filesystem::path& pasta, const std::string& texto);

    log::Log& m_log;
    std::function<void()> m_aoMudar;
    int m_fd = -1;     // the inotify instance
    int m_parar = -1;  // eventfd that ends the thread
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_pedidas;             // guarded
    std::map<int, std::filesystem::path> m_porDescritor;   // guarded
    std::map<std::filesystem::path, int> m_descritores;    // guarded
    std::set<std::filesystem::path> m_marcadas;            // guarded
    std::set<std::string> m_avisados;                      // guarded
    std::thread m_thread;
};

} // namespace kestrova::platform
