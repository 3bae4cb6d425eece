// The command permissions the program is built with: the catalogue of shell/config/manifests,
// the main window's grants, and the check of the calls the pages (and stray pages) make.
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "framework/platform.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/testing.hpp"
#include "parcelo/permission_config.hpp"

namespace {

using nlohmann::json;

// Parses the built-in configuration files below manifests/ and keys them by the namespace written
// inside, not by file name. Two files with the same namespace would collapse into one entry, which
// the count of 14 in the catalogue test would reveal.
std::map<std::string, json> manifests_by_namespace() {
    std::map<std::string, json> out;
    for (const auto& [path, text] : parcelo::permission_config_files())
        if (path.starts_with("manifests/")) {
            json j = json::parse(text);
            out[j["namespace"]] = j;
        }
    return out;
}

// Built on first use and then shared by the tests that only read it. A failed build is reported
// once, in the test that asked first; later callers get an empty Authority and fail on its
// contents.
const fw::acl::Authority& authority() {
    static const fw::acl::Authority a = [] {
        auto r = build_permissions();
        if (!r) ADD_FAILURE() << r.error().message;
        return r ? std::move(r.value()) : fw::acl::Authority{};
    }();
    return a;
}

// Permission identifiers use hyphens where command names use underscores: `open_url` becomes
// `open-url`, giving `allow-open-url` and `deny-open-url`.
std::string hyphenated(std::string s) {
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// Adding or removing a command means changing its namespace's number here and the total of 347
// below, and the total is checked again in MainWindowTables.
TEST(PermissionCatalogue, EveryNamespaceFollowsTheAllowDenyRule) {
    // namespace → number of commands
    const std::map<std::string, std::size_t> commands = {
        {"core", 0},          {"core:app", 14},    {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 11},
        {"core:webview", 18}, {"core:window", 76}, {"dialog", 5},         {"log", 1},
        {"opener", 3},        {"shell", 5},
    };
    // A copy that is not const, because the lookups with [] after the loop need a map that may be
    // changed.
    auto manifests = manifests_by_namespace();
    ASSERT_EQ(manifests.size(), 14u);
    std::size_t total = 0;
    for (const auto& [ns, m] : manifests) {
        SCOPED_TRACE(ns);
        // Has to come before commands.at(ns) below, which would throw for a namespace that the
        // table does not list.
        ASSERT_TRUE(commands.contains(ns));
        EXPECT_EQ(m["default_permission"]["identifier"], "default");
        EXPECT_EQ(m["default_permission"]["description"], "");
        EXPECT_TRUE(m["permission_sets"].empty());
        EXPECT_TRUE(m["global_scope_schema"].is_null());
        std::map<std::string, int> seen;  // command → allow/deny permissions found
        for (const auto& [id, p] : m["permissions"].items()) {
            ++total;
            EXPECT_FALSE(p.contains("platforms") || p.contains("version") ||
                         p.contains("description"))
                << id;
            // The one permission that names no command and carries a scope instead. It is already
            // counted in the total, and its content is checked after the loop.
            if (ns == "opener" && id == "allow-default-urls") continue;
            const json& allow = p["commands"]["allow"];
            const json& deny = p["commands"]["deny"];
            // Exactly one command in exactly one of the two lists. The next line depends on this:
            // when allow is empty, deny must have an element 0.
            ASSERT_EQ(allow.size() + deny.size(), 1u) << id;
            std::string c = allow.empty() ? deny[0] : allow[0];
            EXPECT_EQ(id, (allow.empty() ? "deny-" : "allow-") + hyphenated(c));
            EXPECT_FALSE(p.contains("scope")) << id;
            // An allow adds 1 and a deny adds 10, so 11 means one of each. A command with only an
            // allow would end at 1, and one with only a deny at 10.
            seen[c] += allow.empty() ? 10 : 1;
        }
        EXPECT_EQ(seen.size(), commands.at(ns));
        for (const auto& [c, n] : seen) EXPECT_EQ(n, 11) << c;  // one allow, one deny
        for (const json& ref : m["default_permission"]["permissions"]) {
            std::string r = ref;
            // The entries of "core" point into other namespaces, such as "core:path:default", so
            // they would not be found in its own permissions.
            if (ns == "core") continue;  // qualified references, checked below
            EXPECT_TRUE(m["permissions"].contains(r)) << r;
        }
    }
    // The table above adds up to 173 commands. With an allow and a deny for each that is 346, and
    // allow-default-urls makes 347.
    EXPECT_EQ(total, 347u);

    const json& urls = manifests["opener"]["permissions"]["allow-default-urls"];
    EXPECT_TRUE(urls["commands"]["allow"].empty() && urls["commands"]["deny"].empty());
    EXPECT_EQ(urls["scope"]["allow"], json::parse(R"([{"url": "mailto:*"}, {"url": "tel:*"},
                                                     {"url": "http://*"}, {"url": "https://*"}])"));
    // JSON arrays compare in order, so the sequence counts too. The list names the default of each
    // of the nine "core:" namespaces.
    EXPECT_EQ(manifests["core"]["default_permission"]["permissions"],
              json::parse(R"(["core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"])"));
}

// Compares the resolved tables in full, so a grant that is added or lost anywhere in the
// configuration fails here even if no page uses the command.
TEST(PermissionGrants, MainWindowTables) {
    json d = fw::acl::describe(authority());
    EXPECT_EQ(d["manifests"], 14);
    EXPECT_EQ(d["permissions"], 347);
    // Equals the number of entries in the allowed table: 93 keys with one entry each and the
    // shell's open with two, 95 in all.
    EXPECT_EQ(d["compilations"], 95);
    EXPECT_TRUE(d["denied"].empty());
    // The scope is stored under the text key "1", while the entries of the allowed table refer to
    // it by the number 1.
    EXPECT_EQ(d["scopes"], json::parse(R"({"1": {"allow": [{"url": "file://*"},
                                          {"url": "http://*"}], "deny": []}})"));

