// The command permissions the program is built with: the catalogue of shell/config/manifests,
// the main window's grants, and the check of the calls the pages (and stray pages) make. Needs
// no window system, so it runs on Windows too.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "parcelo/permission_config.hpp"
#include "permissions.hpp"

namespace {

using nlohmann::json;

// Gathers the built-in files whose path starts with "manifests/" and keys each one by the
// "namespace" field inside it, not by its path. Two files naming the same namespace would collapse
// into one entry, the later replacing the earlier, which the count of 14 in the catalogue test
// would then show. Malformed JSON makes json::parse throw, which gtest reports as a failure of the
// calling test.
std::map<std::string, json> manifests_by_namespace() {
    std::map<std::string, json> out;
    for (const auto& [path, text] : parcelo::permission_config_files())
        if (path.starts_with("manifests/")) {
            json j = json::parse(text);
            out[j["namespace"]] = j;
        }
    return out;
}

// Builds the program's authority on first use and shares that one object among the tests here,
// which only read it. ADD_FAILURE stands in for an ASSERT because gtest's fatal assertions work
// only in functions returning void. After a failed build the error is recorded just once, in the
// test that asked first; later tests see an empty authority and fail on their own checks.
const fw::acl::Authority& authority() {
    static const fw::acl::Authority a = [] {
        auto r = build_permissions();
        if (!r) ADD_FAILURE() << r.error().message;
        return r ? std::move(r.value()) : fw::acl::Authority{};
    }();
    return a;
}

// Turns the spelling of a command into that of its permission: commands use underscores,
// identifiers hyphens, so "open_url" becomes "open-url". The argument is a copy, so the caller's
// string stays as it was.
std::string hyphenated(std::string s) {
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// Walks each manifest and holds it to one pattern: a command has exactly one allow and one deny
// permission, named after it. The expected counts are per command, so adding a command means
// raising its namespace's count by one and the grand total by two.
TEST(PermissionCatalogue, EveryNamespaceFollowsTheAllowDenyRule) {
    // namespace → number of commands
    const std::map<std::string, std::size_t> commands = {
        {"core", 0},          {"core:app", 14},    {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 11},
        {"core:webview", 18}, {"core:window", 76}, {"dialog", 5},         {"log", 1},
        {"opener", 3},        {"shell", 5},
    };
    auto manifests = manifests_by_namespace();
    // Together with the contains check in the loop this proves that the namespaces are exactly
    // those of the table: 14 manifests, each with a distinct name found among 14 entries.
    ASSERT_EQ(manifests.size(), 14u);
    std::size_t total = 0;
    for (const auto& [ns, m] : manifests) {
        SCOPED_TRACE(ns);
        ASSERT_TRUE(commands.contains(ns));
        // The manifests are const here, and nlohmann's const operator[] requires the key to exist,
        // so a manifest must carry each of the keys read in this loop, even when the value is
        // empty or null.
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
            // This one permission belongs to no command, so the naming rule cannot apply to it. It
            // has already been counted in the total and is compared in full after the loop.
            if (ns == "opener" && id == "allow-default-urls") continue;
            const json& allow = p["commands"]["allow"];
            const json& deny = p["commands"]["deny"];
            // Fatal on purpose: the next line takes element 0 of whichever list is not empty,
            // which needs exactly one command in the two lists together.
            ASSERT_EQ(allow.size() + deny.size(), 1u) << id;
            std::string c = allow.empty() ? deny[0] : allow[0];
            // For a permission that allows "open_url" the expected identifier is "allow-open-url";
            // for one that denies it, "deny-open-url".
            EXPECT_EQ(id, (allow.empty() ? "deny-" : "allow-") + hyphenated(c));
            EXPECT_FALSE(p.contains("scope")) << id;
            // Allow adds 1 and deny adds 10, so a complete pair sums to 11. A sum of 1 shows a
            // missing deny and 10 a missing allow.
            seen[c] += allow.empty() ? 10 : 1;
        }
        EXPECT_EQ(seen.size(), commands.at(ns));
        for (const auto& [c, n] : seen) EXPECT_EQ(n, 11) << c;  // one allow, one deny
        // The default set may refer only to permissions of its own manifest. "core" is the
        // exception, since it has no commands and refers to the default sets of other namespaces.
        for (const json& ref : m["default_permission"]["permissions"]) {
            std::string r = ref;
            if (ns == "core") continue;  // qualified references, checked below
            EXPECT_TRUE(m["permissions"].contains(r)) << r;
        }
    }
    // The table above lists 173 commands; two permissions for each make 346, and the opener's
    // "allow-default-urls" is the 347th.
    EXPECT_EQ(total, 347u);

    const json& urls = manifests["opener"]["permissions"]["allow-default-urls"];
    EXPECT_TRUE(urls["commands"]["allow"].empty() && urls["commands"]["deny"].empty());
    EXPECT_EQ(urls["scope"]["allow"], json::parse(R"([{"url": "mailto:*"}, {"url": "tel:*"},
                                                     {"url": "http://*"}, {"url": "https://*"}])"));
    // JSON arrays compare in order, so rearranging these references fails the test just as
    // removing one does.
    EXPECT_EQ(manifests["core"]["default_permission"]["permissions"],
              json::parse(R"(["core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"])"));
}

// Pins the resolved tables through their JSON description, so a change of the main window's grants
// shows up here as a changed key, count or scope.
TEST(PermissionGrants, MainWindowTables) {
    json d = fw::acl::describe(authority());
    EXPECT_EQ(d["manifests"], 14);
    EXPECT_EQ(d["permissions"], 347);
    EXPECT_EQ(d["compilations"], 95);
    EXPECT_TRUE(d["denied"].empty());
    // JSON object keys are strings, so scope 1 appears as "1". The entries of an allowed command
    // refer to it by the number.
    EXPECT_EQ(d["scopes"], json::parse(R"({"1": {"allow": [{"url": "file://*"},
                                          {"url": "http://*"}], "deny": []}})"));

    // Keys per namespace; every key holds one entry without a scope, except the shell's open.
    std::map<std::string, int> per_namespace;
    for (const auto& [key, entries] : d["allowed"].items()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // "plugin:" is 7 characters long and the namespace runs up to the bar: in
        // "plugin:dialog|ask" the bar is at 13, so 13 - 7 = 6 characters give "dialog".
        per_namespace[key.substr(7, key.find('|') - 7)]++;
        // null is an entry without a scope, and 1 is the scope checked above. Entries also compare
        // in order.
        if (key == "plugin:shell|open")
            EXPECT_EQ(entries, json::parse("[null, 1]"));
        else
            EXPECT_EQ(entries, json::parse("[null]")) << key;
    }
    EXPECT_EQ(d["allowed"].size(), 94u);
    const std::map<std::string, int> expected = {
        {"app", 7},       {"dialog", 5}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"shell", 1},  {"tray", 11}, {"webview", 4}, {"window", 26},
    };
    // Call keys drop the "core:" prefix of the manifests, so "core:app" is counted as "app".
    // Namespaces with no granted command, such as log and opener, must be absent, because the maps
    // have to be equal.
    EXPECT_EQ(per_namespace, expected);

    // Of the window namespace only queries, and the maximize toggle.
    std::set<std::string> window;
    // The prefix "plugin:window|" has 14 characters; what is left is the bare command name.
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
    EXPECT_EQ(window, queries);
}

