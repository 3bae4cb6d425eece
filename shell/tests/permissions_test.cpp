// The plugins the program is built with, called as the pages call them, through the permissions
// of shell/config (their table: permission_table_test.cpp).
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "framework/platform.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/testing.hpp"

namespace {

using nlohmann::json;

TEST(ShellPlugin, OpenRuleOnTargets) {
    struct Case {
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"http://a.b", true},
        {"https://ab", true},
        {"https://a", false},  // one character after the scheme
        {"https://", false},
        {"https://-x.example", false},  // not a word character first
        {"https://_x", true},
        {"mailto:someone@example.com", true},
        {"mailto:x", false},
        {"tel:+4912345", false},  // '+' is not a word character
        {"tel:0049123", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},  // the rule is case-sensitive
        {" https://example.com", false},
        {"", false},
        // After the first word character comes any character but a line break.
        {"https://a/", true},
        {"https://a\nb", false},
        {"https://a\rb", false},
        {"https://ab\n", true},
        {"tel:1 ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw::plugins::Shell::open_rule(c.target), c.allowed) << "'" << c.target << "'";
}

// Answers every dialog as the test says and remembers what was asked.
class ScriptedDialogs final : public fw::plugins::DialogBackend {
public:
    // Shared by the test and the backend. The backend itself is handed over to the Dialog plugin,
    // so the test keeps this object to set the next answers and to read the requests made.
    struct Log {
        std::vector<fw::plugins::MessageDialog> messages;
        std::vector<fw::plugins::FileDialog> files;
        bool answer = true;
        // An empty optional plays the user cancelling the file dialog; a list plays the paths
        // picked.
        std::optional<std::vector<std::string>> chosen;
    };
    explicit ScriptedDialogs(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    // Answers before returning, without waiting for a user. A test must therefore set `answer`
    // before the call, and the request is already in the log when the reply goes out.
    void show_message(void*, const fw::plugins::MessageDialog& d,
                      std::function<void(bool)> done) override {
        m_log->messages.push_back(d);
        done(m_log->answer);
    }
    // Works like show_message: the request is stored first, then `chosen` is passed on as it
    // stands at that moment.
    void show_file(void*, const fw::plugins::FileDialog& d,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
        m_log->files.push_back(d);
        done(m_log->chosen);
    }

private:
    std::shared_ptr<Log> m_log;
};

// The program's permissions and the three plugins on the fake window system, with the windows
// "main" and "exit_dialog", and the system opener replaced by a recorder.
class PluginsTest : public ::testing::Test {
protected:
    // Prepares the recorder and its environment variable, then builds and starts the application.
    // A fatal failure in here makes gtest skip the test's body, so the tests can use m_app without
    // checking it.
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() /
                ("parcelo-plugins-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_record = m_dir / "opened.txt";
        std::filesystem::path recorder = m_dir / "recorder.sh";
        // One line per start: the number of arguments, then the first.
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '"
                                << m_record.string() << "'\n";
        // The temporary stream above closed at the end of its statement, so the script is complete
        // by now. The owner's execute bit is needed for it to be started as a program.
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        ::setenv("PARCELO_OPENER", recorder.c_str(), 1);

        // A copy of the main window that differs in label and URL. The permissions go by the
        // label, so this window shows what a caller without grants gets.
        fw::WindowOptions exit_window = fw::testing::main_window_options();
        exit_window.label = "exit_dialog";
        exit_window.url = "index.html#/exit-dialog";
        fw::Context context =
            fw::testing::test_context({fw::testing::main_window_options(), exit_window});
        // Puts the program's real permissions into the test context, so the calls below meet the
        // same checks as those of the pages.
        auto authority = build_permissions();
        ASSERT_TRUE(authority.ok());
        context.authority = std::move(authority.value());
        fw::Builder builder;
        builder.window_system(fw::testing::make_fake())
            .plugin(
                std::make_unique<fw::plugins::Dialog>(std::make_unique<ScriptedDialogs>(m_dialogs)))
            .plugin(std::make_unique<fw::plugins::Shell>())
            .plugin(std::make_unique<fw::plugins::Opener>(true));
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built.ok()) << built.error().message;
        m_app = std::move(built.value());
        ASSERT_TRUE(fw::testing::start(*m_app));
    }
    // Runs while m_app still exists, since members are destroyed only after TearDown.
    void TearDown() override {
        ::unsetenv("PARCELO_OPENER");
        std::filesystem::remove_all(m_dir);
    }

    // Sends a command as a page in the given window would, through the permission check and the
    // reading of its arguments, and returns the outcome with either a value or an error text.
    fw::testing::InvokeResult call(const char* window, std::string name, json args) {
        return fw::testing::invoke(*m_app, window, std::move(name), std::move(args));
    }
    // The targets the recorder was started with; waits for `count` of them (it runs detached).
    std::vector<std::string> opened(std::size_t count) {
        std::vector<std::string> lines;
        // Waits at most about two seconds (100 rounds of 20 ms). On running out of time it returns
        // the lines found so far, so the caller's comparison fails instead of the test hanging.
        for (int i = 0; i < 100; ++i) {
            // Each round reads the record from its beginning, so lines of an earlier round must go
            // or they would be counted twice.
            lines.clear();
            // Opened anew each round because the recorder may not have created the file yet; a
            // failed open simply yields no lines.
            std::ifstream in(m_record);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            // With a count of 0 the first round already satisfies this, so such a call returns
            // without sleeping.
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Exists before SetUp runs, which gives the scripted backend its own share of it.
    std::shared_ptr<ScriptedDialogs::Log> m_dialogs = std::make_shared<ScriptedDialogs::Log>();
    std::filesystem::path m_dir, m_record;
    std::unique_ptr<fw::App> m_app;
};

TEST_F(PluginsTest, ShellOpenFromMainReachesTheSystemOpener) {
    auto r = call("main", "plugin:shell|open", {{"path", "https://example.com/a b"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(opened(1), std::vector<std::string>{"1 https://example.com/a b"});
}

TEST_F(PluginsTest, RefusedCallsAndTheirTexts) {
    struct Case {
        const char* window;
        const char* command;
        json args;
        const char* error;
    };
    // The cases stop at different stages: the permission check, the reading of arguments, the
    // shell's own rule, and the search for a handler. The refusals by ACL use arguments that would
    // otherwise do, so the text can only come from the grants. A key that is missing and one of
    // the wrong type give different texts.
    const Case cases[] = {
        {"main",
         "plugin:shell|open",
         {{"path", "file:///etc/passwd"}},
         "shell open: the target `file:///etc/passwd` is not allowed: it must begin with "
         "mailto:, tel:, http:// or https:// followed by a word character"},
        {"main",
         "plugin:shell|open",
         {{"path", "https://example.com"}, {"with", "/bin/sh"}},
         "shell open: unknown program `/bin/sh` in `with`"},
        {"main", "plugin:shell|open", json::object(),
         "invalid args `path` for command `plugin:shell|open`: missing required key"},
        {"exit_dialog",
         "plugin:shell|open",
         {{"path", "https://example.com"}},
         "Command plugin:shell|open not allowed by ACL"},
        {"main",
         "plugin:opener|open_url",
         {{"url", "https://example.com"}},
         "Command plugin:opener|open_url not allowed by ACL"},
        {"exit_dialog",
         "plugin:dialog|ask",
         {{"message", "?"}},
         "Command plugin:dialog|ask not allowed by ACL"},
        {"main",
         "plugin:dialog|ask",
         {{"message", "?"}, {"kind", "question"}},
         "invalid args `kind` for command `plugin:dialog|ask`: expected \"info\", \"warning\" "
         "or \"error\""},
        {"main",
         "plugin:dialog|ask",
         {{"title", "no message"}},
         "invalid args `message` for command `plugin:dialog|ask`: missing required key"},
        {"main",
         "plugin:dialog|open",
         {{"options", {{"directory", "yes"}}}},
         "invalid args `directory` for command `plugin:dialog|open`: expected a boolean"},
        // Granted, but no handler answers it.
        {"main", "plugin:window|title", json::object(), "Command plugin:window|title not found"},
    };
    for (const Case& c : cases) {
        auto r = call(c.window, c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.error, c.error) << c.command << " from " << c.window;
    }
    // None of the refused dialog calls got as far as the backend.
    EXPECT_TRUE(m_dialogs->messages.empty());
    EXPECT_TRUE(opened(0).empty());
}

TEST_F(PluginsTest, QuestionsAnswerTrueOrFalseWithTheirLabels) {
    m_dialogs->answer = true;
    auto yes = call("main", "plugin:dialog|ask",
                    {{"message", "Delete?"},
                     {"title", "Accounts"},
                     {"kind", "warning"},
                     {"okLabel", "Delete"},
                     {"cancelLabel", "Keep"}});
    ASSERT_TRUE(yes.ok) << yes.error;
    EXPECT_EQ(yes.value, true);
    // Takes effect from the next call on, as the backend reads the log's answer each time it is
    // asked.
    m_dialogs->answer = false;
    auto no = call("main", "plugin:dialog|confirm", {{"message", "Sure?"}});
    ASSERT_TRUE(no.ok) << no.error;
    EXPECT_EQ(no.value, false);
    // The backend still answers false here, yet the page receives null: a message has no result,
    // only an end.
    auto shown = call("main", "plugin:dialog|message", {{"message", "Saved"}, {"kind", "error"}});
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_TRUE(shown.value.is_null());

    using Kind = fw::plugins::MessageDialog::Kind;
    // Requests are logged in call order, so 0 is ask, 1 is confirm and 2 is message. The count
    // must be fatal because the lines below index into the list.
    ASSERT_EQ(m_dialogs->messages.size(), 3u);
    const auto& ask = m_dialogs->messages[0];
    EXPECT_EQ(ask.message, "Delete?");
    EXPECT_EQ(ask.title, "Accounts");
    EXPECT_EQ(ask.kind, Kind::warning);
    EXPECT_EQ(ask.ok_label, "Delete");
    EXPECT_EQ(ask.cancel_label, "Keep");
    // Defaults: the window's title, the kind info, OK / Cancel; a message has one button.
    const auto& confirm = m_dialogs->messages[1];
    EXPECT_EQ(confirm.title, "Test App");
    EXPECT_EQ(confirm.kind, Kind::info);
    EXPECT_EQ(confirm.ok_label, "OK");
    EXPECT_EQ(confirm.cancel_label, "Cancel");
    EXPECT_EQ(m_dialogs->messages[2].kind, Kind::error);
    EXPECT_FALSE(m_dialogs->messages[2].cancel_label);
}

// The shape of the answer follows `multiple`: a plain string for a single choice, an array when
// several are allowed, and null after a cancel, which counts as success and not as an error.
TEST_F(PluginsTest, FolderPickerAnswersThePathOrNull) {
    // The dialog's open command takes its settings nested under "options", unlike ask, confirm and
    // message, which take theirs at the top level.
    json options = {{"options",
                     {{"directory", true},
                      {"multiple", false},
                      {"title", "Destination"},
                      {"defaultPath", "/tmp"}}}};
    m_dialogs->chosen = std::vector<std::string>{"/home/u/Backups"};
    auto picked = call("main", "plugin:dialog|open", options);
    ASSERT_TRUE(picked.ok) << picked.error;
    EXPECT_EQ(picked.value, "/home/u/Backups");
    // Back to the empty optional, so the same call now plays a cancelled dialog.
    m_dialogs->chosen.reset();
    auto cancelled = call("main", "plugin:dialog|open", options);
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_TRUE(cancelled.value.is_null());
    m_dialogs->chosen = std::vector<std::string>{"/a", "/b"};
    auto many = call("main", "plugin:dialog|open", {{"options", {{"multiple", true}}}});
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_EQ(many.value, json::parse(R"(["/a", "/b"])"));

    ASSERT_EQ(m_dialogs->files.size(), 3u);
    const auto& d = m_dialogs->files[0];
    EXPECT_TRUE(d.directory);
    EXPECT_FALSE(d.multiple);
    EXPECT_FALSE(d.save);
    EXPECT_EQ(d.title, "Destination");
    EXPECT_EQ(d.default_path, "/tmp");
}

// Calls the plugin from inside the program, past the permission check that refuses
// "plugin:opener|open_path" to pages.
TEST_F(PluginsTest, OpenPathForTheProgramAndAMissingOpener) {
    auto* opener = m_app->handle().plugin<fw::plugins::Opener>();
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(opener->open_path("/home/u/.local/share/com.parcelo.app").ok());
    EXPECT_EQ(opened(1), std::vector<std::string>{"1 /home/u/.local/share/com.parcelo.app"});

    ::setenv("PARCELO_OPENER", (m_dir / "missing-opener").c_str(), 1);
    // The variable was changed after the application was built and still takes effect, so the
    // opener's name has to be looked up at each call, not remembered from the start.
    auto missing = opener->open_path("/tmp");
    ASSERT_FALSE(missing.ok());
    // Searches for the system's text for a missing file and leaves the wording around it free. The
    // failed start is reported to the caller even though the opener runs detached.
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
        << missing.error().message;
}

}  // namespace
