// What the Windows tests of the shell share: a throw-away folder of this test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/platform.hpp"

namespace shell_testing {

// "<user's temporary folder>/<name>-<pid>", not there yet (removed when it was).
inline std::filesystem::path fresh_test_folder(const std::string& name) {
    auto tmp = fw::platform::user_temp_dir();
    if (!tmp) ADD_FAILURE() << tmp.error().message;
    const std::filesystem::path dir = (tmp ? *tmp : std::filesystem::current_path()) /
                                      (name + "-" + std::to_string(fw::platform::current_pid()));
    std::filesystem::remove_all(dir);
    return dir;
}

}  // namespace shell_testing
