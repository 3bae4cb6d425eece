#include "formats/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace parcelo::formats {
namespace {

// Windows opens a file in text mode, which writes every LF as CR LF, unless it is told O_BINARY;
// POSIX has only the one mode. O_NOINHERIT is Windows' name for a descriptor no child inherits.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif

int create_exclusive(const std::filesystem::path& path) {
    const int flags = O_CREAT | O_EXCL | O_WRONLY | O_BINARY | O_CLOEXEC;
#ifdef _WIN32
    return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), flags, 0644);
#endif
}

}  // namespace

common::Error file_error(const char* what, const std::filesystem::path& path) {
    int code = disk_full_errno(errno) ? kDiskFull : 0;
    return common::make_error(
        std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno), code,
        common::Origin::file_system);
}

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

common::Result<void> fill_new_file(const std::filesystem::path& path, const FillFile& fill) {
    int fd = create_exclusive(path);
    if (fd < 0) return file_error("create", path);
    auto r = fill(fd);
    if (::close(fd) != 0 && r) r = file_error("write", path);
    if (!r) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return r;
}

common::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return fill_new_file(path, [&](int fd) -> common::Result<void> {
        if (!write_all(fd, bytes)) return file_error("write", path);
        return {};
    });
}

}  // namespace parcelo::formats
