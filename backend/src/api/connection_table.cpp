/*
 * Counts the connections that still hold a place, under one mutex, and picks which to cut when a
 * new one arrives. Cutting frees the place at once, but the entry stays until the owning thread
 * calls remove(), so m_entries can hold more than m_live.
 */
#include "api/connection_table.hpp"

#include "platform/socket.hpp"

namespace parcelo::api {

bool ConnectionTable::admit(platform::SocketHandle fd) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    if (m_live >= m_capacity) shut_one_locked();
    if (m_live >= m_capacity) return false;
    m_entries[fd] = Entry{Phase::idle, ++m_changes, false};
    ++m_live;
    return true;
}

void ConnectionTable::set_phase(platform::SocketHandle fd, Phase phase) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(fd);
    if (it == m_entries.end()) return;
    it->second.phase = phase;
    it->second.since = ++m_changes;
}

void ConnectionTable::remove(platform::SocketHandle fd) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(fd);
    if (it == m_entries.end()) return;
    // An entry that was shut gave up its place then; taking it off twice would make m_live too
    // small, and at zero it would wrap.
    if (!it->second.shut) --m_live;
    m_entries.erase(it);
}

void ConnectionTable::close_all() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (auto& [fd, entry] : m_entries) {
        if (entry.shut) continue;
        platform::shut_down(fd);
        entry.shut = true;
    }
    m_live = 0;
}

std::size_t ConnectionTable::live() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

void ConnectionTable::shut_one_locked() {
    auto victim = m_entries.end();
    for (Phase wanted : {Phase::idle, Phase::reading}) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second.shut || it->second.phase != wanted) continue;
            // Stamps come from one counter, so none are equal: of idle entries stamped 3 and 7,
            // the 3 goes.
            if (victim == m_entries.end() || it->second.since < victim->second.since) victim = it;
        }
        if (victim != m_entries.end()) break;
    }
    if (victim == m_entries.end()) return;
    platform::shut_down(victim->first);
    victim->second.shut = true;
    --m_live;
}

}  // namespace parcelo::api
