/*
 * Gives the API tests the processes, files and connections they work with. A Dovecot lives between
 * a start and a stop script and answers from the JSON files the first one leaves; a Backend is
 * spawned with its port folder as an option, and wait_ready() must have read the port from there
 * before call() can reach it. call() sends whole requests through httplib, while RawConnection
 * drives a bare socket for clients that stall or send several requests at once. Processes and
 * sockets are released in destructors, so a test that fails early cleans up as well.
 */
#include "api_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace apitest {

TempDir::TempDir(const char* prefix) {
    std::string tmpl = (fs::path("/tmp") / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp() replaces the six X in place, so it needs the writable buffer of tmpl and not a
    // constant string.
    path = ::mkdtemp(tmpl.data());
    // Dovecot's own users must be able to enter the folders under it.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Setting API_TEST_KEEP to whatever value leaves the folder for inspection. The error code
    // keeps a failed removal from throwing out of a destructor.
    if (!std::getenv("API_TEST_KEEP")) fs::remove_all(path, ec);
}

// A file that is missing or cannot be read gives an empty string; wait_ready() relies on this
// while the port file is not there yet.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the pid, or -1 if the start failed. argv must not be empty, and its first entry has to
// be a path, since posix_spawn() does not search PATH.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers are taken after env_text is complete; taken while it grew, they could point to
    // strings that had moved.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error joins the log opened just before as descriptor 1, so this action has to come
    // after that one.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Gives the exit code, or the negative signal number: -15 for SIGTERM, -9 if the time ran out. The
// pid must be a positive one of a child not yet reaped, because kill() takes 0 and negative values
// for groups of processes.
int stop_process(pid_t pid, int ms) {
    ::kill(pid, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Dovecot::Dovecot() {
    auto script = fs::path(PARCELO_SOURCE_DIR) / "scripts" / "dovecot" / "start.sh";
    // Output to a file: Dovecot keeps the script's standard output open while it runs.
    std::string cmd = "'" + script.string() + "' '" + m_dir.path.string() + "' > '" +
                      (m_dir.path / "start.out").string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    // With exceptions turned off, unreadable JSON gives a discarded value, which is not an object.
    // A bad env.json thus leaves m_ok false, while a bad manifest just leads to empty folder
    // counts.
    m_env = nlohmann::json::parse(slurp(m_dir.path / "env.json"), nullptr, false);
    m_manifest = nlohmann::json::parse(slurp(m_dir.path / "manifest.json"), nullptr, false);
    m_ok = m_env.is_object() && imaps_port() > 0;
}

Dovecot::~Dovecot() {
    auto script = fs::path(PARCELO_SOURCE_DIR) / "scripts" / "dovecot" / "stop.sh";
    std::string cmd = "'" + script.string() + "' '" + m_dir.path.string() + "' >/dev/null 2>&1";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
}

std::string Dovecot::password(const std::string& email) const {
    for (const auto& u : m_env["users"])
        if (u["email"] == email) return u["password"];
    return {};
}

std::map<std::string, int> Dovecot::folder_counts(const std::string& email) const {
    std::map<std::string, int> out;
    if (!m_manifest.is_object() || !m_manifest.contains(email)) return out;
    for (auto& [folder, messages] : m_manifest[email].items())
        out[folder] = static_cast<int>(messages.size());
    return out;
}

Backend::Backend(std::vector<std::string> argv_front, std::vector<std::string> argv_back,
                 std::map<std::string, std::string> env, fs::path port_dir, fs::path log)
    : m_port_dir(std::move(port_dir)), m_log(std::move(log)) {
    auto argv = std::move(argv_front);
    // Placed after the front list and before the back one, so that a "-jar" in the latter comes
    // later.
    argv.push_back("-Dapp.port.dir=" + m_port_dir.string());
    argv.insert(argv.end(), argv_back.begin(), argv_back.end());
    m_pid = spawn(argv, env, m_log);
}

Backend::~Backend() { stop(); }

bool Backend::wait_ready(int ms) {
    // The name holds the pid of the spawned process, so a port.txt written by another one is not
    // mistaken for its answer.
    auto file = m_port_dir / ("port_" + std::to_string(m_pid) + ".txt");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (m_pid <= 0) return false;
        // Checked on each round so that a backend that dies early ends the wait at once. A child
        // can be reaped just once, so the status is kept in m_exit and the pid is cleared.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return false;
        }
        std::string text = slurp(file);
        if (!text.empty()) {
            m_port = std::stoi(text);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

nlohmann::json Answer::json() const { return nlohmann::json::parse(body, nullptr, false); }

Answer call(const std::string& host, int port, const std::string& method, const std::string& path,
            const std::string& body, const Headers& headers, int timeout_s) {
    httplib::Client client(host, port);
    client.set_read_timeout(timeout_s, 0);
    client.set_connection_timeout(5, 0);
    httplib::Headers h;
    for (const auto& [k, v] : headers) h.emplace(k, v);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = h;
    if (!body.empty() || method == "POST") {
        req.body = body;
        if (!req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    }
    auto res = client.send(req);
    Answer a;
    // No connection or no answer in time leaves the Answer as constructed, so tests see a wrong
    // status instead of an exception.
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    for (const auto& [k, v] : res->headers) a.headers.emplace(k, v);
    return a;
}

std::string encode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters for bytes above 127, which as negative values would index before
    // hex. A plus, 0x2B, gives hex[2] and hex[11], so "%2B".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

RawConnection::RawConnection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    // Set last, once connected; after a failure above no descriptor is kept.
    m_fd = fd;
}

RawConnection::~RawConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

// The moved-from object is left with -1, so the descriptor is closed once, also when a vector of
// connections grows.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_peer_closed(other.m_peer_closed) {}

bool RawConnection::send(std::string_view bytes) {
    // One attempt that never blocks: a full buffer or a partial write counts as failure.
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test program.
    return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                            static_cast<ssize_t>(bytes.size());
}

bool RawConnection::send_within(std::string_view bytes, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0 && !bytes.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLOUT, 0};
        // Each poll gets just the time still left, so many small writes together keep to the one
        // limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return m_fd >= 0;
}

std::string RawConnection::receive(int ms) {
    std::string got;
    if (m_fd < 0) m_peer_closed = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_peer_closed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{m_fd, POLLIN, 0};
        // Time-out and interruption both lead back to the check of the time left, which ends the
        // loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        // 0 means an orderly close. Errors such as a reset count as closed too, since a server
        // that closes with unread input often causes one.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_peer_closed = true;
    }
    return got;
}

}  // namespace apitest
