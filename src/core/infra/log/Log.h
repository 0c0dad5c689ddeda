#pragma once
// The program's log: a bounded in-memory ring of numbered entries plus subscribers.
// Front ends read the backlog by last-seen id and then subscribe; the log file is one more subscriber.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::log {

enum class Level { Debug, Info, Warning, Error };

const char* levelName(Level level);

struct Entry {
    std::uint64_t id = 0;
    std::chrono::system_clock::time_point when;
    Level level = Level::Info;
    std::string source; // who wrote it ("dtmNFE_grd", "ciclo", ...)
    std::string text;
};

/// Thread-safe. Subscribers are called on the writer's thread, outside the lock.
class Log {
public:
    using Subscriber = std::function<void(const Entry&)>;

    explicit Log(std::size_t capacity = 10000);

    void write(Level level, std::string source, std::string text);
    void debug(std::string source, std::string text) { write(Level::Debug, std::move(source), std::move(text)); }
    void info(std::string source, std::string text) { write(Level::Info, std::move(source), std::move(text)); }
    void warning(std::string source, std::string text) { write(Level::Warning, std::move(source), std::move(text)); }
    void error(std::string source, std::string text) { write(Level::Error, std::move(source), std::move(text)); }

    /// Entries with an id greater than lastSeen still in the ring, oldest first.
    std::vector<Entry> since(std::uint64_t lastSeen) const;
    std::uint64_t lastId() const;

    int subscribe(Subscriber subscriber);
    void unsubscribe(int handle);

private:
    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::deque<Entry> m_ring;
    std::uint64_t m_nextId = 1;
    int m_nextHandle = 1;
    std::map<int, Subscriber> m_subscribers;
};

/// One line per entry: "2026-12-15 09:00:01 INFO  [source] text". Also echoes to stderr when asked.
std::string formatLine(const Entry& entry);

/// Appends every entry to a file while alive.
class FileSink {
public:
    FileSink(Log& log, const std::filesystem::path& file, bool echoToStderr = false);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

private:
    Log& m_log;
    int m_handle;
    std::mutex m_mutex;
    std::ofstream m_out;
    bool m_echo;
};

} // namespace kestrova::log
