// Opening a path or URL with the system's handler.
//
// Windows: ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL), or with
// `with` as the program and the target as its one parameter; a return value of 32 or less is the
// error. Linux (here): the opener program runs detached, its one argument the target, started
// directly (never through a shell, so no character of the target is interpreted), with standard
// input from the null device and default signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/platform.hpp"

namespace fw::platform {
namespace {

// The program that opens targets: $PARCELO_OPENER (tests put a recorder there), else xdg-open.
std::string system_opener() {
    const char* env = std::getenv("PARCELO_OPENER");
    return env && *env ? std::string(env) : std::string("xdg-open");
}

}  // namespace

Result<void> open_with_system(const std::string& target, const std::string& with) {
    if (target.empty()) return make_error("nothing to open");
    std::vector<std::string> argv_text;
    argv_text.push_back(with.empty() ? system_opener() : with);
    if (argv_text[0] == "gio") argv_text.push_back("open");
    argv_text.push_back(target);
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return make_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));

    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return make_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(e));
    }
    if (child == 0) {
        // Detach: a new session, and a grandchild that init adopts, so nothing waits for the
        // opener and it outlives neither our process group nor our terminal.
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // Default signals: the caller's thread may block the stop signals (the backend takes them
        // on one waiting thread) and SIGPIPE may be ignored; the mask and ignored signals would
        // otherwise pass through exec to the opener.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT}) ::signal(sig, SIG_DFL);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            if (null_fd != STDIN_FILENO) ::close(null_fd);
        }
        ::execvp(argv[0], argv.data());
        int e = errno;
        ssize_t ignored = ::write(report[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof exec_errno))
        return make_error(std::string("cannot start ") + argv_text[0] + ": " +
                          std::strerror(exec_errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return make_error(std::string("cannot start ") + argv_text[0]);
    return {};
}

}  // namespace fw::platform
