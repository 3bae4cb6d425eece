/*
 * Tests the shell's commands on two levels. The plain tests call the config and log helpers
 * directly, while the fixture builds a real application on a fake window system and sends commands
 * by name through its dispatcher. Both state cells are shared between the fixture and the
 * application, so a test can fill them by hand in place of the setup hook and then look at the
 * answers, the windows and the files left in a throw-away folder.
 */
#include "commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "events.hpp"
#include "framework/testing.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path make_temp_root() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. Failure
    // gives an empty path, which SetUp checks for.
    char tmpl[] = "/tmp/commands-test-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    return tmpl;
}

// The real App on the fake window system, with the shell's command handler and hooks.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = make_temp_root();
        ASSERT_FALSE(m_root.empty());
        // Places the application-data folder under the throw-away root; the open_logs test expects
        // its path there. The variable belongs to the whole process, so TearDown removes it again.
        ASSERT_EQ(setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1), 0);
        fw::Builder builder;
        builder.window_system(fw::testing::make_fake())
            .manage<fw::platform::Child>(m_backend)
            .manage<fs::path>(m_temp)
            .invoke_handler(dispatch_command)
            .on_window_event([this](fw::Window& w, fw::WindowEvent& e) {
                // m_app is still null while the builder is being filled, so the hook captures
                // `this` and reads the pointer only when an event arrives.
                handle_window_event(m_app->handle(), w, e, m_backend);
            });
        auto built = builder.build(fw::testing::test_context());
        ASSERT_TRUE(built.ok()) << built.error().message;
        m_app = std::move(built).value();
        ASSERT_TRUE(fw::testing::start(*m_app));
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_root);
    }

    // Sends the command as the main window; a test that needs another sender calls
    // fw::testing::invoke itself.
    fw::testing::InvokeResult call(const std::string& name, json args = json::object()) {
        return fw::testing::invoke(*m_app, "main", name, std::move(args));
    }

    fs::path m_root;
    std::shared_ptr<BackendState> m_backend = std::make_shared<BackendState>();
    std::shared_ptr<TempDirState> m_temp = std::make_shared<TempDirState>();
    // Declared last and so destroyed first, while the state cells and the root path that its hooks
    // reach through the fixture still exist.
    std::unique_ptr<fw::App> m_app;
};

TEST(ReadConfig, NameIsOneJsonObject) {
    struct Case {
        std::optional<std::string> name;
        std::string text;
    };
    const Case cases[] = {
        {"Norlume Parcelo", R"({"appName": "Norlume Parcelo"})"},
        {std::nullopt, R"({"appName": "Confirm Exit"})"},
        // A name that would break the object unescaped stays valid JSON.
        {R"(Say "hi" \ bye)", R"({"appName": "Say \"hi\" \\ bye"})"},
        {"Caf\xC3\xA9", "{\"appName\": \"Caf\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        // The exact comparison fixes the spacing as well, and parsing the text afterwards proves
        // that the escaping gives back the original name.
        const std::string text = read_config_text(c.name);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(json::parse(text)["appName"], c.name.value_or("Confirm Exit"));
    }
}

