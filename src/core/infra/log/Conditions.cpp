/*
 * Keeps the set of active condition keys under one mutex and logs only on changes: start logs when
 * its key is newly inserted, end when its key is actually erased.
 */
#include "infra/log/Conditions.h"

namespace kestrova::log {

bool Conditions::start(const std::string& key, Level level, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!m_active.insert(key).second) return false;
    m_log.write(level, m_source, text);
    return true;
}

bool Conditions::end(const std::string& key, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_active.erase(key) == 0) return false;
    m_log.info(m_source, text);
    return true;
}

bool Conditions::active(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return m_active.count(key) > 0;
}

std::vector<std::string> Conditions::activeWith(const std::string& prefix) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> r;
    // The set is sorted, so keys with the prefix sit together from lower_bound on, and the loop
    // stops at the first key without it.
    for (auto it = m_active.lower_bound(prefix); it != m_active.end() && it->compare(0, prefix.size(), prefix) == 0;
         ++it)
        r.push_back(*it);
    return r;
}

} // namespace kestrova::log
