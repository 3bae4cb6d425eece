// Files and folders on Windows, behind the declarations in platform.hpp. Paths reach the API in
// their long-path form where they need it.
#include "framework/platform.hpp"
#include "windows.platform.text.hpp"

namespace fw::platform {

using windows::system_error;

Result<std::string> read_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(windows::long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    std::string content;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            return system_error(err);
        }
        if (n == 0) break;
        content.append(buf, n);
    }
    CloseHandle(h);
    return content;
}

Result<void> create_private_folder(const std::filesystem::path& dir) {
    if (!CreateDirectoryW(windows::long_path(dir).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return system_error(GetLastError());
    return {};
}

FolderOwner folder_owner(const std::filesystem::path& dir) {
    const DWORD attributes = GetFileAttributesW(windows::long_path(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FolderOwner::missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return FolderOwner::this_user_alone;
    return FolderOwner::other;
}

std::string native_text(const std::filesystem::path& path) {
    return windows::narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) { return windows::widen(text); }

}  // namespace fw::platform
