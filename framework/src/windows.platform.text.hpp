// Text and paths at the Windows API: the program's strings are UTF-8, the API's are UTF-16, and a
// path past MAX_PATH reaches the API only in its long-path form. Shared by the
// windows.platform.*.cpp files alone.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The absolute form of `path` with backslashes, prefixed \\?\ (or \\?\UNC\ for a share) when it
// is too long for the API's classic limit; a path that already has the prefix is kept.
std::wstring long_path(const std::filesystem::path& path);

// GetLastError's text as people see it from other programs: "The system cannot find the file
// specified. (os error 2)".
Error system_error(DWORD err);

// One argument of a command line, quoted so that the C runtime's parser (CommandLineToArgvW and
// every mingw or MSVC program's main) hands it back unchanged.
std::wstring quote_argument(std::wstring_view arg);

}  // namespace fw::platform::windows
