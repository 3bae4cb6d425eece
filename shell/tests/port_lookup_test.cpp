/*
 * Runs find_backend_port against real temporary folders and checks both its answer and the trace
 * file it writes. A fixture gives each test a fresh root, fills the two shared cells (folder and
 * process) and shortens the waits; start_lookup spawns the coroutine on an io_context, and the
 * fixture's lookup() runs that context until the coroutine ends, then checks that no trace file is
 * left open. Tests change files, cells or timing before the lookup starts, or from a second thread
 * while it polls. Two table tests at the end cover quoted_path and trim_unicode_space.
 */
#include "port_lookup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPid = 4321;

// The program's counts with the clock scaled down: waits of a millisecond.
PortLookupTiming fast_timing() {
    // The number of attempts keeps the struct's default, so the time-out test still goes through
    // all 600 of them.
    PortLookupTiming t;
    t.temp_dir_wait = t.process_wait = t.poll_wait = std::chrono::milliseconds(1);
    return t;
}

// Starts one lookup on `io`; its answer lands in `out`.
void start_lookup(asio::io_context& io, std::optional<fw::Result<std::string>>& out,
                  std::shared_ptr<BackendState> backend, std::shared_ptr<TempDirState> temp,
                  PortLookupTiming timing) {
    // `out` is captured by reference and must outlive the coroutine. The cells and the timing are
    // captured by value, and co_spawn keeps the lambda object, with its captures, until the
    // coroutine ends.
    asio::co_spawn(
        io,
        [&out, backend, temp, timing]() -> asio::awaitable<void> {
            // `out` is filled only when the lookup returns. An exception would be dropped by
            // asio::detached and leave it empty, which callers read as no answer.
            out.emplace(co_await find_backend_port(backend, temp, timing));
        },
        asio::detached);
}

// A final newline adds no empty entry, and a file that does not exist gives an empty vector.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// How many descriptors of this process refer to `file`.
int descriptors_open_on(const fs::path& file) {
    int n = 0;
    // Linux shows each open descriptor here as a link to its file. The comparison below is of path
    // text, so `file` has to be spelled as the kernel spells it: absolute and without links.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, a link that cannot be read yields an empty path and does not match,
        // instead of throwing.
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == file) ++n;
    }
    return n;
}

class PortLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/port-lookup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_dir = m_root / "Norlume Parcelo";
        fs::create_directories(m_dir);
        m_timing = fast_timing();
        // The fallback trace lands in this test's root, so it can be checked and is removed with
        // it.
        m_timing.fallback_dir = m_root;
        m_temp->set(m_dir);
        // The child is made from a bare number and no process is started. The lookup takes the pid
        // from it for the name port_4321.txt and for the trace.
        m_backend->set(fw::platform::Child(static_cast<int>(kPid)));
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a lookup starts.
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }

    // One lookup to its end. The trace file is closed on every way out.
    fw::Result<std::string> lookup() {
        asio::io_context io;
        std::optional<fw::Result<std::string>> answer;
        start_lookup(io, answer, m_backend, m_temp, m_timing);
        // Returns when the context has no work left, that is, once the coroutine has ended.
        io.run();
        // A file that does not exist counts as zero too, so both possible trace files can be
        // checked after every lookup.
        EXPECT_EQ(descriptors_open_on(m_dir / "frontend_debug.log"), 0);
        EXPECT_EQ(descriptors_open_on(m_root / "fallback_frontend_debug.log"), 0);
        if (!answer) return fw::make_error("the lookup did not answer");
        return *answer;
    }

    std::vector<std::string> trace() { return lines_of(m_dir / "frontend_debug.log"); }

    // The lines that open the trace once both cells are found. Plain quotes are enough here,
    // because the folder's path has a space but no character that quoted_path would escape.
    std::vector<std::string> preamble() {
        const std::string q = "\"" + m_dir.string() + "\"";
        return {
            "--- get_backend_port called ---",
            "PID from state: 4321",
            "Temp dir from state: " + q,
            "Looking for PID port file: \"" + (m_dir / "port_4321.txt").string() + "\"",
            "Looking for generic port file: \"" + (m_dir / "port.txt").string() + "\"",
        };
    }

    std::vector<std::string> with_preamble(std::vector<std::string> tail) {
        auto all = preamble();
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    }

    fs::path m_root, m_dir;
    PortLookupTiming m_timing;
    std::shared_ptr<BackendState> m_backend = std::make_shared<BackendState>();
    std::shared_ptr<TempDirState> m_temp = std::make_shared<TempDirState>();
};

