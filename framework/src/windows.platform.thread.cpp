// A thread with a stack of a chosen size on Windows.
#include "framework/platform.hpp"
#include "windows.platform.text.hpp"

namespace fw::platform {
namespace {

// SetThreadDescription came with Windows 10 1607 and is missing from mingw's headers: looked up.
void name_thread(HANDLE thread, const char* name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (!found) return;
    auto describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(found));
    describe(thread, windows::widen(name).c_str());
}

DWORD WINAPI run_work(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_size, const char* name,
                           const std::function<void()>& work) {
    HANDLE thread =
        CreateThread(nullptr, stack_size, run_work, const_cast<std::function<void()>*>(&work),
                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return windows::system_error(GetLastError());
    name_thread(thread, name);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace fw::platform
