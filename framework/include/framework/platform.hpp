// The seam for everything that differs between Windows and Linux. The Linux side is implemented in
// src/linux.platform.*.cpp, the Windows side in src/windows.platform.*.cpp (built by
// windows/CMakeLists.txt); what each does on Windows is described next to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace fw::platform {

// --- folders (src/linux.platform.dirs.cpp) ---
// Windows: FOLDERID_RoamingAppData. Linux: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> roaming_data_dir();
// Windows: FOLDERID_LocalAppData. Linux: the same as roaming_data_dir().
Result<std::filesystem::path> local_data_dir();
// The folder of the running executable.
Result<std::filesystem::path> executable_dir();
// The user's own temporary folder, never one that other users can plant files in.
// Windows: GetTempPath2W. Linux: $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp/<name>-<uid> (0700,
// owned by the user; refused when it is not).
Result<std::filesystem::path> user_temp_dir();
// The user's runtime folder for sockets and locks (Linux: $XDG_RUNTIME_DIR, else user_temp_dir()).
Result<std::filesystem::path> user_runtime_dir();
// The process's own command line, the program first (Windows: CommandLineToArgvW).
std::vector<std::string> command_line();

// --- processes (src/linux.platform.process.cpp) ---
// Windows: the process id of GetCurrentProcessId(); Linux: getpid().
std::uint32_t current_pid();

// A file handle that can be given to a child as its standard output or error.
// Windows: a HANDLE made inheritable for the child; Linux: a file descriptor.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    // A second handle sharing the same open file and file position.
    Result<FileHandle> duplicate() const;
    Result<void> write_all(std::string_view text);
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Whether opening a path may go through a symbolic link that stands at the path itself.
enum class Links { follow, refuse };
// Opens for writing: created when missing, truncated when present (never appending). With
// Links::refuse a link at the path is an error, so a link planted in a shared folder cannot make
// this empty its target (Linux: O_NOFOLLOW; Windows: a reparse point at the path is refused).
Result<FileHandle> open_truncate(const std::filesystem::path& path, Links links = Links::follow);
// Opens for appending, created when missing: every write goes to the end as one piece, so the
// lines of writers that share the file interleave whole. Windows: CreateFileW with
// FILE_APPEND_DATA and OPEN_ALWAYS.
Result<FileHandle> open_append(const std::filesystem::path& path);
// The null device: "NUL" on Windows, "/dev/null" here.
const char* null_device();
// The Java launcher's file name: "java.exe" on Windows, "java" here.
const char* java_launcher_name();

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::filesystem::path working_dir;
    // Standard output and error of the child; when invalid, the parent's own are inherited.
    // Standard input and the environment are always the parent's.
    const FileHandle* stdout_handle = nullptr;
    const FileHandle* stderr_handle = nullptr;
    // Windows: CREATE_NO_WINDOW (0x08000000). Linux: nothing to do.
    bool no_window = true;
    // The child ends when this process ends, however it ends (a crash, kill -9, a lost display,
    // a log-out), so it never runs on without its owner.
    // Linux: the child asks the kernel for SIGTERM on its parent's death (PR_SET_PDEATHSIG, set
    // between fork and exec, and a parent that died before that makes the child end at once).
    // SIGTERM rather than SIGKILL lets a child that handles it finish what it writes. The kernel
    // ties the signal to the thread that forked, not to the process: spawn refuses such a child
    // anywhere but on the main thread, which lives as long as the process.
    // Windows: a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose one handle the parent
    // keeps, not inheritable, until it ends; the child is created with CREATE_SUSPENDED, assigned
    // to the job, then resumed, so nothing it starts escapes the job. When the parent ends, the
    // system closes that handle and ends every process in the job (at once: there is no request).
    // Any thread may start it there.
    bool end_with_parent = false;
};

// A started child process. Movable, not copyable. Dropping it neither kills nor waits.
class Child {
public:
    Child() = default;
    explicit Child(int pid) : m_pid(pid) {}
    // One owner per child: a copy could kill or reap a pid that another copy already reaped.
    Child(Child&& o) noexcept : m_pid(o.m_pid), m_status(o.m_status) { o.m_pid = -1; }
    Child& operator=(Child&& o) noexcept {
        if (this != &o) {
            m_pid = o.m_pid;
            m_status = o.m_status;
            o.m_pid = -1;
        }
        return *this;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    Result<void> kill();
    // Asks the child to end, so that it can finish and close what it writes; it may take its time
    // or refuse. Fails, as kill() does, for a child that has already been waited for.
    // Linux: SIGTERM. Windows: nothing from outside reaches a process without a console window;
    // until the backend has a request of its own (a named event that it waits on, say), this
    // fails there and callers go on to kill().
    Result<void> request_stop();
    // Waits with no time limit; returns the exit status.
    Result<int> wait();
    // Waits up to `timeout`; the exit status once the child has ended, nothing while it runs on.
    // Windows: WaitForSingleObject(timeout), then GetExitCodeProcess.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Non-blocking check; the exit status once the child has ended.
    std::optional<int> try_wait();

private:
    int m_pid = -1;
    std::optional<int> m_status;
};

Result<Child> spawn(const ProcessSpec& launch);

// Marks a folder hidden and system, keeping its other attributes. Windows: SetFileAttributesW on
// the long-path form; every failure ignored. Linux: nothing to do.
void hide_folder(const std::filesystem::path& folder);

// --- files and folders (src/linux.platform.files.cpp) ---
// The whole file's bytes. The error is the system's text ("Is a directory (os error 21)").
// Windows: CreateFileW and ReadFile (a folder does not open: access denied).
Result<std::string> read_file(const std::filesystem::path& path);
// Makes one folder for this user alone; a folder already there is no error and is left as it
// is. Linux: mode 0700. Windows: CreateDirectoryW, which gives it the access rules of its parent
// (in the user's own temporary folder: the user alone).
Result<void> create_private_folder(const std::filesystem::path& dir);
enum class FolderOwner { missing, this_user_alone, other };
// Who may change what a folder holds. Anything but a folder, a link included, is `other`.
// Linux: lstat, a folder of this user that neither group nor others may write into. Windows: a
// folder that is no reparse point (its access rules are its parent's, see above).
FolderOwner folder_owner(const std::filesystem::path& dir);
// The path's own text: Linux its bytes as they are (not always UTF-8); Windows its UTF-16 as
// UTF-8, with U+FFFD for a surrogate that has no partner.
std::string native_text(const std::filesystem::path& path);
// The path that the program's UTF-8 text names, the reverse of native_text. (A path made from a
// std::string reads it in the ANSI code page on Windows.) Linux: the bytes as they are.
std::filesystem::path path_from_text(std::string_view text);

// --- threads (src/linux.platform.thread.cpp) ---
// Runs `work` on a thread of its own with a stack of `stack_size` bytes and waits for it to end.
// `name` is the thread's name for debuggers; `work` must catch what it throws. The error is the
// system's text when the thread cannot be made (Linux: pthread_create's strerror; Windows:
// CreateThread, with the stack size as a reservation).
Result<void> run_on_thread(std::size_t stack_size, const char* name,
                           const std::function<void()>& work);

// --- opening (src/linux.platform.open.cpp) ---
// Opens a path or URL with the system's handler (Windows: ShellExecuteW "open"; Linux: xdg-open,
// or the program named by $PARCELO_OPENER, which tests set). `with` names a program instead.
Result<void> open_with_system(const std::string& target, const std::string& with = {});

}  // namespace fw::platform