TEST(PermissionGrants, CheckOfPageCalls) {
    enum Expect { granted, refused };
    struct Case {
        const char* command;
        const char* window;
        bool local;
        Expect expect;
    };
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
        // The window's name fills both leading fields of the origin. A local page has no address,
        // while a remote one gets an example URL.
        fw::acl::CallOrigin origin{c.window, c.window, c.local,
                                   c.local ? "" : "https://example.com/index.html"};
        auto r = authority().check(c.command, origin);
        SCOPED_TRACE(std::string(c.command) + " from " + c.window);
        if (c.expect == granted) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            // A granted plugin command comes back with the entries that matched. An empty list is
            // no refusal: the program's own commands, at the end of this test, succeed with one.
            EXPECT_FALSE(r.value().empty());
        } else {
            ASSERT_FALSE(r.ok());
            // The text is the same whether the command, the window or the origin of the page was
            // the reason.
            EXPECT_EQ(r.error().message,
                      std::string("Command ") + c.command + " not allowed by ACL");
        }
    }

    // Both entries of the shell's open reach its handler, the second with scope 1.
    auto open = authority().check("plugin:shell|open", {"main", "main", true, ""});
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open.value().size(), 2u);
    EXPECT_FALSE(open.value()[0].scope_id);
    EXPECT_EQ(open.value()[1].scope_id, 1);
    ASSERT_NE(authority().scope(1), nullptr);

    // The program's own commands pass in every window, without grants.
    for (const char* own : {"read_config", "show_exit_dialog", "force_exit", "close_exit_dialog",
                            "frontend_log", "get_backend_port", "open_logs"}) {
        // The exit window serves as the caller because the cases above show it being refused
        // plugin commands, so a pass here cannot come from a grant.
        auto r = authority().check(own, {"exit_dialog", "exit_dialog", true, ""});
        ASSERT_TRUE(r.ok()) << own;
        EXPECT_TRUE(r.value().empty());
    }
}

}  // namespace
