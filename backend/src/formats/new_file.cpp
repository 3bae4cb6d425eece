/*
 * Creates a new file, lets a callback fill its descriptor, and takes the file away again when
 * filling or closing fails. Errors are built by file_error from errno, so it has to run before
 * another call changes errno.
 */
#include "formats/new_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.hpp"

namespace parcelo::formats {

common::Error file_error(const char* what, const std::filesystem::path& path) {
    int code = disk_full_errno(errno) ? kDiskFull : 0;
    return common::make_error(
        std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno), code,
        common::Origin::file_system);
}

bool write_all(int fd, std::string_view bytes) { return platform::write_all(fd, bytes); }

common::Result<void> fill_new_file(const std::filesystem::path& path, const FillFile& fill) {
    auto file = platform::File::create_new(path, platform::Access::write);
    if (!file.valid()) return file_error("create", path);
    auto r = fill(file.fd());
    // close() runs even after a failed fill, but its error counts only when the fill went well:
    // the first failure is reported.
    if (!file.close() && r) r = file_error("write", path);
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
