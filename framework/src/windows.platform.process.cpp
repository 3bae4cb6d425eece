// Processes and file handles on Windows, behind the declarations in platform.hpp.
//
// A FileHandle holds a C runtime descriptor over a HANDLE opened in binary mode; spawn hands the
// HANDLE to the child. A Child holds the process id; its process HANDLE waits in a table of this
// file until the child has been waited for, as a Linux child waits as a zombie: while it is open
// the id cannot name another process.
#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>
#include <vector>

#include "framework/platform.hpp"
#include "windows.platform.text.hpp"

namespace fw::platform {
namespace {

using windows::system_error;

Error bad_handle() { return system_error(ERROR_INVALID_HANDLE); }

// The process HANDLE of every started child not yet waited for, by process id.
class ChildTable {
public:
    void add(DWORD pid, HANDLE process) {
        std::lock_guard lock(m_mutex);
        m_handles[pid] = process;
    }
    HANDLE find(DWORD pid) {
        std::lock_guard lock(m_mutex);
        auto it = m_handles.find(pid);
        return it == m_handles.end() ? nullptr : it->second;
    }
    void close(DWORD pid) {
        std::lock_guard lock(m_mutex);
        if (auto it = m_handles.find(pid); it != m_handles.end()) {
            CloseHandle(it->second);
            m_handles.erase(it);
        }
    }

private:
    std::mutex m_mutex;
    std::map<DWORD, HANDLE> m_handles;
};

ChildTable& children() {
    static ChildTable table;
    return table;
}

// The job whose children end with this process: its one handle, not inheritable, stays open until
// the process ends, and then the system ends every process in it.
Result<HANDLE> kill_on_close_job() {
    static const Result<HANDLE> job = []() -> Result<HANDLE> {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return system_error(GetLastError());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            const DWORD err = GetLastError();
            CloseHandle(j);
            return system_error(err);
        }
        return j;
    }();
    return job;
}

// An inheritable copy of `source` for one child, closed once the child has been created.
class InheritedHandle {
public:
    explicit InheritedHandle(HANDLE source) {
        if (source && source != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &m_handle, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
    }
    InheritedHandle(const InheritedHandle&) = delete;
    InheritedHandle& operator=(const InheritedHandle&) = delete;
    ~InheritedHandle() {
        if (m_handle) CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// The child's standard handle: the given file's, else the parent's own.
HANDLE standard_source(const FileHandle* given, DWORD parent_std) {
    if (given && given->valid()) return reinterpret_cast<HANDLE>(_get_osfhandle(given->fd()));
    return GetStdHandle(parent_std);
}

// The attribute list that limits inheritance to `handles` (STARTUPINFOEX owns a pointer to it).
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        m_list = list;
        if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       m_handles.data(), m_handles.size() * sizeof(HANDLE), nullptr,
                                       nullptr))
            m_error = GetLastError();
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (m_list) DeleteProcThreadAttributeList(m_list);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }
    DWORD error() const { return m_list ? m_error : ERROR_NOT_ENOUGH_MEMORY; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<unsigned char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    DWORD m_error = 0;
};

std::wstring command_line_of(const ProcessSpec& launch) {
    std::wstring line = windows::quote_argument(launch.program.native());
    for (const std::string& arg : launch.args)
        line += L" " + windows::quote_argument(windows::widen(arg));
    return line;
}

// Puts a suspended child into the kill-on-close job; on failure the child is ended.
Result<void> join_job(const PROCESS_INFORMATION& pi) {
    auto job = kill_on_close_job();
    DWORD err = job ? 0 : static_cast<DWORD>(job.error().code);
    if (job && !AssignProcessToJobObject(*job, pi.hProcess)) err = GetLastError();
    if (err == 0) return {};
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return system_error(err);
}

}  // namespace

std::uint32_t current_pid() { return GetCurrentProcessId(); }

FileHandle::~FileHandle() {
    if (m_fd >= 0) _close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) _close(m_fd);
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

// _dup duplicates the HANDLE: both name the same open file and so share its position.
Result<FileHandle> FileHandle::duplicate() const {
    if (m_fd < 0) return bad_handle();
    const int fd = _dup(m_fd);
    if (fd < 0) return system_error(_doserrno ? _doserrno : ERROR_INVALID_HANDLE);
    return FileHandle(fd);
}

// WriteFile on the HANDLE itself: no text-mode translation of the runtime comes in between.
Result<void> FileHandle::write_all(std::string_view text) {
    if (m_fd < 0) return bad_handle();
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    if (h == INVALID_HANDLE_VALUE) return bad_handle();
    while (!text.empty()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!WriteFile(h, text.data(), chunk, &n, nullptr)) return system_error(GetLastError());
        if (n == 0) return make_error("failed to write whole buffer");
        text.remove_prefix(n);
    }
    return {};
}