    // Keys per namespace; every key holds one entry without a scope, except the shell's open.
    std::map<std::string, int> per_namespace;
    for (const auto& [key, entries] : d["allowed"].items()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // "plugin:" has 7 characters. In "plugin:shell|open" the bar is at index 12, so 12 - 7 = 5
        // characters from index 7 give "shell".
        per_namespace[key.substr(7, key.find('|') - 7)]++;
        if (key == "plugin:shell|open")
            EXPECT_EQ(entries, json::parse("[null, 1]"));
        else
            EXPECT_EQ(entries, json::parse("[null]")) << key;
    }
    // The sum of the counts expected below: 7 + 5 + 4 + 5 + 22 + 8 + 1 + 1 + 11 + 4 + 26 = 94.
    EXPECT_EQ(d["allowed"].size(), 94u);
    const std::map<std::string, int> expected = {
        {"app", 7},       {"dialog", 5}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"shell", 1},  {"tray", 11}, {"webview", 4}, {"window", 26},
    };
    // The maps must match exactly, so a namespace that is missing from the list, such as "opener"
    // or "log", fails as soon as it gets a grant.
    EXPECT_EQ(per_namespace, expected);

    // Of the window namespace only queries, and the maximize toggle.
    std::set<std::string> window;
    // "plugin:window|" has 14 characters, so substr(14) leaves the bare command name.
    for (const auto& [key, entries] : d["allowed"].items())
        if (key.starts_with("plugin:window|")) window.insert(key.substr(14));
    const std::set<std::string> queries = {"available_monitors",
                                           "current_monitor",
                                           "cursor_position",
                                           "get_all_windows",
                                           "inner_position",
                                           "inner_size",
                                           "internal_toggle_maximize",
                                           "is_always_on_top",
                                           "is_closable",
                                           "is_decorated",
                                           "is_enabled",
                                           "is_focused",
                                           "is_fullscreen",
                                           "is_maximizable",
                                           "is_maximized",
                                           "is_minimizable",
                                           "is_minimized",
                                           "is_resizable",
                                           "is_visible",
                                           "monitor_from_point",
                                           "outer_position",
                                           "outer_size",
                                           "primary_monitor",
                                           "scale_factor",
                                           "theme",
                                           "title"};
    // Works in both directions: a new grant that changes a window fails just as a lost query does.
    EXPECT_EQ(window, queries);
}

