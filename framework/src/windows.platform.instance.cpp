// The single-instance guard and hand-over on Windows: a named mutex whose existence is the guard,
// and a named pipe, both named after the identifier and the user's SID. Every wait on the pipe is
// overlapped, so that a caller that never writes, or a listener told to stop, never holds a
// thread.
// windows.h (through the text header) before sddl.h, which needs its macros.
#include "windows.platform.text.hpp"
// clang-format off
#include <sddl.h>
// clang-format on

#include <algorithm>

#include "framework/platform_instance.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_message = 1 << 20;
constexpr DWORD line_wait_ms = 3000;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    OwnedHandle(OwnedHandle&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        std::swap(m_h, o.m_h);
        return *this;
    }
    ~OwnedHandle() {
        if (m_h) CloseHandle(m_h);
    }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HANDLE m_h;
};

// The SID of the process's user as text ("S-1-5-21-...").
Result<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return windows::system_error(GetLastError());
    OwnedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return windows::system_error(GetLastError());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return windows::system_error(GetLastError());
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

Result<std::wstring> mutex_name(std::string_view identifier) {
    auto sid = user_sid();
    if (!sid) return sid.error();
    return L"Local\\" + windows::widen(identifier) + L"." + *sid;
}

// The mutex is per session (Local\), so the pipe is too.
Result<std::wstring> pipe_name(std::string_view identifier) {
    auto sid = user_sid();
    if (!sid) return sid.error();
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + windows::widen(identifier) + L"." + *sid + L"." +
           std::to_wstring(session);
}

// Waits for an overlapped operation that `started` began, up to `timeout_ms` or until `stop` is
// set; an operation that does not finish in time is cancelled. The bytes moved, or nothing.
std::optional<DWORD> finish(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD timeout_ms,
                            HANDLE stop = nullptr) {
    DWORD n = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    const HANDLE events[] = {ov.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout_ms);
    if (woke == WAIT_OBJECT_0) {
        if (GetOverlappedResult(h, &ov, &n, FALSE)) return n;
        return std::nullopt;
    }
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &n, TRUE);
    return std::nullopt;
}

bool write_all(HANDLE h, HANDLE event, std::string_view data) {
    while (!data.empty()) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 16));
        auto n = finish(h, ov, WriteFile(h, data.data(), chunk, nullptr, &ov), line_wait_ms);
        if (!n || *n == 0) return false;
        data.remove_prefix(*n);
    }
    return true;
}

// Reads up to the first line feed (without it); nothing on error, timeout or an overlong line.
std::optional<std::string> read_line(HANDLE h, HANDLE event, DWORD timeout_ms,
                                     HANDLE stop = nullptr) {
    std::string out;
    char buf[4096];
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return std::nullopt;
        OVERLAPPED ov{};
        ov.hEvent = event;
        auto n = finish(h, ov, ReadFile(h, buf, sizeof buf, nullptr, &ov),
                        static_cast<DWORD>(deadline - now), stop);
        if (!n || *n == 0) return std::nullopt;
        out.append(buf, *n);
        if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
        if (out.size() > max_message) return std::nullopt;
    }
}

OwnedHandle make_event() { return OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

}  // namespace

// --- the guard ---

