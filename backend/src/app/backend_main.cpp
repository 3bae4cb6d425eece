#include "app/backend_main.hpp"

#include <atomic>
#include <framework/platform.hpp>
#include <iostream>
#include <mutex>

#include "api/http_server.hpp"
#include "api/service.hpp"
#include "app/paths.hpp"
#include "backup/manager.hpp"
#include "store/account_store.hpp"

namespace {

std::mutex g_mutex;
parcelo::api::HttpServer* g_server = nullptr;
// Remembers a stop that comes before the server runs. It stays set for the life of the process.
bool g_stop_requested = false;

int fail(const std::string& what) {
    std::cerr << "parcelo-backend: " << what << std::endl;
    return 1;
}

}  // namespace

void parcelo_backend_stop() {
    std::lock_guard lock(g_mutex);
    g_stop_requested = true;
    // Called with the lock held, so the main function cannot clear g_server and destroy the server
    // while stop() is running.
    if (g_server) g_server->stop();
}

int parcelo_backend_main(std::vector<std::string> args) {
    using namespace parcelo;
    auto port_dir = app::port_dir_argument(args);
    if (!port_dir || port_dir->empty()) {
        std::cerr << "parcelo-backend: no port folder given; start it with "
                     "-Dapp.port.dir=<folder>"
                  << std::endl;
        return 2;
    }
    auto data = app::data_dir();
    if (!data) return fail(data.error().message);
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    if (ec) return fail("cannot create the data folder " + data->string() + ": " + ec.message());

    auto accounts = store::AccountStore::open(*data, {});
    if (!accounts) return fail(accounts.error().message);
    backup::Manager backups(*data);
    api::Service service(**accounts, backups);
    api::HttpServer server(service);
    auto port = server.bind();
    if (!port) return fail(port.error().message);

    // Written before serving starts: the listening sockets already queue connections.
    auto written =
        app::write_port_files(*port_dir, *port, static_cast<long>(fw::platform::current_pid()));
    if (!written) return fail(written.error().message);
    {
        std::lock_guard lock(g_mutex);
        if (g_stop_requested) return 0;
        server.start();
        g_server = &server;
    }
    std::cout << "Backend listening on 127.0.0.1 and [::1], port " << *port << "; data in "
              << data->string() << std::endl;
    server.wait();
    {
        std::lock_guard lock(g_mutex);
        g_server = nullptr;
    }
    std::cout << "Backend stopped." << std::endl;
    return 0;
}
