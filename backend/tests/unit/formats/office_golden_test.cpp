// The golden files of the office writers (golden/office.<format>) are what the Linux writers
// make of office_golden.hpp's message; the Windows build's test compares its own output with
// them. After a deliberate change to a writer, PARCELO_UPDATE_GOLDEN=1 writes them anew.
#include "office_golden.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
namespace og = office_golden;

TEST(OfficeGolden, LinuxWritersStillMakeTheGoldenFiles) {
    const fs::path golden = fs::path(PARCELO_SOURCE_DIR) / "backend/tests/unit/formats/golden";
    const fs::path dest = fs::temp_directory_path() / "parcelo-office-golden";
    fs::remove_all(dest);
    fs::create_directories(dest);
    const bool update = std::getenv("PARCELO_UPDATE_GOLDEN") != nullptr;
    for (const auto& format : og::kFormats) {
        SCOPED_TRACE(format.name);
        auto out =
            parcelo::formats::Output::create(dest, format.name, std::chrono::system_clock::now());
        ASSERT_TRUE(out) << out.error().message;
        auto file = og::write(format, *out);
        ASSERT_TRUE(file) << file.error().message;
        const fs::path expected = golden / (std::string("office.") + format.name);
        if (update) std::ofstream(expected, std::ios::binary) << og::read_file(*file);
        const std::string made = og::read_file(*file);
        EXPECT_FALSE(made.empty());
        EXPECT_TRUE(made == og::read_file(expected)) << *file << " differs from " << expected;
    }
    fs::remove_all(dest);
}

}  // namespace
