/*
 * Turns Windows error codes into readable UTF-8 text or errno values, and paths into the UTF-16
 * long form. The functions share no state of their own. The errno route starts from the calling
 * thread's last error, so it has to run straight after the call that failed, before another API
 * call can replace that code.
 */
#include "platform/windows.text.hpp"

#include <cerrno>

#include <common/long_path.hpp>

namespace parcelo::platform::windows {

std::string system_message(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the API allocates the text and stores its address through the cast
    // pointer, so it must be released with LocalFree. IGNORE_INSERTS leaves marks such as %1 as
    // they are, since no arguments are passed for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) {
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
        // The first call only measures. As n is passed instead of -1, neither the trimmed line
        // ending nor a terminator is counted, and out gets exactly the text.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr,
                                        nullptr);
        out.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr,
                                nullptr);
    }
    if (text) LocalFree(text);
    std::string number = "os error " + std::to_string(code);
    return out.empty() ? number : out + " (" + number + ")";
}

std::wstring api_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // If no absolute form can be made, the path goes on as given.
    if (ec) abs = path;
    // The long-path form turns off the API's own clean-up of "." and "..", so it is done here.
    const std::u8string utf8 = abs.lexically_normal().u8string();
    const std::string form = common::long_path_form(std::string(utf8.begin(), utf8.end()));
    return std::filesystem::path(std::u8string(form.begin(), form.end())).native();
}

void set_errno(DWORD err) {
    switch (err) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_NOT_ENOUGH_QUOTA:
            errno = ENOSPC;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_LOCK_VIOLATION:
            errno = EWOULDBLOCK;
            break;
        case ERROR_DIRECTORY:
            errno = ENOTDIR;
            break;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            errno = EINVAL;
            break;
        case ERROR_INVALID_HANDLE:
            errno = EBADF;
            break;
        default:
            errno = EIO;
    }
}

bool failed() {
    set_errno(GetLastError());
    return false;
}

}  // namespace parcelo::platform::windows
