// The HTTP library's server with a connection model that a few local programs cannot freeze:
// every connection runs on a thread of its own (a slow client holds only its own), a request
// must arrive whole within a deadline, an idle connection is closed after a while, and the
// number of open connections is capped, the idle ones giving way first (connection_table.hpp).
// The library still parses requests, routes and writes answers.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "api/connection_table.hpp"

namespace parcelo::api {

struct ConnectionLimits {
    // A connection's wait for the first byte of its next request (keep-alive included).
    std::chrono::milliseconds idle{5000};
    // From the first byte of a request to the end of its body.
    std::chrono::milliseconds request{10000};
    // Head and body of one request: the bodies are at most 1 MiB (HttpServer sets the library's
    // payload limit), and a head of the pages' requests is well under 64 KiB.
    std::size_t request_bytes = (1u << 20) + (64u << 10);
    // From the first byte of an answer to its last.
    std::chrono::milliseconds answer{10000};
    // The pages use a handful at a time; the rest is room for bursts.
    std::size_t connections = 64;
    std::size_t requests_per_connection = 100;
};

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});

    // After a bind: the library listens with a backlog of 5, so a burst of connections would
    // see refusals and the pages' connect a retry a second later.
    void deepen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(socket_t fd);

    ConnectionLimits m_limits;
    std::shared_ptr<ConnectionTable> m_table;
};

}  // namespace parcelo::api
