// Paths and errors at the Windows API for the windows.*.cpp files of the engine's seam alone:
// paths reach the API in UTF-16 and in the long-path form, a failed call leaves errno set as on
// Linux, and the system's reasons read as text.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace parcelo::platform::windows {

// FormatMessageW's text for a system or Winsock error code, in UTF-8, e.g. "Access is denied.
// (os error 5)"; the number alone when the system has no text for it.
std::string system_message(unsigned long code);

// The absolute, normalised form of `path` in "\\?\" form (common::long_path_form), in UTF-16.
std::wstring api_path(const std::filesystem::path& path);

// Sets errno to the POSIX counterpart of the Windows error `err` (EEXIST for a taken name,
// ENOSPC for a full disk or quota, ENOENT, EACCES, EWOULDBLOCK for a held lock, else EIO).
void set_errno(DWORD err);
// set_errno(GetLastError()), then false: the tail of every failed call.
bool failed();

}  // namespace parcelo::platform::windows
