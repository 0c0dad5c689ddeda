#pragma once
// Waits for named database events (POST_EVENT), delivered once the posting transaction commits
// (commit retaining included). The client delivers them on its own thread; wait() runs on the caller's.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::fb {

class Connection;

class EventWatcher {
public:
    /// Registers interest in the events (at most 15 names, each at most 255 bytes). Posts made before
    /// this call are not reported.
    EventWatcher(Connection& connection, std::vector<std::string> names);
    ~EventWatcher();
    EventWatcher(const EventWatcher&) = delete;
    EventWatcher& operator=(const EventWatcher&) = delete;

    /// Blocks until at least one event arrives or the timeout passes. Returns each event posted since
    /// the previous call with its count; empty on timeout.
    std::vector<std::pair<std::string, unsigned long>> wait(std::chrono::milliseconds timeout);
    /// Thread-safe: a wait in progress, and every later one, returns at once with nothing.
    void interrupt();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kestrova::fb
