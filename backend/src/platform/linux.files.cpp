// The Linux side of files.hpp: POSIX calls, and renameat2 for renames that replace nothing.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"

namespace parcelo::platform {
namespace {

int open_flags(Access access) {
    switch (access) {
        case Access::write:
            return O_WRONLY;
        case Access::append:
            return O_WRONLY | O_APPEND;
        case Access::read_write:
            return O_RDWR;
    }
    // Reached only by a value outside the enum.
    return O_WRONLY;
}

}  // namespace

File File::create_new(const std::filesystem::path& path, Access access, Readers readers,
                      Links links) {
    // O_CREAT with O_EXCL makes the check for an existing name and the creation one step.
    // O_CLOEXEC keeps the descriptor from programs this process executes. The mode given below is
    // further reduced by the umask.
    int flags = O_CREAT | O_EXCL | O_CLOEXEC | open_flags(access);
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    return File(::open(path.c_str(), flags, readers == Readers::owner ? 0600 : 0644));
}

// The mode applies only to a file created here; an existing one keeps its own.
File File::create_or_truncate(const std::filesystem::path& path) {
    return File(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

File File::open_read(const std::filesystem::path& path, Links links) {
    const int flags = O_RDONLY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    return File(::open(path.c_str(), flags));
}

File File::open_read_write(const std::filesystem::path& path) {
    return File(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

bool File::close() {
    if (m_fd < 0) return true;
    // The descriptor is forgotten before the result is known. Linux frees the number even when
    // close reports an error, so a second close could hit a file another thread has just opened.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

// Goes on after a short write: if 6 of 10 bytes are taken, the next call writes 4 at `offset` + 6.
// A failure may leave the first part written. Not for a file opened with Access::append, where
// Linux appends whatever the offset.
bool File::write_all_at(std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

std::int64_t File::read(char* into, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(m_fd, into, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// pread leaves the file position alone, so a file being written in sequence can be read in
// between.
std::int64_t File::read_at(char* into, std::size_t n, std::uint64_t offset) const {
    for (;;) {
        ssize_t r = ::pread(m_fd, into, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return r;
    }
}

bool File::resize(std::uint64_t size) { return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

// A length of 0 means up to the end of the file. The result is ignored because this only gives the
// disk a head start; durability still needs flush().
void File::start_write_back() { ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool File::flush() { return ::fsync(m_fd) == 0; }

bool File::flush_data() { return ::fdatasync(m_fd) == 0; }

// The lock belongs to this opening of the file, so a second open of the same file is refused even
// within this process.
bool File::try_lock() { return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

std::optional<FileInfo> File::info() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return std::nullopt;
    // 077 selects the bits of group and others: mode 0640 leaves 040 and counts as open, 0600
    // leaves 0.
    return FileInfo{S_ISREG(st.st_mode), st.st_uid == ::geteuid(), (st.st_mode & 077) != 0};
}

bool File::restrict_to_owner() { return ::fchmod(m_fd, 0600) == 0; }

// Like write_all_at, but each write moves the file position, which is where the next one
// continues.
bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so no other process can take the name in between.
    // AT_FDCWD resolves relative paths against the working directory.
    return syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
           0;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Works only within one file system; across two it fails with EXDEV.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool link_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

std::size_t open_files_limit() {
    rlimit limit{};
    // An unlimited or unknown limit has no usable number, so 1024 is assumed.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// A duplicate at the top of the range grows the table to hold it, and every descriptor below.
void reserve_descriptors(std::size_t count) {
    // The highest number allowed is the limit less one, and F_DUPFD_CLOEXEC refuses anything above
    // it. With a limit of 1024, a `count` of 4096 asks for 1023.
    count = std::min(count, open_files_limit());
    // Also keeps `count - 1` from wrapping around at 0.
    if (count < 2) return;
    int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0) return;
    // Gives the lowest free number from `count - 1` up, so no descriptor in use is replaced.
    int top = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (top >= 0) ::close(top);
    ::close(any);
}

bool restrict_to_owner(const std::filesystem::path& path) {
    return ::chmod(path.c_str(), 0600) == 0;
}

common::Result<void> probe_writable(const std::filesystem::path& folder,
                                    const std::string& prefix) {
    std::string probe = (folder / (prefix + "XXXXXX")).string();
    // mkstemp writes the name it chose over the X's, so it needs a writable buffer, and the unlink
    // below uses that name.
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return common::make_error(std::strerror(errno), errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace parcelo::platform
