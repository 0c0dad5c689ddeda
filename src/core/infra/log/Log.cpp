/*
 * Keeps the newest log entries in a ring of fixed capacity, gives each entry a rising id and
 * passes it to every subscriber; since reads back the entries newer than a given id. FileSink is
 * one subscriber that appends formatted lines to a file and, optionally, to stderr.
 */
#include "infra/log/Log.h"

#include <ctime>
#include <iostream>

namespace kestrova::log {

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARN";
    case Level::Error: return "ERROR";
    }
    return "?";
}

// A capacity of 0 becomes 1, so the newest entry is always kept.
Log::Log(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

void Log::write(Level level, std::string source, std::string text) {
    Entry entry;
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard lock(m_mutex);
        entry.id = m_nextId++;
        entry.when = std::chrono::system_clock::now();
        entry.level = level;
        entry.source = std::move(source);
        entry.text = std::move(text);
        m_ring.push_back(entry);
        while (m_ring.size() > m_capacity) m_ring.pop_front();
        subscribers.reserve(m_subscribers.size());
        // Subscribers are copied under the lock and called after it is released, so a subscriber
        // may call write, subscribe or unsubscribe without blocking on this mutex.
        for (auto& [handle, fn] : m_subscribers) subscribers.push_back(fn);
    }
    for (auto& fn : subscribers) {
        try {
            fn(entry);
        } catch (...) {
            // A failing subscriber must not take the writer down with it.
        }
    }
}

std::vector<Entry> Log::since(std::uint64_t lastSeen) const {
    std::lock_guard lock(m_mutex);
    std::vector<Entry> out;
    // Entries already dropped from the ring are not returned, so a reader that falls behind by
    // more than the capacity loses the oldest ones.
    for (const auto& e : m_ring)
        if (e.id > lastSeen) out.push_back(e);
    return out;
}

std::uint64_t Log::lastId() const {
    std::lock_guard lock(m_mutex);
    return m_nextId - 1;
}

int Log::subscribe(Subscriber subscriber) {
    std::lock_guard lock(m_mutex);
    int handle = m_nextHandle++;
    m_subscribers.emplace(handle, std::move(subscriber));
    return handle;
}

void Log::unsubscribe(int handle) {
    std::lock_guard lock(m_mutex);
    m_subscribers.erase(handle);
}

std::string formatLine(const Entry& entry) {
    std::time_t t = std::chrono::system_clock::to_time_t(entry.when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = stamp;
    line += ' ';
    std::string level = levelName(entry.level);
    // Pads the level name to five characters, e.g. "INFO" to "INFO ", so the source column lines
    // up.
    level.resize(5, ' ');
    line += level;
    line += " [";
    line += entry.source;
    line += "] ";
    line += entry.text;
    return line;
}

FileSink::FileSink(Log& log, const std::filesystem::path& file, bool echoToStderr)
    : m_log(log), m_handle(0), m_echo(echoToStderr) {
    std::error_code ec;
    // A failure to create the folder is ignored; if the file then cannot be opened, m_out is in a
    // failed state and only the stderr echo remains.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    m_out.open(file, std::ios::app);
    m_handle = m_log.subscribe([this](const Entry& e) {
        std::string line = formatLine(e);
        // Formatting happens outside the lock; the lock keeps lines from several writer threads
        // from interleaving.
        std::lock_guard lock(m_mutex);
        if (m_out) {
            m_out << line << '\n';
            m_out.flush();
        }
        if (m_echo) std::cerr << line << '\n';
    });
}

FileSink::~FileSink() { m_log.unsubscribe(m_handle); }

} // namespace kestrova::log