// One attempt finds the port; the trace shows how, line for line.
TEST_F(PortLookupTest, PortFilesWithinTheFirstAttempt) {
    // `files` are written into an empty folder; `tail` is everything the trace must hold after the
    // preamble, with nothing more allowed.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        bool pid_file_is_folder;
        std::string port;
        std::vector<std::string> tail;
    };
    // In the second case the PID file holds only blanks, which trim to nothing, so the same
    // attempt moves on to port.txt and both results carry attempt 0. Literals are split after a
    // hex escape because the escape takes in all hex digits that follow: unsplit, \xFF80 would be
    // read as one number that does not fit a char.
    const Case cases[] = {
        {"CR LF after the port",
         {{"port_4321.txt", "8123\r\n"}},
         false,
         "8123",
         {"PID port file EXISTS at attempt 0", "Successfully read port 8123 from PID file"}},
        {"blank PID file, then port.txt in the same attempt",
         {{"port_4321.txt", "  \t "}, {"port.txt", "8123\n"}},
         false,
         "8123",
         {"PID port file EXISTS at attempt 0", "PID port file was empty",
          "Generic port file EXISTS at attempt 0",
          "Successfully read port 8123 from generic file"}},
        {"both files: the PID file wins, port.txt is not read",
         {{"port_4321.txt", "8123"}, {"port.txt", "9999"}},
         false,
         "8123",
         {"PID port file EXISTS at attempt 0", "Successfully read port 8123 from PID file"}},
        {"only port.txt",
         {{"port.txt",
           "\xE3\x80\x80"
           "8080\n"}},  // an ideographic space trims too
         false,
         "8080",
         {"PID port file DOES NOT EXIST at attempt 0", "Generic port file EXISTS at attempt 0",
          "Successfully read port 8080 from generic file"}},
        {"text that is not a number comes back unchanged",
         {{"port_4321.txt", "abc"}},
         false,
         "abc",
         {"PID port file EXISTS at attempt 0", "Successfully read port abc from PID file"}},
        {"a folder in place of the PID file is a read failure",
         {{"port.txt", "8123"}},
         true,
         "8123",
         {"PID port file EXISTS at attempt 0",
          "Error reading PID port file: Is a directory (os error 21)",
          "Generic port file EXISTS at attempt 0",
          "Successfully read port 8123 from generic file"}},
        {"a PID file that is not UTF-8 is unreadable",
         {{"port_4321.txt",
           "80\xFF"
           "80"},
          {"port.txt", "8123"}},
         false,
         "8123",
         {"PID port file EXISTS at attempt 0",
          "Error reading PID port file: stream did not contain valid UTF-8",
          "Generic port file EXISTS at attempt 0",
          "Successfully read port 8123 from generic file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace is appended to, so the folder with the last case's trace must go, or the exact
        // comparison would see old lines.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        for (const auto& [name, content] : c.files) write(name, content);
        if (c.pid_file_is_folder) fs::create_directory(m_dir / "port_4321.txt");
        auto port = lookup();
        ASSERT_TRUE(port.ok()) << port.error().message;
        EXPECT_EQ(port.value(), c.port);
        EXPECT_EQ(trace(), with_preamble(c.tail));
    }
}

TEST_F(PortLookupTest, TimeOutAfterSixHundredAttempts) {
    auto port = lookup();
    ASSERT_FALSE(port.ok());
    // The text names 300s although the shortened waits add up to roughly 0.6 s: 600 attempts of a
    // millisecond.
    EXPECT_EQ(port.error().message, "Backend port file not found after 300s. Looked in: \"" +
                                        m_dir.string() + "\". PID: 4321");
    std::vector<std::string> tail;
    // Each attempt logs both misses, PID file first, numbered 0 to 599. That makes 1200 lines
    // between the preamble and the time-out line.
    for (int i = 0; i < 600; ++i) {
        tail.push_back("PID port file DOES NOT EXIST at attempt " + std::to_string(i));
        tail.push_back("Generic port file DOES NOT EXIST at attempt " + std::to_string(i));
    }
    tail.push_back("Timeout reached (300s). Port file not found.");
    EXPECT_EQ(trace(), with_preamble(tail));
}

TEST_F(PortLookupTest, PortFileThatTurnsUpLater) {
    // At 20 ms a poll, a file that appears after 150 ms is found around attempt 7, well clear of
    // attempt 0 and of the last one.
    m_timing.poll_wait = std::chrono::milliseconds(20);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        write("port.txt.tmp", "8123\n");
        // A rename within one folder is atomic, so a poll sees either no port.txt or the whole of
        // it, never a half-written file.
        fs::rename(m_dir / "port.txt.tmp", m_dir / "port.txt");
    });
    auto port = lookup();
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // joinable thread ends the program.
    writer.join();
    ASSERT_TRUE(port.ok()) << port.error().message;
    EXPECT_EQ(port.value(), "8123");
    const auto lines = trace();
    EXPECT_EQ(lines.back(), "Successfully read port 8123 from generic file");
    // The exact attempt depends on scheduling, so only the text before the number is compared, and
    // attempt 0 is ruled out next.
    EXPECT_NE(lines.at(lines.size() - 2).find("Generic port file EXISTS at attempt "),
              std::string::npos);
    EXPECT_NE(lines.at(lines.size() - 2), "Generic port file EXISTS at attempt 0");
}

