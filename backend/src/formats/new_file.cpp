#include "formats/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace parcelo::formats {

common::Error file_error(const char* what, const std::filesystem::path& path) {
    int code = errno == ENOSPC || errno == EDQUOT ? kDiskFull : 0;
    return common::make_error(
        std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno), code);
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
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return file_error("create", path);
    auto r = fill(fd);
    if (::close(fd) != 0 && r) r = file_error("write", path);
    if (!r) ::unlink(path.c_str());
    return r;
}

common::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return fill_new_file(path, [&](int fd) -> common::Result<void> {
        if (!write_all(fd, bytes)) return file_error("write", path);
        return {};
    });
}

}  // namespace parcelo::formats
