/*
 * Registers for named Firebird events on a connection and reports how many times each was posted
 * between waits. The constructor builds an event parameter block, queues it with isc_que_events
 * and discards the first delivery as the baseline. Each wait then blocks on a condition variable
 * until the client's callback marks a delivery, turns the gap between delivered and seen counts
 * into results, and queues again, because one registration yields one delivery. State is shared
 * between the caller's thread and the callback thread under its mutex, and interrupt sets a flag
 * that makes the current and every later wait return empty.
 */
#include "infra/fb/EventWatcher.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "infra/fb/Connection.h"
#include "infra/fb/StatusCheck.h"

namespace kestrova::fb {

// Kept behind a unique_ptr so its address stays fixed; that address is the argument the client
// passes back to callback.
struct EventWatcher::State {
    Connection* connection = nullptr;
    std::vector<std::string> names;
    std::vector<ISC_UCHAR> eventBuffer;  // counts we have seen
    std::vector<ISC_UCHAR> resultBuffer; // counts the last delivery brought (written by the client thread)
    ISC_LONG eventId = 0;
    bool queued = false;
    std::mutex mutex;
    std::condition_variable delivered;
    bool fired = false;
    bool interrupted = false;

    // Runs on the client's thread. A null or empty update still wakes waiters but leaves
    // resultBuffer as it was. The copy is capped at resultBuffer's size, which equals
    // eventBuffer's size.
    static void callback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
        auto* self = static_cast<State*>(arg);
        std::lock_guard lock(self->mutex);
        if (updated && length > 0)
            std::memcpy(self->resultBuffer.data(), updated,
                        std::min<std::size_t>(length, self->resultBuffer.size()));
        self->fired = true;
        self->delivered.notify_all();
    }

    void queue() {
        ISC_STATUS_ARRAY status;
        {
            std::lock_guard lock(mutex);
            // fired is cleared before registering, under the lock the callback takes, so a
            // delivery from an earlier registration is not taken for the new one.
            fired = false;
        }
        isc_que_events(status, connection->handle(), &eventId, static_cast<ISC_USHORT>(eventBuffer.size()),
                       eventBuffer.data(), &State::callback, this);
        detail::check(status, "queue events");
        queued = true;
    }

    bool waitDelivery(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // Returns false on timeout and on interrupt. interrupted is never cleared, so every later
        // wait also returns false at once.
        return delivered.wait_for(lock, timeout, [&] { return fired || interrupted; }) && !interrupted;
    }

    // Counts posted since the last look, and the event buffer moved up to them.
    std::vector<unsigned long> takeCounts() {
        // isc_event_counts writes, per name, the result count minus the seen count, and then
        // copies resultBuffer into eventBuffer, so the next call counts only later posts.
        ISC_ULONG counts[ISC_STATUS_LENGTH] = {};
        std::lock_guard lock(mutex);
        isc_event_counts(counts, static_cast<short>(eventBuffer.size()), eventBuffer.data(),
                         resultBuffer.data());
        return std::vector<unsigned long>(counts, counts + names.size());
    }
};

EventWatcher::EventWatcher(Connection& connection, std::vector<std::string> names)
    : m_state(std::make_unique<State>()) {
    // 15 is the limit on names this constructor accepts.
    if (names.empty() || names.size() > 15) throw UsageError("an event watcher takes 1 to 15 event names");
    State& s = *m_state;
    s.connection = &connection;
    s.names = std::move(names);
    // Event parameter block as isc_event_block builds it: version, then per name its length, the name
    // and a 4-byte count.
    s.eventBuffer.push_back(1); // EPB_version1
    for (const auto& n : s.names) {
        if (n.empty() || n.size() > 255) throw UsageError("event name \"" + n + "\" has a bad length");
        s.eventBuffer.push_back(static_cast<ISC_UCHAR>(n.size()));
        s.eventBuffer.insert(s.eventBuffer.end(), n.begin(), n.end());
        s.eventBuffer.insert(s.eventBuffer.end(), 4, 0);
    }
    // Starts with the same layout, so the callback's copy and isc_event_counts line up byte for
    // byte.
    s.resultBuffer = s.eventBuffer;
    // The first delivery comes at once with the current counts: it is the baseline, not an event.
    s.queue();
    if (!s.waitDelivery(std::chrono::seconds(10)))
        throw UsageError("the event registration was not answered");
    // The counts of the baseline delivery are dropped; only eventBuffer's move to the current
    // counts is kept.
    s.takeCounts();
    s.queue();
}

EventWatcher::~EventWatcher() {
    // Cancels only a registration that was made and only while the connection is still attached;
    // the status is ignored because a destructor cannot throw.
    if (m_state && m_state->queued && m_state->connection->attached()) {
        ISC_STATUS_ARRAY status;
        isc_cancel_events(status, m_state->connection->handle(), &m_state->eventId);
    }
}

void EventWatcher::interrupt() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    s.interrupted = true;
    s.delivered.notify_all();
}

std::vector<std::pair<std::string, unsigned long>> EventWatcher::wait(std::chrono::milliseconds timeout) {
    State& s = *m_state;
    std::vector<std::pair<std::string, unsigned long>> result;
    // On timeout or interrupt nothing is re-queued, and the existing registration stays pending.
    if (!s.waitDelivery(timeout)) return result;
    auto counts = s.takeCounts();
    // Re-queued before the results are built, so posts that arrive while the caller handles this
    // batch are caught by the next wait.
    s.queue();
    for (std::size_t i = 0; i < s.names.size(); ++i)
        if (counts[i] > 0) result.emplace_back(s.names[i], counts[i]);
    return result;
}

} // namespace kestrova::fb
