// The user's folders on Windows (known folders), the executable's folder and the command line.
// windows.h before the shell headers, which need what it defines.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <string>

#include "framework/platform.hpp"
#include "windows.platform.text.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using windows::narrow;

Result<fs::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
    PWSTR dir = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &dir);
    if (FAILED(hr)) {
        CoTaskMemFree(dir);
        return make_error(std::string("the ") + what + " folder is unknown (HRESULT " +
                              std::to_string(static_cast<unsigned long>(hr)) + ")",
                          static_cast<int>(hr));
    }
    fs::path out(dir);
    CoTaskMemFree(dir);
    return out;
}

// GetTempPath2W (a folder that only this user can write to, also for a service) where the
// system has it, else GetTempPathW, which gives the same folder for an ordinary user.
using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
GetTempPathFn temp_path_function() {
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC f = GetProcAddress(k, "GetTempPath2W"))
            return reinterpret_cast<GetTempPathFn>(reinterpret_cast<void*>(f));
    }
    return &GetTempPathW;
}

}  // namespace

Result<fs::path> roaming_data_dir() {
    return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

Result<fs::path> local_data_dir() {
    return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<fs::path> executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return windows::system_error(GetLastError());
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf).parent_path();
        }
        buf.resize(buf.size() * 2);
    }
}

Result<fs::path> user_temp_dir() {
    const GetTempPathFn get = temp_path_function();
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = get(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return windows::system_error(GetLastError());
    std::wstring dir(buf, n);
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    return fs::path(dir);
}

// Windows keeps no separate runtime folder: named pipes and mutexes need none.
Result<fs::path> user_runtime_dir() { return user_temp_dir(); }

std::vector<std::string> command_line() {
    std::vector<std::string> out;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
    LocalFree(argv);
    return out;
}

}  // namespace fw::platform
