// Opening a path or URL with the system's handler on Windows: ShellExecuteW "open", or the
// program named by `with` (or by $PARCELO_OPENER, which tests set, as on Linux) with the target
// as its one quoted parameter. The shell starts it detached; nothing waits for it.
// windows.h before the shell headers, which need what it defines.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>

#include "framework/platform.hpp"
#include "windows.platform.text.hpp"

namespace fw::platform {

Result<void> open_with_system(const std::string& target, const std::string& with) {
    using windows::widen;
    if (target.empty()) return make_error("nothing to open");
    std::string program = with;
    if (const char* env = std::getenv("PARCELO_OPENER"); program.empty() && env && *env)
        program = env;
    const std::wstring wide_target = widen(target);
    const std::wstring wide_program = widen(program);
    const std::wstring params = windows::quote_argument(wide_target);
    const bool direct = program.empty();
    HINSTANCE r =
        ShellExecuteW(nullptr, L"open", direct ? wide_target.c_str() : wide_program.c_str(),
                      direct ? nullptr : params.c_str(), nullptr, SW_SHOWNORMAL);
    // Values of 32 or less are errors, most of them the system's error codes.
    const auto code = reinterpret_cast<INT_PTR>(r);
    if (code <= 32) {
        const DWORD err = code == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(code);
        return make_error("cannot open " + target + ": " + windows::system_error(err).message,
                          static_cast<int>(err));
    }
    return {};
}

}  // namespace fw::platform
