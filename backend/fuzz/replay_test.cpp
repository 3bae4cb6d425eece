// Every saved input of every fuzz target, run through it in the ordinary build (and under the
// sanitizers in theirs): an input that once found a fault keeps guarding against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "targets.hpp"

namespace parcelo::fuzz {
namespace {

namespace fs = std::filesystem;

class Replay : public ::testing::TestWithParam<Target> {};

}  // namespace

// Names the target in test listings (instead of its bytes).
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

namespace {

TEST_P(Replay, EverySavedInput) {
    fs::path dir = fs::path(PARCELO_FUZZ_CORPUS) / std::string(GetParam().name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t inputs = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  0);
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "no saved inputs in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(k_targets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parcelo::fuzz
