// The HTTP side: one listener on 127.0.0.1 and one on [::1], on the same port, both answering
// through the same Service after the checks of security.hpp, with the connection limits of
// guarded_server.hpp.
#pragma once

#include <common/result.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "api/service.hpp"

namespace parcelo::api {

class GuardedServer;

class HttpServer {
public:
    explicit HttpServer(Service& service);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1 on a free port, then [::1] on the same one (a few tries with new ports
    // when that one is taken on ::1). Without IPv6 on the machine it serves IPv4 alone.
    common::Result<int> bind();
    int port() const { return m_port; }
    // Serves on background threads until stop().
    void start();
    // Blocks until both listeners have ended.
    void wait();
    void stop();

private:
    void configure(GuardedServer& server);

    Service& m_service;
    std::vector<std::unique_ptr<GuardedServer>> m_servers;
    std::vector<std::thread> m_threads;
    int m_port = 0;
};

}  // namespace parcelo::api
