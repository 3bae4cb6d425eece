#include "backup/spool_pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace parcelo::backup {
namespace {

namespace fs = std::filesystem;

void fill(mime::Spool& s, std::size_t size) {
    std::string body(size, 'x');
    ASSERT_TRUE(s.begin(size));
    ASSERT_TRUE(s.write(body.data(), body.size()));
    ASSERT_TRUE(s.end());
}

// Many spools in flight at once, each with a body just under what a spool keeps, handed back:
// the free ones hold no more than the budget, and as much of it as their buffers fill.
TEST(SpoolPool, FreeSpoolsHoldNoMoreThanTheBudget) {
    const std::size_t kBudget = 4u << 20, kBody = mime::Spool::kKeptBytes - 1024;
    SpoolPool pool(fs::temp_directory_path(), kBudget);
    std::vector<std::unique_ptr<mime::Spool>> in_flight;
    for (int i = 0; i < 200; ++i) {
        in_flight.push_back(pool.take());
        fill(*in_flight.back(), kBody);
    }
    for (auto& s : in_flight) pool.put(std::move(s));
    EXPECT_EQ(pool.free_spools(), 200u);
    EXPECT_LE(pool.held_bytes(), kBudget);
    EXPECT_GE(pool.held_bytes(), kBudget - 2 * kBody) << "buffers within the budget are kept";

    // Taken out again, they carry what the pool held, no more.
    std::size_t carried = 0;
    for (auto& s : in_flight) {
        s = pool.take();
        carried += s->held_bytes();
    }
    EXPECT_EQ(pool.held_bytes(), 0u);
    EXPECT_LE(carried, kBudget);
}

}  // namespace
}  // namespace parcelo::backup
