// Processes and file handles on Linux. The Windows side of each function is described beside it;
// a Windows port fills it in behind the same declarations in platform.hpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform.hpp"
#include "linux.platform.error.hpp"

namespace fw::platform {

Error posix::system_error(int err) {
    return make_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")",
                      err);
}

namespace {

using posix::system_error;

// Moves a descriptor that the child is about to overwrite out of the way (0, 1 and 2 are the
// targets of dup2). Runs in the forked child: only async-signal-safe calls.
int above_standard(int fd) {
    if (fd >= 0 && fd <= 2) return fcntl(fd, F_DUPFD, 3);
    return fd;
}

// Sends errno up the report pipe and ends the forked child.
[[noreturn]] void report_and_exit(int report_fd) {
    int err = errno;
    ssize_t n = write(report_fd, &err, sizeof err);
    (void)n;
    _exit(127);
}

// What the forked child needs from the parent, all made before fork.
struct ChildSetup {
    int report_fd;
    int out_fd;
    int err_fd;
    const char* dir;
    const char* program;
    char* const* argv;
    bool search_path;
    // The parent's pid when the child is to end with it, else 0.
    pid_t parent;
};

// Everything after fork and before exec. On failure the errno goes up the pipe and the child ends.
[[noreturn]] void exec_child(const ChildSetup& setup) {
    const int report_fd = setup.report_fd;
    auto fail = [report_fd]() { report_and_exit(report_fd); };
    // The child starts with the default signal dispositions and mask, whatever the shell changed.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (setup.parent != 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) < 0) fail();
        // A parent that died before the request was made never sends the signal; the orphan has
        // been adopted by then, and getppid() names whoever adopted it.
        if (getppid() != setup.parent) _exit(128 + SIGTERM);
    }
    const int out_fd = above_standard(setup.out_fd);
    const int err_fd = above_standard(setup.err_fd);
    if (out_fd >= 0 && dup2(out_fd, 1) < 0) fail();
    if (err_fd >= 0 && dup2(err_fd, 2) < 0) fail();
    if (setup.dir && chdir(setup.dir) < 0) fail();
    // No descriptor of the shell other than the standard three reaches the program; the report
    // pipe closes itself on a successful exec.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != report_fd) close(fd);
        }
    }
    if (setup.search_path) {
        execvp(setup.program, setup.argv);
    } else {
        execv(setup.program, setup.argv);
    }
    report_and_exit(report_fd);
}

}  // namespace

// Windows: GetCurrentProcessId().
std::uint32_t current_pid() { return static_cast<std::uint32_t>(getpid()); }

// Windows: CloseHandle.
FileHandle::~FileHandle() {
    if (m_fd >= 0) close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) close(m_fd);
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

// Windows: DuplicateHandle on the current process, inheritable. A duplicate shares the open file
// and so its file position. Here the copy closes on exec; spawn gives it to the child explicitly.
Result<FileHandle> FileHandle::duplicate() const {
    if (m_fd < 0) return make_error("Bad file descriptor (os error 9)", EBADF);
    int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return system_error(errno);
    return FileHandle(fd);
}

// Windows: WriteFile until everything is written.
Result<void> FileHandle::write_all(std::string_view text) {
    if (m_fd < 0) return make_error("Bad file descriptor (os error 9)", EBADF);
    while (!text.empty()) {
        ssize_t n = ::write(m_fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) return make_error("failed to write whole buffer");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Windows: CreateFileW with GENERIC_WRITE, CREATE_ALWAYS (shared for reading and writing).
Result<FileHandle> open_truncate(const std::filesystem::path& path, Links links) {
    const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | no_follow, 0666);
    if (fd < 0) return system_error(errno);
    return FileHandle(fd);
}

Result<FileHandle> open_append(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return system_error(errno);
    return FileHandle(fd);
}

const char* null_device() { return "/dev/null"; }

const char* java_launcher_name() { return "java"; }

// Windows: CreateProcessW with the quoted command line, the working folder, the inherited
// environment, STARTF_USESTDHANDLES with the given handles (the parent's standard input), handle
// inheritance limited to those (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) and CREATE_NO_WINDOW when
// no_window is set; with end_with_parent also CREATE_SUSPENDED, AssignProcessToJobObject on the
// kill-on-close job and ResumeThread. Its failure is GetLastError's text.
Result<Child> spawn(const ProcessSpec& launch) {
    const std::string program = launch.program.string();
    if (program.empty()) return system_error(ENOENT);
    if (launch.end_with_parent && gettid() != getpid()) {
        return make_error(
            "a child that ends with its parent must be started on the main thread "
            "(the parent-death signal follows the thread that starts it)");
    }
    std::vector<std::string> storage;
    storage.reserve(launch.args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = launch.working_dir.string();
    const bool search_path = program.find('/') == std::string::npos;
    const int out_fd =
        launch.stdout_handle && launch.stdout_handle->valid() ? launch.stdout_handle->fd() : -1;
    const int err_fd =
        launch.stderr_handle && launch.stderr_handle->valid() ? launch.stderr_handle->fd() : -1;

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return system_error(errno);
    const ChildSetup setup{.report_fd = report[1],
                           .out_fd = out_fd,
                           .err_fd = err_fd,
                           .dir = dir.empty() ? nullptr : dir.c_str(),
                           .program = program.c_str(),
                           .argv = argv.data(),
                           .search_path = search_path,
                           .parent = launch.end_with_parent ? getpid() : 0};
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return system_error(err);
    }
    if (pid == 0) {
        close(report[0]);
        exec_child(setup);
    }
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == 0) return Child(pid);
    // The child reported a failure before or in exec (or the read itself failed): reap it.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != sizeof child_errno) return make_error("failed to read the start report of the child");
    return system_error(child_errno);
}

// Windows: TerminateProcess(handle, 1). Killing a child that has already been waited for fails.
Result<void> Child::kill() {
    if (m_pid <= 0) return make_error("no process");
    if (m_status) return make_error("invalid argument: can't kill an exited process");
    if (::kill(m_pid, SIGKILL) < 0) return system_error(errno);
    return {};
}

// Windows: no request reaches a process without a console window from outside (see the header).
Result<void> Child::request_stop() {
    if (m_pid <= 0) return make_error("no process");
    if (m_status) return make_error("invalid argument: can't stop an exited process");
    if (::kill(m_pid, SIGTERM) < 0) return system_error(errno);
    return {};
}

namespace {
// The exit code, or 128 plus the signal number for a child ended by a signal (as shells do).
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}
}  // namespace

// Windows: WaitForSingleObject(INFINITE), then GetExitCodeProcess.
Result<int> Child::wait() {
    if (m_status) return *m_status;
    if (m_pid <= 0) return make_error("no process");
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) return system_error(errno);
    }
    m_status = decode_status(status);
    return *m_status;
}

// Windows: WaitForSingleObject(timeout), then GetExitCodeProcess. Here a child cannot be waited
// for with a limit, so it is looked at every few milliseconds.
std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto status = try_wait()) return status;
        if (m_pid <= 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Windows: WaitForSingleObject(0), then GetExitCodeProcess.
std::optional<int> Child::try_wait() {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != m_pid) return std::nullopt;
    m_status = decode_status(status);
    return m_status;
}

// Linux has no hidden or system attribute: nothing (Windows: windows.platform.process.cpp).
void hide_folder(const std::filesystem::path&) {}

}  // namespace fw::platform