// Asks the Authority directly, without an App or plugins. Whether a handler exists plays no part
// here; the plugin tests further down cover that.
TEST(PermissionGrants, CheckOfPageCalls) {
    enum Expect { granted, refused };
    struct Case {
        const char* command;
        const char* window;
        bool local;
        Expect expect;
    };
    // The keys drop the "core:" part of a manifest's namespace: `plugin:window|title` is in the
    // granted table, yet `plugin:core:window|title` is refused.
    const Case cases[] = {
        // What the pages use, from the main window.
        {"plugin:dialog|open", "main", true, granted},
        {"plugin:dialog|ask", "main", true, granted},
        {"plugin:dialog|message", "main", true, granted},
        {"plugin:dialog|confirm", "main", true, granted},
        {"plugin:shell|open", "main", true, granted},
        {"plugin:window|internal_toggle_maximize", "main", true, granted},
        {"plugin:app|version", "main", true, granted},
        // Never granted.
        {"plugin:opener|open_url", "main", true, refused},
        {"plugin:opener|open_path", "main", true, refused},
        {"plugin:log|log", "main", true, refused},
        {"plugin:shell|execute", "main", true, refused},
        {"plugin:shell|spawn", "main", true, refused},
        {"plugin:window|start_dragging", "main", true, refused},
        {"plugin:window|set_title", "main", true, refused},
        {"plugin:window|close", "main", true, refused},
        {"plugin:core:window|title", "main", true, refused},
        // The exit window gets no plugin command at all.
        {"plugin:dialog|ask", "exit_dialog", true, refused},
        {"plugin:shell|open", "exit_dialog", true, refused},
        {"plugin:window|internal_toggle_maximize", "exit_dialog", true, refused},
        // Keys compare byte for byte, labels case-sensitively.
        {"plugin:Dialog|ask", "main", true, refused},
        {"plugin:dialog|ASK", "main", true, refused},
        {"plugin:dialog|ask", "Main", true, refused},
        // A remote page matches no entry.
        {"plugin:dialog|ask", "main", false, refused},
        {"plugin:shell|open", "main", false, refused},
    };
    for (const Case& c : cases) {
        // A local origin has an empty address. The remote cases keep the label "main", so only the
        // origin of the page can be the reason for their refusal.
        fw::acl::CallOrigin origin{c.window, c.window, c.local,
                                   c.local ? "" : "https://example.com/index.html"};
        auto r = authority().check(c.command, origin);
        SCOPED_TRACE(std::string(c.command) + " from " + c.window);
        // A granted plugin call returns the entries that matched, at least one. The list matters
        // as well as ok(), because the program's own commands succeed with an empty list.
        if (c.expect == granted) {
            // Fatal, because the next line reads the value of a result that must have succeeded.
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_FALSE(r.value().empty());
        } else {
            ASSERT_FALSE(r.ok());
            // This text goes to the calling page unchanged, as RefusedCallsAndTheirTexts shows.
            EXPECT_EQ(r.error().message,
                      std::string("Command ") + c.command + " not allowed by ACL");
        }
    }

    // Both entries of the shell's open reach its handler, the second with scope 1.
    auto open = authority().check("plugin:shell|open", {"main", "main", true, ""});
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.value().size(), 2u);
    // Same order as "[null, 1]" in the table: the entry without a scope comes first and has no id.
    EXPECT_FALSE(open.value()[0].scope_id);
    EXPECT_EQ(open.value()[1].scope_id, 1);
    // An id is of use to a handler only if the Authority can resolve it to a scope.
    ASSERT_NE(authority().scope(1), nullptr);

    // The program's own commands pass in every window, without grants.
    for (const char* own : {"read_config", "show_exit_dialog", "force_exit", "close_exit_dialog",
                            "frontend_log", "get_backend_port", "open_logs"}) {
        // Asked from the exit window, which holds no plugin grant, so a pass here cannot come from
        // a grant of the main window.
        auto r = authority().check(own, {"exit_dialog", "exit_dialog", true, ""});
        ASSERT_TRUE(r.ok()) << own;
        EXPECT_TRUE(r.value().empty());
    }
}

