// Writing files that replace nothing and leave nothing behind when they fail: the writers
// fill temporary names (Output::temp_name) through these.
#pragma once

#include <cerrno>
#include <common/result.hpp>
#include <filesystem>
#include <functional>
#include <string_view>

namespace parcelo::formats {

// The code of an error that came from a full disk (or a used-up quota) under the destination:
// the job stops there, since no later message can be saved either.
constexpr int kDiskFull = 100;

// "cannot <what> <path>: <the text of errno>", with kDiskFull when errno says the disk is full.
common::Error file_error(const char* what, const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, again after an interrupted write; false (errno set) when a
// write fails.
bool write_all(int fd, std::string_view bytes);

using FillFile = std::function<common::Result<void>(int fd)>;

// Creates `path`, which must not exist, and has `fill` write it. When creating, filling or
// closing fails the file is removed and the error says what failed.
common::Result<void> fill_new_file(const std::filesystem::path& path, const FillFile& fill);
// fill_new_file with `bytes` as the whole content.
common::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `e` came from a full disk.
inline bool disk_full(const common::Error& e) { return e.code == kDiskFull; }
// The errno values that mean the disk (or the user's quota on it) is full.
inline bool disk_full_errno(int e) {
#ifdef EDQUOT
    if (e == EDQUOT) return true;
#endif
    return e == ENOSPC;
}

}  // namespace parcelo::formats