TEST(FrontendLog, EntriesAsTheyArrive) {
    const fs::path root = make_temp_root();
    TempDirState temp;
    // Before the setup hook has stored the folder: dropped, nothing written anywhere.
    append_frontend_log(temp, "INFO", "too early");
    temp.set(root);
    EXPECT_FALSE(fs::exists(root / "frontend.log"));

    // The line already in the file must survive, which shows that entries are appended and the
    // file is not truncated.
    std::ofstream(root / "frontend.log") << "[INFO] kept\n";
    // An empty message still gives a full line, "[WARN] " with its trailing space. The next two
    // entries show that line breaks, the level's case and outer blanks pass through unchanged.
    append_frontend_log(temp, "WARN", "");
    append_frontend_log(temp, "ERROR", "first line\nsecond line");
    append_frontend_log(temp, "debug", "  as is\t");
    EXPECT_EQ(slurp(root / "frontend.log"),
              "[INFO] kept\n[WARN] \n[ERROR] first line\nsecond line\n[debug]   as is\t\n");

    // The folder gone (deleted at exit): the entry is lost and nothing fails.
    fs::remove_all(root);
    append_frontend_log(temp, "INFO", "after exit");
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(CommandsTest, FrontendLogArgumentErrorsNameCommandAndKey) {
    // With the folder set, a log file could be written, so its absence after the loop shows that
    // the bad arguments stopped the command.
    m_temp->set(m_root);
    struct Case {
        json args;
        std::string key;
    };
    // When both keys are missing, the error has to name `level`. A wrong type and a null are
    // refused just like a missing key.
    const Case cases[] = {
        {json::object(), "level"},
        {{{"message", "m"}}, "level"},
        {{{"level", 3}, {"message", "m"}}, "level"},
        {{{"level", "INFO"}}, "message"},
        {{{"level", "INFO"}, {"message", nullptr}}, "message"},
    };
    for (const Case& c : cases) {
        auto r = call("frontend_log", c.args);
        ASSERT_TRUE(r.answered);
        EXPECT_FALSE(r.ok) << c.args.dump();
        EXPECT_NE(r.error.find("frontend_log"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.key), std::string::npos) << r.error;
    }
    EXPECT_FALSE(fs::exists(m_root / "frontend.log"));

    auto r = call("frontend_log", {{"level", "INFO"}, {"message", "hello"}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(slurp(m_root / "frontend.log"), "[INFO] hello\n");
}

TEST_F(CommandsTest, SimpleCommandsAnswer) {
    auto config = call("read_config");
    ASSERT_TRUE(config.ok);
    // The answer is a JSON string that holds the object's text, not an object, so the page has to
    // parse it.
    EXPECT_EQ(config.value, R"({"appName": "Test App"})");

    auto devtools = call("open_devtools");
    EXPECT_TRUE(devtools.ok);
    EXPECT_TRUE(devtools.value.is_null());

    auto unknown = call("open_devtool");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "Command open_devtool not found");
}

TEST_F(CommandsTest, ExitWindowCommands) {
    auto& ws = fw::testing::fake(*m_app);
    // Before the exit window exists: both succeed and change nothing.
    EXPECT_TRUE(call("show_exit_dialog").ok);
    EXPECT_TRUE(call("close_exit_dialog").ok);
    EXPECT_EQ(ws.window(kExitWindowLabel), nullptr);

    // Closing the main window is what creates the exit window, and it stays hidden until
    // show_exit_dialog is called.
    EXPECT_TRUE(fw::testing::close(*m_app, "main"));
    auto exit_window = ws.window(kExitWindowLabel);
    ASSERT_NE(exit_window, nullptr);
    EXPECT_FALSE(exit_window->is_visible());

    // Sent from the exit window itself; the later calls come from main, so the command must work
    // from either one.
    ASSERT_TRUE(fw::testing::invoke(*m_app, kExitWindowLabel, "show_exit_dialog").ok);
    EXPECT_TRUE(exit_window->is_visible());
    EXPECT_TRUE(exit_window->focused());
    ASSERT_TRUE(call("close_exit_dialog").ok);
    EXPECT_FALSE(exit_window->is_visible());
    ASSERT_TRUE(call("show_exit_dialog").ok);
    EXPECT_TRUE(exit_window->is_visible());
    // Each show is followed by a focus, and the second show reuses the hidden window: the count of
    // created windows stays at two, main and this one.
    EXPECT_EQ(exit_window->operations(),
              (std::vector<std::string>{"show", "focus", "hide", "show", "focus"}));
    EXPECT_EQ(ws.created().size(), 2u);

    // Failures of the window operations are ignored: the call still succeeds.
    exit_window->fail_operations(true);
    EXPECT_TRUE(call("close_exit_dialog").ok);
    EXPECT_TRUE(call("show_exit_dialog").ok);
}

TEST_F(CommandsTest, ForceExitEndsWithZero) {
    EXPECT_TRUE(call("force_exit").ok);
    EXPECT_EQ(fw::testing::fake(*m_app).exit_code(), 0);
}

TEST_F(CommandsTest, OpenLogsHandsTheDataFolderToTheOpener) {
    // The opener seam: a program that records what it was asked to open.
    const fs::path opener = m_root / "opener.sh";
    // The script writes one argument per line to a temporary name and then renames it, so the loop
    // below cannot see `opened` half written. An extra argument would appear as an extra line.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (m_root / "opened").string()
                          << ".tmp\"\nmv \"" << (m_root / "opened").string() << ".tmp\" \""
                          << (m_root / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    ASSERT_EQ(setenv("PARCELO_OPENER", opener.c_str(), 1), 0);
    auto r = call("open_logs");
    EXPECT_TRUE(r.ok);
    // The command may answer before the opener has finished, so this polls for up to 300 x 10 ms,
    // about 3 seconds. After a timeout the comparison below fails on an empty string.
    for (int i = 0; i < 300 && !fs::exists(m_root / "opened"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unsetenv("PARCELO_OPENER");
    EXPECT_EQ(slurp(m_root / "opened"), (m_root / "data" / "com.parcelo.test").string() + "\n");

    // An opener that cannot start: still a success.
    ASSERT_EQ(setenv("PARCELO_OPENER", (m_root / "missing").c_str(), 1), 0);
    EXPECT_TRUE(call("open_logs").ok);
    unsetenv("PARCELO_OPENER");
}

// The asynchronous command answers from the runtime's workers.
TEST_F(CommandsTest, GetBackendPortAnswersFromTheRuntime) {
    m_temp->set(m_root);
    // Fills the backend cell as the setup hook does after a successful launch, without starting a
    // process.
    m_backend->set(fw::platform::Child(999999));
    // The line ending must be trimmed from the answer: "8123\r\n" in the file comes back as
    // "8123".
    std::ofstream(m_root / "port.txt") << "8123\r\n";
    auto r = call("get_backend_port");
    ASSERT_TRUE(r.answered);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "8123");
    EXPECT_TRUE(fs::exists(m_root / "frontend_debug.log"));
}

}  // namespace