// The rule looks only at the start of the target: one of four lower-case schemes, a word
// character, and then one more character that is not a line break. What follows is free.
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
    // Lives outside the backend because the Dialog plugin takes ownership of that. The test keeps
    // a second pointer, through which it sets answers before a call and reads the requests after
    // it.
    struct Log {
        std::vector<fw::plugins::MessageDialog> messages;
        std::vector<fw::plugins::FileDialog> files;
        bool answer = true;
        // Empty stands for a cancelled picker.
        std::optional<std::vector<std::string>> chosen;
    };
    explicit ScriptedDialogs(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    // Calls done before it returns, so the answer is there when the test's invoke comes back and
    // nothing has to wait for a user.
    void show_message(void*, const fw::plugins::MessageDialog& d,
                      std::function<void(bool)> done) override {
        m_log->messages.push_back(d);
        done(m_log->answer);
    }
    // Hands over all chosen paths as they are. Whether the page gets one string or an array is
    // decided in the plugin, which is what the folder test checks.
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
    // The order matters: the recorder and its variable are in place before a call can start the
    // opener, and the permissions go into the context before the App is built from it.
    void SetUp() override {
        // The pid keeps test processes that run side by side from sharing a folder, and with it a
        // record file.
        m_dir = std::filesystem::temp_directory_path() /
                ("parcelo-plugins-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_record = m_dir / "opened.txt";
        std::filesystem::path recorder = m_dir / "recorder.sh";
        // One line per start: the number of arguments, then the first.
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '"
                                << m_record.string() << "'\n";
        // The temporary stream has closed the script by now; it lacks only the execute permission
        // to be started as a program.
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        ::setenv("PARCELO_OPENER", recorder.c_str(), 1);

        // Both windows have to exist from the start, because permissions depend on the label of
        // the calling window. Only the label and the address differ from the main window's
        // options.
        fw::WindowOptions exit_window = fw::testing::main_window_options();
        exit_window.label = "exit_dialog";
        exit_window.url = "index.html#/exit-dialog";
        fw::Context context =
            fw::testing::test_context({fw::testing::main_window_options(), exit_window});
        // Builds its own Authority, because the context takes it over by move and the shared one
        // is const.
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
        // Needs no handlers for window or run events; these tests only send commands.
        ASSERT_TRUE(fw::testing::start(*m_app));
    }
    void TearDown() override {
        ::unsetenv("PARCELO_OPENER");
        // Takes the script and the record with it, so the next test starts with no recorded
        // targets.
        std::filesystem::remove_all(m_dir);
    }

    // Sends a command as a page in the given window would, through the permission check and then
    // the plugin's handler.
    fw::testing::InvokeResult call(const char* window, std::string name, json args) {
        return fw::testing::invoke(*m_app, window, std::move(name), std::move(args));
    }
    // The targets the recorder was started with; waits for `count` of them (it runs detached).
    std::vector<std::string> opened(std::size_t count) {
        // Tries up to 100 times with 20 ms between, about 2 seconds. On a timeout it returns what
        // it has, so the caller's comparison fails and shows the lines. With a count of 0 it
        // returns after the first read.
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            // The file is read from its start on each try, so lines from the try before would
            // otherwise appear twice. A record that does not exist yet simply gives no lines.
            lines.clear();
            std::ifstream in(m_record);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    std::shared_ptr<ScriptedDialogs::Log> m_dialogs = std::make_shared<ScriptedDialogs::Log>();
    std::filesystem::path m_dir, m_record;
    std::unique_ptr<fw::App> m_app;
};

TEST_F(PluginsTest, ShellOpenFromMainReachesTheSystemOpener) {
    auto r = call("main", "plugin:shell|open", {{"path", "https://example.com/a b"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    // The leading 1 is the recorder's argument count. It shows that the space did not split the
    // target into two arguments.
    EXPECT_EQ(opened(1), std::vector<std::string>{"1 https://example.com/a b"});
}

// Covers the stages at which a call can end: the permission check, a missing handler, the reading
// of the arguments, and the shell's rule for targets. Each has its own text, and pages may show
// it, so the texts are compared in full.
TEST_F(PluginsTest, RefusedCallsAndTheirTexts) {
    struct Case {
        const char* window;
        const char* command;
        json args;
        const char* error;
    };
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
    // A refused or malformed question must not get as far as showing a dialog.
    EXPECT_TRUE(m_dialogs->messages.empty());
    EXPECT_TRUE(opened(0).empty());
}

// The three commands share one backend function. The differences lie in the answer a page gets and
// in the labels that the plugin fills in.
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
    m_dialogs->answer = false;
    auto no = call("main", "plugin:dialog|confirm", {{"message", "Sure?"}});
    ASSERT_TRUE(no.ok) << no.error;
    EXPECT_EQ(no.value, false);
    // The scripted answer is still false at this point, yet the page gets null: a plain message
    // has no answer to report.
    auto shown = call("main", "plugin:dialog|message", {{"message", "Saved"}, {"kind", "error"}});
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_TRUE(shown.value.is_null());

    using Kind = fw::plugins::MessageDialog::Kind;
    // Fatal, because the indexes below rely on it. The order is that of the calls: ask, confirm,
    // message.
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
    // An absent cancel label is what tells the backend to show a single button.
    EXPECT_FALSE(m_dialogs->messages[2].cancel_label);
}

// The form of the answer follows the `multiple` option: a plain string without it, an array with
// it, and null when nothing was chosen.
TEST_F(PluginsTest, FolderPickerAnswersThePathOrNull) {
    // Unlike the questions, the picker takes its settings wrapped in an "options" object and not
    // at the top level.
    json options = {{"options",
                     {{"directory", true},
                      {"multiple", false},
                      {"title", "Destination"},
                      {"defaultPath", "/tmp"}}}};
    m_dialogs->chosen = std::vector<std::string>{"/home/u/Backups"};
    auto picked = call("main", "plugin:dialog|open", options);
    ASSERT_TRUE(picked.ok) << picked.error;
    EXPECT_EQ(picked.value, "/home/u/Backups");
    // Plays a user who cancels. That counts as a successful call with the value null, so a page
    // must test for null and not for an error.
    m_dialogs->chosen.reset();
    auto cancelled = call("main", "plugin:dialog|open", options);
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_TRUE(cancelled.value.is_null());
    m_dialogs->chosen = std::vector<std::string>{"/a", "/b"};
    auto many = call("main", "plugin:dialog|open", {{"options", {{"multiple", true}}}});
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_EQ(many.value, json::parse(R"(["/a", "/b"])"));

    ASSERT_EQ(m_dialogs->files.size(), 3u);
    // The first request, the only one of the three checked in detail. `save` was never passed and
    // must be false, since one type describes pickers for opening and for saving.
    const auto& d = m_dialogs->files[0];
    EXPECT_TRUE(d.directory);
    EXPECT_FALSE(d.multiple);
    EXPECT_FALSE(d.save);
    EXPECT_EQ(d.title, "Destination");
    EXPECT_EQ(d.default_path, "/tmp");
}

// The program reaches the plugin through the App's handle, so the call needs no grant, while the
// same plugin's commands are refused to pages. A bare path is accepted here, although the shell's
// rule for targets would turn it down.
TEST_F(PluginsTest, OpenPathForTheProgramAndAMissingOpener) {
    auto* opener = m_app->handle().plugin<fw::plugins::Opener>();
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(opener->open_path("/home/u/.local/share/com.parcelo.app").ok());
    EXPECT_EQ(opened(1), std::vector<std::string>{"1 /home/u/.local/share/com.parcelo.app"});

    ::setenv("PARCELO_OPENER", (m_dir / "missing-opener").c_str(), 1);
    // The variable was changed after the App was built and still takes effect, so it is read at
    // each opening. A program that cannot be started is reported by the call itself, although a
    // started one runs detached.
    auto missing = opener->open_path("/tmp");
    ASSERT_FALSE(missing.ok());
    // Only the system's reason is looked for, so the wording around it may change freely.
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos)
        << missing.error().message;
}

}  // namespace
