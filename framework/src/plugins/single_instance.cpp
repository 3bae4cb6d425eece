/*
 * Keeps one running instance per identifier by means of a file lock and a Unix socket beside it.
 * The process that gets the lock listens on the socket and runs serve() in a thread; a later
 * process sends its arguments and working folder as one line of JSON, waits for "ok" and
 * terminates. serve() passes what it receives to the callback on the main thread. When the guard
 * cannot be set up or the running instance does not answer, the app starts as an ordinary
 * instance.
 */
#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/platform.hpp"

namespace fw::plugins {
namespace {

constexpr std::string_view log_target = "fw::single_instance";
constexpr std::size_t max_message = 1 << 20;
// The first instance binds its socket right after taking the lock: a second start that comes in
// between retries for a moment before it gives up on the hand-over.
constexpr int connect_attempts = 10;
constexpr auto connect_pause = std::chrono::milliseconds(100);

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // sun_path is a fixed array, 108 bytes on Linux, and the terminating zero must fit too: a path
    // of 107 bytes passes, one of 108 does not.
    if (p.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

void set_timeout(int fd, std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = ms.count() / 1000;
    tv.tv_usec = (ms.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE, which by default would end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads up to the first line feed (without it); nothing on error, timeout or an overlong line.
std::optional<std::string> read_line(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        out.append(buf, std::size_t(n));
        if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
        if (out.size() > max_message) return std::nullopt;
    }
}

// Hands the arguments to the instance behind `path`; true once it acknowledged them.
bool hand_over(const std::filesystem::path& path, const std::string& message) {
    auto addr = socket_address(path);
    if (!addr) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeout(fd, std::chrono::seconds(3));
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
              send_all(fd, message + "\n");
    if (ok) {
        auto ack = read_line(fd);
        ok = ack && *ack == "ok";
    }
    ::close(fd);
    return ok;
}

}  // namespace

SingleInstance::SingleInstance(Callback callback)
    : SingleInstance(std::move(callback), Options{}) {}
SingleInstance::SingleInstance(Callback callback, Options options)
    : m_callback(std::move(callback)), m_options(std::move(options)) {}

// The order matters: the thread is joined before its descriptor is closed, and the socket file
// goes while the lock is still held, so a new first instance cannot have its fresh socket removed.
// A process that never listened leaves the socket file alone.
SingleInstance::~SingleInstance() {
    if (m_listen_fd >= 0) {
        ::shutdown(m_listen_fd, SHUT_RDWR);  // wakes the accept() of the serving thread
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listen_fd);
        std::error_code ec;
        std::filesystem::remove(m_socket_path, ec);
    }
    if (m_lock_fd >= 0) ::close(m_lock_fd);
}

std::string SingleInstance::lock_name(std::string_view identifier) {
    return std::string(identifier) + ".lock";
}
std::string SingleInstance::socket_name(std::string_view identifier) {
    return std::string(identifier) + ".sock";
}

// Only a completed hand-over gives an error, which tells the caller not to go on starting; when
// the guard itself cannot be set up, the result is still success.
Result<void> SingleInstance::initialize(AppHandle& app) {
    const std::string& id = app.config().identifier;
    std::filesystem::path dir;
    if (m_options.dir) {
        dir = *m_options.dir;
    } else {
        auto d = platform::user_runtime_dir();
        if (!d) {
            log::warn(log_target,
                      "no runtime folder, running without the guard: " + d.error().message);
            return {};
        }
        dir = *d;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::path lock_path = dir / lock_name(id);
    m_socket_path = dir / socket_name(id);

    m_lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock_fd < 0) {
        log::warn(log_target, "cannot open " + lock_path.string() + ": " + std::strerror(errno));
        return {};
    }
    // The lock belongs to the open descriptor and the kernel drops it when the process ends, even
    // by a crash, so a leftover lock file means nothing by itself.
    if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) {
        // The first instance: a socket left by a process that died goes, a fresh one is bound.
        auto addr = socket_address(m_socket_path);
        std::filesystem::remove(m_socket_path, ec);
        int fd = addr ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
            ::listen(fd, 8) != 0) {
            log::warn(log_target,
                      "cannot listen on " + m_socket_path.string() + ": " + std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return {};
        }
        m_listen_fd = fd;
        // m_listen_fd is set before the thread starts because serve() reads it. The thread uses
        // this object and app until the destructor joins it, so app must live that long.
        m_thread = std::thread([this, &app] { serve(app); });
        return {};
    }

    // Another process holds the guard: hand over to it.
    nlohmann::json message = {{"args", m_options.args ? *m_options.args : platform::command_line()},
                              {"cwd", std::filesystem::current_path(ec).string()}};
    // With indent -1 the text stays on one line and line feeds inside strings are escaped, so the
    // one hand_over() appends is the only one. Arguments that are not valid UTF-8 get replacement
    // characters instead of making dump() throw.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        if (hand_over(m_socket_path, text)) {
            app.terminate(0);
            // Reached only where terminate() returns (tests with the fake window system).
            return make_error("handed over to the running instance", handed_over_code);
        }
        std::this_thread::sleep_for(connect_pause);
    }
    log::warn(log_target, "the running instance does not answer; starting as an ordinary instance");
    ::close(m_lock_fd);
    // Marks the descriptor as closed so that the destructor does not close it again.
    m_lock_fd = -1;
    return {};
}

void SingleInstance::serve(AppHandle& app) {
    for (;;) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        // Only the same user may hand over (the folder is private too; this also covers a
        // runtime folder that is not).
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
            peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        set_timeout(fd, std::chrono::seconds(3));
        auto line = read_line(fd);
        // With exceptions off, bad JSON gives a discarded value, the same as the one used when no
        // line came; it fails is_object() below and the peer gets no "ok".
        nlohmann::json message = line ? nlohmann::json::parse(*line, nullptr, false)
                                      : nlohmann::json(nlohmann::json::value_t::discarded);
        std::vector<std::string> args;
        std::string cwd;
        bool valid = message.is_object() && message.contains("args") &&
                     message["args"].is_array() && message.contains("cwd") &&
                     message["cwd"].is_string();
        if (valid) {
            for (const auto& a : message["args"])
                if (a.is_string()) args.push_back(a.get<std::string>());
            cwd = message["cwd"].get<std::string>();
            // The callback is copied so that the task does not reach back into this object. The
            // "ok" says that the task was handed to run_on_main, not that the callback succeeded.
            auto cb = m_callback;
            app.run_on_main([cb, &app, args = std::move(args), cwd = std::move(cwd)] {
                if (cb) cb(app, args, cwd);
            });
            send_all(fd, "ok\n");
        }
        ::close(fd);
    }
}

}  // namespace fw::plugins
