// Helpers of the HTTP tests: a throw-away folder, the Dovecot of scripts/dovecot, a backend
// process started with its own data folder, and small HTTP calls with explicit headers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apitest {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    explicit TempDir(const char* prefix = "api-test");
    ~TempDir();
};

std::string slurp(const fs::path& p);

// Runs `argv` with the environment `env` (the whole of it), standard output and error appended
// to `log`. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log);
// Sends SIGTERM, waits up to `ms`, then SIGKILL. Returns the exit status (or -signal).
int stop_process(pid_t pid, int ms = 5000);

class Dovecot {
public:
    Dovecot();  // starts it; check ok()
    ~Dovecot();
    bool ok() const { return m_ok; }
    const nlohmann::json& env() const { return m_env; }
    int imaps_port() const { return m_env.value("IMAPS_PORT", 0); }
    std::string ca_file() const { return m_env.value("SSL_CERT_FILE", ""); }
    std::string password(const std::string& email) const;
    // Messages per folder for one user, from the manifest the loader writes.
    std::map<std::string, int> folder_counts(const std::string& email) const;
    const fs::path& dir() const { return m_dir.path; }

private:
    TempDir m_dir{"api-dovecot"};
    nlohmann::json m_env, m_manifest;
    bool m_ok = false;
};

class Backend {
public:
    // `argv_front` is the program and the arguments before -Dapp.port.dir, `argv_back` those
    // after it (for the JVM's options and -jar).
    Backend(std::vector<std::string> argv_front, std::vector<std::string> argv_back,
            std::map<std::string, std::string> env, fs::path port_dir, fs::path log);
    ~Backend();
    // Waits for port_<pid>.txt; false when it does not come within `ms`.
    bool wait_ready(int ms = 20000);
    // The exit status: SIGTERM first when it still runs.
    int stop() { return m_pid > 0 ? stop_process(std::exchange(m_pid, -1)) : m_exit; }
    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    std::string log() const { return slurp(m_log); }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_exit = 0;
    fs::path m_port_dir, m_log;
};

struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;
    nlohmann::json json() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// host: "127.0.0.1" or "::1". Sends Host and Origin only as given in `headers` when they are
// there (Host otherwise "127.0.0.1:<port>" as clients do).
Answer call(const std::string& host, int port, const std::string& method, const std::string& path,
            const std::string& body = "", const Headers& headers = {}, int timeout_s = 60);

std::string encode(const std::string& value);  // percent-encoding of a query value

// A plain TCP connection to 127.0.0.1, for clients that misbehave on purpose: ones that connect
// and say nothing, or send a request a byte at a time. Closed on destruction.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection& operator=(RawConnection&&) = delete;

    bool connected() const { return m_fd >= 0; }
    // False once the other side has closed the connection.
    bool send(std::string_view bytes);
    // All of `bytes`, waiting up to `ms` for room; false when the other side stopped reading
    // (closed, or not taking them in time).
    bool send_within(std::string_view bytes, int ms);
    // What arrives until the other side closes, for at most `ms`.
    std::string receive(int ms);
    bool peer_closed() const { return m_peer_closed; }
    // Reads until the other side closes; true when that happens within `ms`.
    bool closed_within(int ms) {
        receive(ms);
        return m_peer_closed;
    }

private:
    int m_fd = -1;
    bool m_peer_closed = false;
};

}  // namespace apitest
