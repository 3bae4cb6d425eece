// The write probe on Windows: CREATE_NEW refuses a name that exists, and the file, opened to be
// deleted on close, is gone once its handle is closed. Paths reach the API in their long form.
#include <windows.h>

#include <atomic>

#include "platform/windows.text.hpp"
#include "platform/write_probe.hpp"

namespace parcelo::platform {
namespace {

std::wstring long_form(const std::filesystem::path& path) {
    std::wstring text = std::filesystem::absolute(path).make_preferred().wstring();
    if (text.rfind(L"\\\\?\\", 0) == 0) return text;
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

std::wstring unique_suffix(unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    wchar_t text[64];
    swprintf(text, 64, L"%lx%llx%x", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()), counter++ + attempt);
    return text;
}

}  // namespace

common::Result<void> probe_writable(const std::filesystem::path& folder,
                                    const std::string& prefix) {
    const std::wstring base = long_form(folder) + L"\\" + std::filesystem::path(prefix).wstring();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        HANDLE h =
            CreateFileW((base + unique_suffix(attempt)).c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return {};
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS) return common::make_error(windows::system_message(err), err);
    }
    return common::make_error(windows::system_message(ERROR_FILE_EXISTS), ERROR_FILE_EXISTS);
}

}  // namespace parcelo::platform
