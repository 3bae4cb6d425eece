// The single-instance guard and hand-over on Linux: a lock file and a Unix socket in the given
// folder, both named after the identifier.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/platform_instance.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_message = 1 << 20;
// How long either end waits for the other's line.
constexpr auto line_wait = std::chrono::seconds(3);

fs::path lock_path(const fs::path& dir, std::string_view identifier) {
    return dir / (std::string(identifier) + ".lock");
}
fs::path socket_path(const fs::path& dir, std::string_view identifier) {
    return dir / (std::string(identifier) + ".sock");
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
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

bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

}  // namespace

// --- the guard ---

struct InstanceGuard::State {
    int fd = -1;
    bool held = false;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : m_state(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<InstanceGuard> InstanceGuard::open(const fs::path& dir, std::string_view identifier) {
    const fs::path path = lock_path(dir, identifier);
    auto state = std::make_unique<State>();
    state->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (state->fd < 0)
        return make_error("cannot open " + path.string() + ": " + std::strerror(errno), errno);
    return InstanceGuard(std::move(state));
}

bool InstanceGuard::try_take() {
    if (!m_state->held) m_state->held = ::flock(m_state->fd, LOCK_EX | LOCK_NB) == 0;
    return m_state->held;
}

bool InstanceGuard::held() const { return m_state && m_state->held; }

// --- one call ---

struct HandOverCall::State {
    int fd = -1;
    std::string message;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

HandOverCall::HandOverCall(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HandOverCall::HandOverCall(HandOverCall&&) noexcept = default;
HandOverCall& HandOverCall::operator=(HandOverCall&&) noexcept = default;
HandOverCall::~HandOverCall() = default;

const std::string& HandOverCall::message() const { return m_state->message; }

void HandOverCall::answer(std::string_view text) {
    (void)send_all(m_state->fd, std::string(text) + "\n");
}

// --- the listener ---

struct HandOverListener::State {
    int fd = -1;
    fs::path path;
    ~State() {
        if (fd < 0) return;
        ::close(fd);
        std::error_code ec;
        fs::remove(path, ec);
    }
};

HandOverListener::HandOverListener(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HandOverListener::HandOverListener(HandOverListener&&) noexcept = default;
HandOverListener& HandOverListener::operator=(HandOverListener&&) noexcept = default;
HandOverListener::~HandOverListener() = default;

// Called with the guard held: a socket left by a process that died goes, a fresh one is bound.
Result<HandOverListener> HandOverListener::open(const fs::path& dir, std::string_view identifier) {
    auto state = std::make_unique<State>();
    state->path = socket_path(dir, identifier);
    auto addr = socket_address(state->path);
    std::error_code ec;
    fs::remove(state->path, ec);
    int fd = addr ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd, 8) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        return make_error("cannot listen on " + state->path.string() + ": " + std::strerror(err),
                          err);
    }
    state->fd = fd;
    return HandOverListener(std::move(state));
}

std::optional<HandOverCall> HandOverListener::next() {
    for (;;) {
        int fd = ::accept4(m_state->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::nullopt;  // shut down
        }
        auto call = std::make_unique<HandOverCall::State>();
        call->fd = fd;
        // Only the same user may hand over (the folder is private too; this also covers a
        // runtime folder that is not).
        if (!same_user(fd)) continue;
        set_timeout(fd, line_wait);
        auto line = read_line(fd);
        if (!line) continue;
        call->message = std::move(*line);
        return HandOverCall(std::move(call));
    }
}

// Wakes the accept() of the serving thread; the descriptor stays open until the listener goes.
void HandOverListener::stop() { ::shutdown(m_state->fd, SHUT_RDWR); }

// --- the caller ---

std::optional<std::string> hand_over(const fs::path& dir, std::string_view identifier,
                                     std::string_view message, std::chrono::milliseconds timeout) {
    auto addr = socket_address(socket_path(dir, identifier));
    if (!addr) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    set_timeout(fd, timeout);
    std::optional<std::string> reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
        send_all(fd, std::string(message) + "\n")) {
        reply = read_line(fd);
    }
    ::close(fd);
    return reply;
}

}  // namespace fw::platform
