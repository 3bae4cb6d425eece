// The opener as the backend calls it: from a thread that blocks the stop signals and with SIGPIPE
// ignored (both as the standalone backend sets them up), the program started must still begin
// with default signals and read nothing of ours.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "framework/platform.hpp"

namespace fs = std::filesystem;

namespace {

// The hexadecimal signal set of one "Sig...:" line of /proc/<pid>/status.
unsigned long long signal_set(const std::string& status, const std::string& field) {
    auto at = status.find(field + ":");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

bool has(unsigned long long set, int sig) { return (set >> (sig - 1)) & 1u; }

TEST(PlatformOpen, TheOpenerStartsWithDefaultSignalsAndNoInput) {
    char tmpl[] = "/tmp/fw-open-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path record = dir / "record.txt";
    const fs::path opener = dir / "opener.sh";
    // The signal lines are read first and by the shell itself: while it forks a command, the
    // shell blocks signals of its own, which a reader started from it would see instead.
    std::ofstream(opener) << "#!/bin/sh\nsigs=\nwhile IFS= read -r line; do case \"$line\" in "
                             "Sig*) sigs=\"$sigs$line\n\";; esac; done < /proc/$$/status\n"
                             "{ printf '%s\\n' \"$1\"; readlink /proc/$$/fd/0; "
                             "printf '%s' \"$sigs\"; } > '"
                          << record.string() << ".part' && mv '" << record.string() << ".part' '"
                          << record.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    ASSERT_EQ(setenv("PARCELO_OPENER", opener.c_str(), 1), 0);

    std::thread([&] {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        auto old_pipe = signal(SIGPIPE, SIG_IGN);
        auto opened = fw::platform::open_with_system((dir / "a folder").string());
        signal(SIGPIPE, old_pipe);
        EXPECT_TRUE(opened.ok()) << opened.error().message;
    }).join();
    unsetenv("PARCELO_OPENER");

    for (int i = 0; i < 250 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record, std::ios::binary);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(seen.empty()) << "the opener never ran";
    EXPECT_EQ(seen.substr(0, seen.find('\n')), (dir / "a folder").string());
    EXPECT_NE(seen.find("\n/dev/null\n"), std::string::npos) << seen;
    const auto blocked = signal_set(seen, "SigBlk");
    const auto ignored = signal_set(seen, "SigIgn");
    for (int sig : {SIGTERM, SIGINT}) EXPECT_FALSE(has(blocked, sig)) << sig << "\n" << seen;
    EXPECT_FALSE(has(ignored, SIGPIPE)) << seen;
    fs::remove_all(dir);
}

TEST(PlatformOpen, AProgramThatCannotStartIsAnErrorThatNamesIt) {
    ASSERT_EQ(setenv("PARCELO_OPENER", "/nonexistent/opener", 1), 0);
    auto opened = fw::platform::open_with_system("/tmp");
    unsetenv("PARCELO_OPENER");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find("/nonexistent/opener"), std::string::npos)
        << opened.error().message;
    EXPECT_NE(opened.error().message.find("No such file or directory"), std::string::npos)
        << opened.error().message;
}

}  // namespace
