// The open connections of the HTTP side and the room they may take. Each connection's own
// thread owns its socket (it alone closes it); the table only shuts sockets down, which ends
// whatever wait their thread is in. A full table makes room for a new connection by shutting
// down the one idle longest, else the one whose request has been arriving longest; connections
// whose request is being answered are never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/socket.hpp"

namespace parcelo::api {

class ConnectionTable {
public:
    enum class Phase {
        idle,      // waiting for the first byte of a request
        reading,   // a request is arriving
        handling,  // its head is in; the backend reads the body and answers
    };

    explicit ConnectionTable(std::size_t capacity) : m_capacity(capacity) {}
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Enters `fd` as idle. False (and nothing entered) when the table is closed, or full of
    // connections that are all being answered: the caller closes `fd` unserved.
    bool admit(platform::SocketHandle fd);
    void set_phase(platform::SocketHandle fd, Phase phase);
    // Must come before the owner closes `fd`, so that no shutdown reaches a reused number.
    void remove(platform::SocketHandle fd);
    // Shuts down every connection and admits no more (the server is stopping).
    void close_all();
    // Connections not yet shut down.
    std::size_t live() const;

private:
    struct Entry {
        Phase phase = Phase::idle;
        std::uint64_t since = 0;  // when it entered its phase, as a count of phase changes
        bool shut = false;
    };
    void shut_one_locked();

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::map<platform::SocketHandle, Entry> m_entries;
    std::size_t m_live = 0;
    std::uint64_t m_changes = 0;
    bool m_closed = false;
};

}  // namespace parcelo::api
