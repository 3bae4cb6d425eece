#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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
constexpr int unanswered_attempts = 10;
constexpr auto connect_pause = std::chrono::milliseconds(100);
// How long a hand-over waits for the main thread to run the callback before it is answered
// "busy" (the client's own read gives up after 3 s).
constexpr auto shown_wait = std::chrono::seconds(2);

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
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

enum class Answer { ok, exiting, busy, none };

// Hands the arguments to the instance behind `path`; what it answered.
Answer hand_over(const std::filesystem::path& path, const std::string& message) {
    auto addr = socket_address(path);
    if (!addr) return Answer::none;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::none;
    set_timeout(fd, std::chrono::seconds(3));
    std::optional<std::string> reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
        send_all(fd, message + "\n")) {
        reply = read_line(fd);
    }
    ::close(fd);
    if (reply == "ok") return Answer::ok;
    if (reply == "exiting") return Answer::exiting;
    if (reply == "busy") return Answer::busy;
    return Answer::none;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

}  // namespace

struct SingleInstance::Request {
    std::vector<std::string> args;
    std::string cwd;
};

// One hand-over between the serving thread, which answers it, and the main thread, which shows
// the window. Whoever comes first decides: the main thread claims it and runs the callback, or the
// exit or the end of the wait drops it, and then the callback never runs.
class SingleInstance::Pending {
public:
    // Main thread: true when the callback is to run now.
    bool claim() { return settle(State::shown); }
    void drop() { (void)settle(State::dropped); }
    // Serving thread: true when the main thread claimed it within `limit`; dropped otherwise.
    bool shown_within(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_settled.wait_for(lock, limit, [this] { return m_state != State::waiting; });
        if (m_state == State::waiting) m_state = State::dropped;
        return m_state == State::shown;
    }

private:
    enum class State { waiting, shown, dropped };
    bool settle(State to) {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::waiting) return false;
            m_state = to;
        }
        m_settled.notify_all();
        return true;
    }
    std::mutex m_mutex;
    std::condition_variable m_settled;
    State m_state = State::waiting;
};

SingleInstance::SingleInstance(Callback callback)
    : SingleInstance(std::move(callback), Options{}) {}
SingleInstance::SingleInstance(Callback callback, Options options)
    : m_callback(std::move(callback)), m_options(std::move(options)) {}

SingleInstance::~SingleInstance() {
    if (m_listen_fd >= 0) {
        stop_taking_hand_overs();            // ends a wait for the main thread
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
    if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) return become_primary(app);
    return hand_over_or_start(app);
}

// The lock is ours: a socket left by a process that died goes, a fresh one is bound.
Result<void> SingleInstance::become_primary(AppHandle& app) {
    auto addr = socket_address(m_socket_path);
    std::error_code ec;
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
    m_thread = std::thread([this, &app] { serve(app); });
    return {};
}

// Another process holds the guard: hand over to it, or wait while it goes away and then take the
// lock. Only a holder that never answers, or one still there when the wait is over, makes this an
// ordinary instance.
Result<void> SingleInstance::hand_over_or_start(AppHandle& app) {
    std::error_code ec;
    nlohmann::json message = {{"args", m_options.args ? *m_options.args : platform::command_line()},
                              {"cwd", std::filesystem::current_path(ec).string()}};
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto deadline = std::chrono::steady_clock::now() + m_options.exit_wait;
    int unanswered = 0;
    for (;;) {
        const Answer answer = hand_over(m_socket_path, text);
        if (answer == Answer::ok) {
            app.terminate(0);
            // Reached only where terminate() returns (tests with the fake window system).
            return make_error("handed over to the running instance", handed_over_code);
        }
        if (answer == Answer::none) ++unanswered;
        std::this_thread::sleep_for(connect_pause);
        if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) return become_primary(app);
        if (unanswered >= unanswered_attempts || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    log::warn(log_target, unanswered >= unanswered_attempts
                              ? "the running instance does not answer; starting as an ordinary "
                                "instance"
                              : "the running instance is still going away; starting as an "
                                "ordinary instance");
    ::close(m_lock_fd);
    m_lock_fd = -1;
    return {};
}

void SingleInstance::on_run_event(AppHandle&, const RunEvent& event) {
    if (event.kind == RunEventKind::exit_requested) stop_taking_hand_overs();
}

void SingleInstance::stop_taking_hand_overs() {
    std::lock_guard lock(m_mutex);
    m_exiting = true;
    if (m_pending) m_pending->drop();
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
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        set_timeout(fd, std::chrono::seconds(3));
        auto line = read_line(fd);
        nlohmann::json message = line ? nlohmann::json::parse(*line, nullptr, false)
                                      : nlohmann::json(nlohmann::json::value_t::discarded);
        bool valid = message.is_object() && message.contains("args") &&
                     message["args"].is_array() && message.contains("cwd") &&
                     message["cwd"].is_string();
        if (valid) {
            Request request;
            for (const auto& a : message["args"])
                if (a.is_string()) request.args.push_back(a.get<std::string>());
            request.cwd = message["cwd"].get<std::string>();
            send_all(fd, answer(app, std::move(request)) + "\n");
        }
        ::close(fd);
    }
}

std::string SingleInstance::answer(AppHandle& app, Request request) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        if (m_exiting) return "exiting";
        m_pending = pending;
    }
    app.run_on_main([pending, cb = m_callback, &app, request = std::move(request)] {
        if (pending->claim() && cb) cb(app, request.args, request.cwd);
    });
    const bool shown = pending->shown_within(shown_wait);
    std::lock_guard lock(m_mutex);
    m_pending.reset();
    if (shown) return "ok";
    return m_exiting ? "exiting" : "busy";
}

}  // namespace fw::plugins