struct InstanceGuard::State {
    std::wstring name;
    OwnedHandle mutex;
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : m_state(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<InstanceGuard> InstanceGuard::open(const fs::path&, std::string_view identifier) {
    auto name = mutex_name(identifier);
    if (!name) return make_error("cannot name the instance guard: " + name.error().message);
    auto state = std::make_unique<State>();
    state->name = std::move(*name);
    return InstanceGuard(std::move(state));
}

// Whoever creates the mutex holds the guard. A handle of one that exists already is let go at
// once: kept, it would keep the mutex alive after its holder has ended.
bool InstanceGuard::try_take() {
    if (m_state->mutex) return true;
    OwnedHandle mutex(CreateMutexW(nullptr, FALSE, m_state->name.c_str()));
    if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) m_state->mutex = std::move(mutex);
    return static_cast<bool>(m_state->mutex);
}

bool InstanceGuard::held() const { return m_state && m_state->mutex; }

// --- one call ---

struct HandOverCall::State {
    HANDLE pipe = nullptr;  // the listener's
    HANDLE event = nullptr;
    std::string message;
    // Disconnecting discards what the caller has not read yet: the caller's end goes first (its
    // read ends), or the wait for it does.
    ~State() {
        char byte;
        OVERLAPPED ov{};
        ov.hEvent = event;
        (void)finish(pipe, ov, ReadFile(pipe, &byte, 1, nullptr, &ov), line_wait_ms);
        DisconnectNamedPipe(pipe);
    }
};

HandOverCall::HandOverCall(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HandOverCall::HandOverCall(HandOverCall&&) noexcept = default;
HandOverCall& HandOverCall::operator=(HandOverCall&&) noexcept = default;
HandOverCall::~HandOverCall() = default;

const std::string& HandOverCall::message() const { return m_state->message; }

void HandOverCall::answer(std::string_view text) {
    (void)write_all(m_state->pipe, m_state->event, std::string(text) + "\n");
}

// --- the listener ---

struct HandOverListener::State {
    OwnedHandle pipe;
    OwnedHandle event;
    OwnedHandle stop;
};

HandOverListener::HandOverListener(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HandOverListener::HandOverListener(HandOverListener&&) noexcept = default;
HandOverListener& HandOverListener::operator=(HandOverListener&&) noexcept = default;
HandOverListener::~HandOverListener() = default;

Result<HandOverListener> HandOverListener::open(const fs::path&, std::string_view identifier) {
    auto name = pipe_name(identifier);
    auto sid = user_sid();
    if (!name || !sid) return make_error("cannot name the hand-over pipe");
    // Open to this user alone; nobody else may even connect.
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return windows::system_error(GetLastError());
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    auto state = std::make_unique<State>();
    state->pipe = OwnedHandle(CreateNamedPipeW(
        name->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, &sa));
    const DWORD err = GetLastError();
    LocalFree(sd);
    if (!state->pipe)
        return make_error("cannot listen on " + windows::narrow(*name) + ": " +
                              windows::system_error(err).message,
                          static_cast<int>(err));
    state->event = make_event();
    state->stop = make_event();
    if (!state->event || !state->stop) return windows::system_error(GetLastError());
    return HandOverListener(std::move(state));
}

std::optional<HandOverCall> HandOverListener::next() {
    const HANDLE pipe = m_state->pipe.get();
    for (;;) {
        if (WaitForSingleObject(m_state->stop.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
        OVERLAPPED ov{};
        ov.hEvent = m_state->event.get();
        const BOOL started = ConnectNamedPipe(pipe, &ov);
        const bool connected = (!started && GetLastError() == ERROR_PIPE_CONNECTED) ||
                               finish(pipe, ov, started, INFINITE, m_state->stop.get());
        if (!connected) {
            DisconnectNamedPipe(pipe);
            continue;
        }
        auto call = std::make_unique<HandOverCall::State>();
        call->pipe = pipe;
        call->event = m_state->event.get();
        auto line = read_line(pipe, call->event, line_wait_ms, m_state->stop.get());
        if (!line) continue;  // the call hangs up as it goes
        call->message = std::move(*line);
        return HandOverCall(std::move(call));
    }
}

void HandOverListener::stop() { SetEvent(m_state->stop.get()); }

// --- the caller ---

std::optional<std::string> hand_over(const fs::path&, std::string_view identifier,
                                     std::string_view message, std::chrono::milliseconds timeout) {
    auto name = pipe_name(identifier);
    if (!name) return std::nullopt;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    OwnedHandle pipe;
    for (;;) {
        // Identification only: the listener learns who calls, it cannot act as the caller.
        pipe = OwnedHandle(CreateFileW(
            name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe || GetLastError() != ERROR_PIPE_BUSY) break;
        const ULONGLONG now = GetTickCount64();
        // Another caller is being answered: wait for the pipe to take the next one.
        if (now >= deadline || !WaitNamedPipeW(name->c_str(), static_cast<DWORD>(deadline - now)))
            return std::nullopt;
    }
    if (!pipe) return std::nullopt;
    OwnedHandle event = make_event();
    if (!event || !write_all(pipe.get(), event.get(), std::string(message) + "\n"))
        return std::nullopt;
    return read_line(pipe.get(), event.get(), static_cast<DWORD>(timeout.count()));
}

}  // namespace fw::platform
