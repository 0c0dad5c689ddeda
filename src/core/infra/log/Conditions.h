#pragma once
// Lasting conditions (a file that cannot be taken, a database that cannot be reached) are seen again on
// every tick; the log gets one line when such a condition starts and one when it ends, so a pause of the
// program's work does not bury the log. Thread-safe: the workers of the cycle share one.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "infra/log/Log.h"

namespace kestrova::log {

class Conditions {
public:
    Conditions(Log& log, std::string source) : m_log(log), m_source(std::move(source)) {}

    /// Logs the text when the condition was not on yet; true when it started now.
    bool start(const std::string& key, Level level, const std::string& text);
    /// Logs the text (Info) when the condition was on; true when it ended now.
    bool end(const std::string& key, const std::string& text);
    bool active(const std::string& key) const;
    /// The conditions whose key begins with the prefix, for a sweep that ends those not seen again.
    std::vector<std::string> activeWith(const std::string& prefix) const;

private:
    Log& m_log;
    std::string m_source;
    mutable std::mutex m_mutex;
    std::set<std::string> m_active;
};

} // namespace kestrova::log
