// Finding the backend's port on Windows: the port files, the trace and its fallback in a folder
// whose name needs UTF-16, and the system's own error texts.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/platform.hpp"
#include "port_lookup.hpp"
#include "shell_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps a carriage return at the end of a line, so a log with CR LF endings would not
// match the expected text. A file that cannot be opened gives an empty vector.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class PortLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = shell_testing::fresh_test_folder("port-lookup");
        m_dir = m_root / L"Norlume Parcelo \u00fc";
        fs::create_directories(m_dir);
        // With three attempts of 1 ms each, the test without a port file ends at once, while the
        // messages it checks still say 300s.
        m_timing.temp_dir_wait = m_timing.process_wait = m_timing.poll_wait =
            std::chrono::milliseconds(1);
        m_timing.poll_attempts = 3;
        // The fallback folder is the parent of m_dir, so the two logs lie in different folders and
        // TearDown removes both with m_root.
        m_timing.fallback_dir = m_root;
        m_temp->set(m_dir);
        // No process is started here: the number only has to agree with "port_4321.txt" and the
        // PID in the expected texts.
        m_backend->set(fw::platform::Child(4321));
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a lookup starts.
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }
    // Runs the coroutine to its end on a private io_context. run() blocks until no work is left,
    // so the locals captured by reference outlive the coroutine.
    fw::Result<std::string> lookup() {
        asio::io_context io;
        // Stays empty if the coroutine throws, because asio::detached drops the exception; the
        // caller then gets an error instead of a read of an empty optional.
        std::optional<fw::Result<std::string>> answer;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                answer.emplace(co_await find_backend_port(m_backend, m_temp, m_timing));
            },
            asio::detached);
        io.run();
        if (!answer) return fw::make_error("the lookup did not answer");
        return *answer;
    }
    // The five lines expected before the first poll result. They also serve as an offset: what
    // follows starts at index 5.
    std::vector<std::string> preamble() const {
        return {
            "--- get_backend_port called ---",
            "PID from state: 4321",
            "Temp dir from state: " + quoted_path(m_dir),
            "Looking for PID port file: " + quoted_path(m_dir / "port_4321.txt"),
            "Looking for generic port file: " + quoted_path(m_dir / "port.txt"),
        };
    }

    fs::path m_root, m_dir;
    PortLookupTiming m_timing;
    std::shared_ptr<BackendState> m_backend = std::make_shared<BackendState>();
    std::shared_ptr<TempDirState> m_temp = std::make_shared<TempDirState>();
};

TEST_F(PortLookupTest, ThePortFileAndTheTraceInAUnicodeFolder) {
    // The line ending is there to be trimmed: the answer must be "8123" alone.
    write("port_4321.txt", "8123\r\n");
    auto port = lookup();
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, "8123");
    auto want = preamble();
    want.insert(want.end(),
                {"PID port file EXISTS at attempt 0", "Successfully read port 8123 from PID file"});
    EXPECT_EQ(lines_of(m_dir / "frontend_debug.log"), want);
    // The folder's name is UTF-8 in the trace, its backslashes escaped.
    EXPECT_TRUE(want[2].ends_with("\\\\Norlume Parcelo \xC3\xBC\"")) << want[2];
}

// A folder in place of the PID file cannot be read (the system's text); port.txt answers.
TEST_F(PortLookupTest, AFolderInPlaceOfThePidFile) {
    fs::create_directory(m_dir / "port_4321.txt");
    write("port.txt", "8123");
    auto port = lookup();
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, "8123");
    const auto lines = lines_of(m_dir / "frontend_debug.log");
    // Five preamble lines and four more make nine; the check must stop the test here, since the
    // next line reads index 6.
    ASSERT_EQ(lines.size(), preamble().size() + 4);
    const std::string& error = lines[preamble().size() + 1];
    EXPECT_TRUE(error.starts_with("Error reading PID port file: ")) << error;
    // Windows refuses to open a folder as a file with error 5, access denied.
    EXPECT_TRUE(error.ends_with("(os error 5)")) << error;
}

TEST_F(PortLookupTest, NoPortFileAndATraceThatFallsBack) {
    fs::create_directory(m_dir / "frontend_debug.log");  // cannot be opened as a file
    // The old line must be gone afterwards: the first line read back has to be this lookup's own,
    // so the fallback log is started anew, not appended to.
    std::ofstream(m_root / "fallback_frontend_debug.log") << "an old lookup's lines\n";
    auto port = lookup();
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().message, "Backend port file not found after 300s. Looked in: " +
                                        quoted_path(m_dir) + ". PID: 4321");
    const auto lines = lines_of(m_root / "fallback_frontend_debug.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "--- get_backend_port called ---");
    EXPECT_EQ(lines.back(), "Timeout reached (300s). Port file not found.");
}

}  // namespace