namespace {

// A descriptor of the C runtime over a new HANDLE, in binary mode.
Result<FileHandle> open_for_writing(const std::filesystem::path& path, DWORD access,
                                    DWORD disposition, int append) {
    HANDLE h =
        CreateFileW(windows::long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY | append);
    if (fd < 0) {
        CloseHandle(h);
        return bad_handle();
    }
    return FileHandle(fd);
}

}  // namespace

Result<FileHandle> open_truncate(const std::filesystem::path& path, Links links) {
    if (links == Links::refuse) {
        const DWORD attributes = GetFileAttributesW(windows::long_path(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return system_error(ERROR_CANT_RESOLVE_FILENAME);
    }
    return open_for_writing(path, GENERIC_WRITE, CREATE_ALWAYS, 0);
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end.
Result<FileHandle> open_append(const std::filesystem::path& path) {
    return open_for_writing(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_APPEND);
}

const char* null_device() { return "NUL"; }

const char* java_launcher_name() { return "java.exe"; }

Result<Child> spawn(const ProcessSpec& launch) {
    if (launch.program.empty()) return system_error(ERROR_FILE_NOT_FOUND);
    InheritedHandle in(GetStdHandle(STD_INPUT_HANDLE));
    InheritedHandle out(standard_source(launch.stdout_handle, STD_OUTPUT_HANDLE));
    InheritedHandle err(standard_source(launch.stderr_handle, STD_ERROR_HANDLE));
    std::vector<HANDLE> inherit;
    for (const InheritedHandle* h : {&in, &out, &err}) {
        if (h->get()) inherit.push_back(h->get());
    }
    HandleList list(inherit);
    if (!inherit.empty() && list.error() != 0) return system_error(list.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = err.get();
    si.lpAttributeList = inherit.empty() ? nullptr : list.get();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (launch.no_window) flags |= CREATE_NO_WINDOW;
    if (launch.end_with_parent) flags |= CREATE_SUSPENDED;

    std::wstring line = command_line_of(launch);
    // A program named without a folder is looked up as CreateProcessW looks up the first word of
    // the command line (the program's folder, the current one, the system's, then PATH).
    const bool search = !launch.program.has_parent_path();
    const std::wstring app = search ? std::wstring() : launch.program.native();
    const std::wstring dir = launch.working_dir.native();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(search ? nullptr : app.c_str(), line.data(), nullptr, nullptr,
                        inherit.empty() ? FALSE : TRUE, flags, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
        return system_error(GetLastError());
    if (launch.end_with_parent) {
        if (auto joined = join_job(pi); !joined) return joined.error();
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    children().add(pi.dwProcessId, pi.hProcess);
    return Child(static_cast<int>(pi.dwProcessId));
}

Result<void> Child::kill() {
    if (m_pid <= 0) return make_error("no process");
    if (m_status) return make_error("invalid argument: can't kill an exited process");
    HANDLE h = children().find(static_cast<DWORD>(m_pid));
    if (!h) return bad_handle();
    if (!TerminateProcess(h, 1)) return system_error(GetLastError());
    return {};
}

Result<void> Child::request_stop() {
    if (m_pid <= 0) return make_error("no process");
    if (m_status) return make_error("invalid argument: can't stop an exited process");
    return make_error(
        "cannot ask the process to stop: a process without a console window takes no request "
        "from outside on Windows");
}

Result<int> Child::wait() {
    if (m_status) return *m_status;
    if (m_pid <= 0) return make_error("no process");
    if (auto status = wait_for(std::chrono::milliseconds(INFINITE))) return *status;
    return system_error(GetLastError());
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    const DWORD pid = static_cast<DWORD>(m_pid);
    HANDLE h = children().find(pid);
    if (!h) return std::nullopt;
    const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE);
    if (WaitForSingleObject(h, static_cast<DWORD>(std::max<decltype(ms)>(ms, 0))) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code)) return std::nullopt;
    m_status = static_cast<int>(code);
    children().close(pid);
    return m_status;
}

std::optional<int> Child::try_wait() { return wait_for(std::chrono::milliseconds(0)); }

// The folder keeps its other attributes; a failure (a missing folder, no right to change it)
// leaves it as it was, as the contract allows.
void hide_folder(const std::filesystem::path& folder) {
    const std::wstring p = windows::long_path(folder);
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(p.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

}  // namespace fw::platform
