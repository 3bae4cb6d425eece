// A private Dovecot for the engine's tests (scripts/dovecot/start.sh), one per test process,
// and helpers that read back what the server holds with our own client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imap/account_access.hpp"

namespace parcelo::testing {

class Dovecot {
public:
    // Starts the server with the fixed set on first use; stopped when the process ends.
    static Dovecot& shared();
    // A server of its own for tests that change mail (stopped by the destructor).
    explicit Dovecot(const std::string& load = "fixed");
    ~Dovecot();

    imap::Endpoint endpoint(const std::string& user, bool tls = true) const;
    std::string env(const std::string& key) const;
    const std::filesystem::path& dir() const { return m_dir; }
    // Runs a command with the server's environment (e.g. scripts/dovecot/load.py); its exit code.
    int run(const std::string& command) const;

private:
    std::filesystem::path m_dir;
    std::map<std::string, std::string> m_env;
};

// What the server holds in one folder: UID order, raw bytes as BODY.PEEK[] gives them.
struct ServerMessage {
    std::uint32_t uid = 0;
    std::int64_t internal_date = 0;
    std::string bytes;
};
std::vector<ServerMessage> server_messages(const imap::Endpoint& ep, const std::string& folder);

std::filesystem::path scratch_dir(const std::string& name);
std::string read_file(const std::filesystem::path& p);
// Runs /usr/bin/python3 with `script` on standard input; returns its standard output.
std::string python(const std::string& script, int* status = nullptr);

// A listening TCP socket on 127.0.0.1 at a free port, for the tests' own servers and proxies.
// The caller owns (and closes) the descriptor; `port` receives the port.
int listen_on_loopback(std::uint16_t& port);

}  // namespace parcelo::testing
