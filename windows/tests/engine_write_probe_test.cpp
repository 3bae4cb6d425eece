// The destination check's write probe on Windows: it passes in a folder that takes files and
// leaves nothing there, and fails with the system's reason where no file can be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace parcelo::platform {
namespace {

namespace fs = std::filesystem;

TEST(EngineWriteProbe, LeavesNothingBehindAndNamesWhyItFails) {
    const fs::path dir = fs::temp_directory_path() / "parcelo-write-probe";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < 3; ++i) {
        auto probed = probe_writable(dir, ".parcelo-write-test-");
        EXPECT_TRUE(probed.ok()) << probed.error().message;
    }
    EXPECT_TRUE(fs::is_empty(dir));

    auto missing = probe_writable(dir / "missing", ".parcelo-write-test-");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("os error"), std::string::npos)
        << missing.error().message;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace parcelo::platform
