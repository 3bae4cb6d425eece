// The standalone mail backend: the same entry as backend.jar, without a JVM. A stop request
// (SIGINT or SIGTERM; on Windows, a console control event) ends it cleanly: running backups are
// cancelled and their files closed.
#include <string>
#include <vector>

#include "app/backend_main.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv) {
    // Before any thread starts (see signals.hpp).
    parcelo::platform::on_stop_request(parcelo_backend_stop);
    return parcelo_backend_main(std::vector<std::string>(argv + 1, argv + argc));
}
