/*
 * Drives the logging plugin through a real app with a fake window system and reads back the log
 * file it writes. Each test has a folder of its own, which the fixture hands to the plugin. The
 * free functions of fw::log take no app, so a record finds its way to the file through whichever
 * plugin is alive at that moment. The tests therefore steer logging by how long they keep the
 * built app, and check the line format, the size limit and the plugin's end.
 */
#include "framework/plugins/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "framework/testing.hpp"

namespace {

namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs apart. The folder is removed but not
    // created here, so it does not exist yet when the app is built.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("fw-logging-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The caller must hold on to the returned app: dropping it destroys the plugin and ends the
    // logging to the file.
    std::unique_ptr<fw::App> build(std::uintmax_t limit) {
        fw::Builder b;
        b.plugin(std::make_unique<fw::plugins::Logging>(
            fw::plugins::Logging::Options{limit, false, dir}));
        b.window_system(fw::testing::make_fake());
        auto built = b.build(fw::testing::test_context());
        EXPECT_TRUE(built.ok());
        return std::move(built.value());
    }
    // A file that cannot be opened reads as empty text, so the caller's check on the content
    // fails.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir;
};

TEST_F(LoggingTest, LinesCarryUtcDateTimeTargetAndLevel) {
    using namespace std::chrono;
    // 2026-01-31 09:05:07 UTC
    auto when = sys_days{year{2026} / 1 / 31} + hours{9} + minutes{5} + seconds{7};
    struct Case {
        fw::log::Level level;
        const char* expected;
    };
    for (auto [level, expected] : std::vector<Case>{
             {fw::log::Level::error, "[2026-01-31][09:05:07][fw::app][ERROR] it broke\n"},
             {fw::log::Level::warn, "[2026-01-31][09:05:07][fw::app][WARN] it broke\n"},
             {fw::log::Level::info, "[2026-01-31][09:05:07][fw::app][INFO] it broke\n"},
             {fw::log::Level::debug, "[2026-01-31][09:05:07][fw::app][DEBUG] it broke\n"},
             {fw::log::Level::trace, "[2026-01-31][09:05:07][fw::app][TRACE] it broke\n"}}) {
        EXPECT_EQ(fw::plugins::Logging::format_line(when, level, "fw::app", "it broke"), expected);
    }
}

TEST_F(LoggingTest, EveryLevelReachesTheFileNamedAfterTheProduct) {
    auto app = build(40000);
    fw::log::trace("t", "one");
    fw::log::error("t", "two");
    auto text = read(dir / "Test App.log");
    std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\]\[(TRACE|ERROR)\] (one|two)\n)");
    // Without a newline, find returns npos and adding 1 wraps to 0; the first piece is then empty
    // and fails the match.
    auto first_end = text.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(text.substr(0, first_end), line)) << text;
    EXPECT_TRUE(std::regex_match(text.substr(first_end), line)) << text;
}

TEST_F(LoggingTest, TheFileStartsAnewBeforeAWriteWouldPassTheLimit) {
    // Each line is 42 bytes: "[YYYY-MM-DD][HH:MM:SS][t][INFO] " (32) + 9 + "\n".
    auto app = build(100);
    auto file = dir / "Test App.log";
    fw::log::info("t", "message-1");
    fw::log::info("t", "message-2");
    EXPECT_EQ(fs::file_size(file), 84u);  // 84 <= 100
    fw::log::info("t", "message-3");      // 126 would pass the limit
    auto text = read(file);
    // 42 bytes are the third line alone: the earlier lines are dropped as a whole, not trimmed to
    // fit.
    EXPECT_EQ(fs::file_size(file), 42u);
    EXPECT_NE(text.find("message-3"), std::string::npos);
    EXPECT_EQ(text.find("message-1"), std::string::npos);

    // Exactly at the limit is still allowed.
    auto app2 = build(84);
    // With the file removed, the two lines start from an empty log: 42 + 42 = 84 equals the limit,
    // so the second still fits.
    fs::remove(file);
    fw::log::info("t", "message-1");
    fw::log::info("t", "message-2");
    EXPECT_EQ(fs::file_size(file), 84u);
}

TEST_F(LoggingTest, NoRecordsReachTheFileAfterThePluginIsGone) {
    {
        // The inner scope destroys the app before the next record is logged.
        auto app = build(40000);
        fw::log::info("t", "kept");
    }
    fw::log::info("t", "dropped");
    EXPECT_EQ(read(dir / "Test App.log").find("dropped"), std::string::npos);
}

TEST_F(LoggingTest, RecordsOfOtherThreadsWhileThePluginGoesAway) {
    // A record in flight on another thread when the plugin is destroyed must not reach the
    // destroyed plugin (AddressSanitizer reports it when it does).
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) fw::log::trace("t", "busy");
    });
    // The returned app is a temporary, destroyed at the end of the statement, so every pass
    // creates and destroys a plugin while the other thread keeps logging.
    for (int i = 0; i < 200; ++i) build(1000000);
    stop = true;
    busy.join();
    EXPECT_NE(read(dir / "Test App.log").find("busy"), std::string::npos);
}

}  // namespace
