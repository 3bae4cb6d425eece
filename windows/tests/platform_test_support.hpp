// What the Windows platform tests share: a private folder per test, the helper child's path, and
// reading a file back exactly as it is on disk.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/platform.hpp"

namespace fw::platform::testing {

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto tmp = user_temp_dir();
        ASSERT_TRUE(tmp) << tmp.error().message;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        m_dir = *tmp / ("parcelo-" + std::to_string(current_pid()) + "-" + name);
        remove_folder();
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { remove_folder(); }
    // Through the long-path form: some tests make folders past the classic limit.
    void remove_folder() {
        std::error_code ec;
        std::filesystem::remove_all(L"\\\\?\\" + m_dir.native(), ec);
    }
    std::filesystem::path child_program() const {
        auto dir = executable_dir();
        EXPECT_TRUE(dir);
        return *dir / PARCELO_TEST_CHILD;
    }

    std::filesystem::path m_dir;
};

}  // namespace fw::platform::testing
