// The child that the Windows platform tests start: what it does is named by its first argument.
// Its output goes through the standard handles it was given, byte for byte.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/platform.hpp"

namespace {

namespace platform = fw::platform;

void put(DWORD which, const std::string& text) {
    DWORD n = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Long enough for any test, short enough that a child a test lost does not linger.
void linger() { Sleep(60'000); }

// Starts `sleep` as its own child, reports that child's id, and lingers until it is killed.
int hold_child(const std::string& self, bool end_with_parent) {
    platform::ProcessSpec launch{.program = self, .args = {"sleep"}, .working_dir = {}};
    launch.end_with_parent = end_with_parent;
    auto child = platform::spawn(launch);
    if (!child) {
        put(STD_ERROR_HANDLE, child.error().message + "\n");
        return 2;
    }
    put(STD_OUTPUT_HANDLE, std::to_string(child->pid()) + "\n");
    linger();
    return 0;
}

// Whether a handle value the parent owns is open here too.
int has_handle(const std::string& value) {
    auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
    DWORD flags = 0;
    put(STD_OUTPUT_HANDLE, GetHandleInformation(h, &flags) ? "open\n" : "closed\n");
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::string> args = platform::command_line();
    // Started as the system's opener: the target it was handed goes to the named file.
    if (const char* record = std::getenv("PARCELO_TEST_RECORD"); record && *record) {
        auto out = platform::open_truncate(record);
        for (std::size_t i = 1; out && i < args.size(); ++i) (void)out->write_all(args[i] + "\n");
        return 0;
    }
    if (args.size() < 2) return 64;
    const std::string& mode = args[1];
    const std::string arg = args.size() > 2 ? args[2] : std::string();
    if (mode == "print-args") {
        for (std::size_t i = 2; i < args.size(); ++i) put(STD_OUTPUT_HANDLE, "[" + args[i] + "]\n");
        return 0;
    }
    if (mode == "write") {
        put(STD_OUTPUT_HANDLE, arg);
        put(STD_ERROR_HANDLE, args.size() > 3 ? args[3] : std::string());
        return args.size() > 4 ? std::stoi(args[4]) : 0;
    }
    if (mode == "cwd") {
        const std::u8string dir = std::filesystem::current_path().u8string();
        put(STD_OUTPUT_HANDLE, std::string(dir.begin(), dir.end()) + "\n");
        return 0;
    }
    if (mode == "env") {
        const char* v = std::getenv(arg.c_str());
        put(STD_OUTPUT_HANDLE, std::string(v ? v : "(unset)") + "\n");
        return 0;
    }
    if (mode == "sleep") linger();
    if (mode == "hold-child") return hold_child(args[0], arg == "end-with-parent");
    if (mode == "has-handle") return has_handle(arg);
    return 64;
}