TEST_F(PortLookupTest, MissingStateCells) {
    // No process after the checks: the trace ends early and says so.
    m_backend->take();
    auto port = lookup();
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error().message,
              "Backend process not started or not found in state after waiting.");
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"--- get_backend_port called ---",
                                        "Backend process NOT FOUND in state! Returning early."}));

    // No folder: nothing is traced anywhere, there is no folder for the trace.
    fs::remove(m_dir / "frontend_debug.log");
    m_temp = std::make_shared<TempDirState>();
    // The process cell is still empty as well; the message about the folder shows that the folder
    // is looked for first.
    port = lookup();
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error().message, "Temp directory not found in state after waiting.");
    EXPECT_FALSE(fs::exists(m_dir / "frontend_debug.log"));
    EXPECT_FALSE(fs::exists(m_root / "fallback_frontend_debug.log"));
}

// The setup hook may fill the cells after the lookup has begun: it waits for each.
TEST_F(PortLookupTest, WaitsForTheCellsToBeFilled) {
    // The cells are filled after about 40 and 80 ms, so with 10 ms a round each of them takes
    // several rounds to appear.
    m_timing.temp_dir_wait = m_timing.process_wait = std::chrono::milliseconds(10);
    auto temp = std::make_shared<TempDirState>();
    auto backend = std::make_shared<BackendState>();
    m_temp = temp;
    m_backend = backend;
    write("port.txt", "8123");
    // Captures the local cells by reference, so the thread has to be joined before the test
    // returns.
    std::thread setup([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        temp->set(m_dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        backend->set(fw::platform::Child(static_cast<int>(kPid)));
    });
    auto port = lookup();
    setup.join();
    ASSERT_TRUE(port.ok()) << port.error().message;
    EXPECT_EQ(port.value(), "8123");
}

TEST_F(PortLookupTest, TraceFallsBackToAFreshFileInTheUserTemporaryFolder) {
    fs::create_directory(m_dir / "frontend_debug.log");  // cannot be opened as a file
    std::ofstream(m_root / "fallback_frontend_debug.log") << "an old lookup's lines\n";
    write("port.txt", "8123");
    ASSERT_TRUE(lookup().ok());
    const auto lines = lines_of(m_root / "fallback_frontend_debug.log");
    ASSERT_FALSE(lines.empty());
    // The old line is gone: the fallback file starts anew, unlike the trace in the per-run folder,
    // which is appended to.
    EXPECT_EQ(lines.front(), "--- get_backend_port called ---");
    EXPECT_EQ(lines.back(), "Successfully read port 8123 from generic file");
}

// Each lookup appends to the one trace file; lookups running at once both answer.
TEST_F(PortLookupTest, TwoLookupsAtOnceShareTheTraceFile) {
    m_timing.poll_wait = std::chrono::milliseconds(5);
    std::ofstream(m_dir / "frontend_debug.log") << "kept from before\n";
    asio::io_context io;
    std::optional<fw::Result<std::string>> first, second;
    start_lookup(io, first, m_backend, m_temp, m_timing);
    start_lookup(io, second, m_backend, m_temp, m_timing);
    std::thread writer([this] {
        // Gives both lookups time to start polling before the file they wait for appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        write("port_4321.txt", "8123");
    });
    // Two threads run the same context, so the two coroutines can write to the trace in parallel.
    std::thread other([&io] { io.run(); });
    io.run();
    other.join();
    writer.join();
    ASSERT_TRUE(first && first->ok() && second && second->ok());
    EXPECT_EQ(first->value(), "8123");
    EXPECT_EQ(second->value(), "8123");
    const auto lines = trace();
    EXPECT_EQ(lines.front(), "kept from before");
    // Lines of the two lookups may mix in any order, so they are counted. A line torn by the other
    // lookup would not match and the count would fall short.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--- get_backend_port called ---"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Successfully read port 8123 from PID file"),
              2);
}

