// Runs one backup through backup::Manager, without the HTTP side, and prints what it did:
//   engine_bench_driver HOST PORT USER PASSWORD DESTINATION FORMAT FOLDER...
// The password may also come from the environment variable BENCH_PASSWORD (pass "-").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "backup/manager.hpp"

// Turns the command line into an endpoint and a request, starts the backup and polls its status
// until it is finished. The clock starts just before start() and is read when a poll first sees
// the end, so the seconds can include one poll interval of delay. The exit code is 2 for too few
// arguments, 1 for a failed start or an end status other than COMPLETED, and 0 for COMPLETED.
int main(int argc, char** argv) {
    // Eight counts argv[0], the six fixed arguments and at least one folder.
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DESTINATION FORMAT FOLDER...\n",
                     argv[0]);
        return 2;
    }
    parcelo::imap::Endpoint ep;
    ep.host = argv[1];
    ep.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    ep.user = argv[3];
    const char* env_password = std::getenv("BENCH_PASSWORD");
    // With "-" and no BENCH_PASSWORD set, the password is empty.
    ep.password = std::string(argv[4]) != "-" ? argv[4] : env_password ? env_password : "";
    parcelo::backup::Request r;
    r.email = ep.user;
    r.backup_id = "bench";
    r.destination = argv[5];
    r.format = argv[6];
    for (int i = 7; i < argc; ++i) r.folder_names.push_back(argv[i]);
    // The state lives under the destination, so each destination has its own.
    auto state = std::filesystem::path(argv[5]) / ".bench-state";
    parcelo::backup::Manager m(state);
    auto t0 = std::chrono::steady_clock::now();
    if (auto s = m.start(r, ep); !s) {
        std::fprintf(stderr, "start failed: %s\n", s.error().message.c_str());
        return 1;
    }
    for (;;) {
        auto s = m.status("bench");
        if (s && s->finished) {
            double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("status=%s saved=%llu total=%llu seconds=%.3f output=%s\n",
                        s->status.c_str(), static_cast<unsigned long long>(s->total_saved),
                        static_cast<unsigned long long>(s->total_messages), secs,
                        s->temp_path.c_str());
            if (!s->error_message.empty()) std::fprintf(stderr, "%s\n", s->error_message.c_str());
            return s->status == "COMPLETED" ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