// The waits are timers: one worker thread serves a lookup that waits minutes for its process and
// another that answers at once. A lookup abandoned with its runtime closes its trace file.
TEST_F(PortLookupTest, WaitsDoNotHoldAWorker) {
    PortLookupTiming slow = m_timing;
    slow.process_wait = std::chrono::seconds(30);
    auto no_backend = std::make_shared<BackendState>();
    write("port.txt", "8123");
    // Declared outside the block below, because the coroutines hold references to them until the
    // io_context is destroyed.
    std::optional<fw::Result<std::string>> waiting, quick;
    const auto began = std::chrono::steady_clock::now();
    {
        asio::io_context io;
        start_lookup(io, waiting, no_backend, m_temp, slow);
        start_lookup(io, quick, m_backend, m_temp, m_timing);
        // Handles one event at a time and stops as soon as the quick lookup has answered.
        // run_one_for returns 0 after ten seconds without an event, which ends the loop on failure
        // too.
        while (!quick && io.run_one_for(std::chrono::seconds(10))) {
        }
        // The quick lookup has closed its handle; the one left belongs to the lookup still waiting
        // for its process. Leaving the block destroys the context and with it the suspended
        // coroutine, which closes that handle.
        EXPECT_EQ(descriptors_open_on(m_dir / "frontend_debug.log"), 1);
    }
    // One round of the slow wait is 30 s, so a wait that blocked the thread would break this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(quick && quick->ok());
    EXPECT_EQ(quick->value(), "8123");
    EXPECT_FALSE(waiting);
    EXPECT_EQ(descriptors_open_on(m_dir / "frontend_debug.log"), 0);
}

TEST(QuotedPath, EscapesLikeTheTraceShowsThem) {
    struct Case {
        std::string path;
        std::string quoted;
    };
    const Case cases[] = {
        {"/tmp/Norlume Parcelo", R"("/tmp/Norlume Parcelo")"},
        {R"(C:\Users\me\AppData\Local\Temp\Norlume Parcelo)",
         R"("C:\\Users\\me\\AppData\\Local\\Temp\\Norlume Parcelo")"},
        {R"(/tmp/say "hi")", R"("/tmp/say \"hi\"")"},
        {"/tmp/a\nb\tc\rd", R"("/tmp/a\nb\tc\rd")"},
        {"/tmp/\x01\x7F", R"("/tmp/\u{1}\u{7f}")"},
        {"/tmp/caf\xC3\xA9", "\"/tmp/caf\xC3\xA9\""},
        {"/tmp/\xFF", R"("/tmp/\xFF")"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted_path(c.path), c.quoted) << c.path;
}

TEST(TrimUnicodeSpace, BothEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Inner spaces stay, and text of nothing but spaces becomes empty. The last case ends in byte
    // A9, as the paragraph separator E2 80 A9 does: trimming has to compare whole characters, or
    // it would cut the letter in half.
    const Case cases[] = {
        {"8080\n", "8080"},
        {"\r\n\t 8080 \r\n", "8080"},
        {"\xC2\xA0"
         "80 80"
         "\xE2\x80\xA9",
         "80 80"},  // no-break space, paragraph separator
        {" \t\n\v\f\r", ""},
        {"", ""},
        {"8080\xC3\xA9", "8080\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
