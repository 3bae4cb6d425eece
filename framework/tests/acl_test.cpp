// The permission authority on small fixtures: pattern matching, the order of the check, the
// resolution of default sets and scopes, and the configuration errors that end start-up.
#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fw::acl {
// Defined in acl.cpp (see there).
Result<Authority> resolve(const std::vector<nlohmann::json>& manifests,
                          const std::vector<nlohmann::json>& capabilities);
// The tests read two members of the returned object: `denied`, whose entries they count, and
// `compilations`, which they compare with a number.
nlohmann::json describe(const Authority& authority);
}  // namespace fw::acl

namespace {

using fw::acl::Authority;
using fw::acl::CallOrigin;
using nlohmann::json;

// Builds the origin of a call from the program's own pages: the flag is true and the address stays
// empty. Leaving out `webview` gives an empty label, so a grant then has to come through the
// window label.
CallOrigin local_from(std::string window, std::string webview = {}) {
    return CallOrigin{std::move(window), std::move(webview), true, {}};
}

// A namespace "demo" with commands `read`, `write` and `wipe`; its default set allows the first
// two and denies nothing.
json demo_manifest() {
    json perms = json::object();
    // Iterating as `std::string` lets `"allow-" + c` concatenate; two C strings cannot be added.
    for (std::string c : {"read", "write", "wipe"}) {
        // The braces around `c` make a JSON list of one name. The empty list has to be spelled
        // `json::array()`, since a bare `{}` would not become one.
        perms["allow-" + c] = {{"identifier", "allow-" + c},
                               {"commands", {{"allow", {c}}, {"deny", json::array()}}}};
        perms["deny-" + c] = {{"identifier", "deny-" + c},
                              {"commands", {{"allow", json::array()}, {"deny", {c}}}}};
    }
    perms["scoped-read"] = {{"identifier", "scoped-read"},
                            {"commands", {{"allow", {"read"}}}},
                            {"scope", {{"allow", {{{"path", "/tmp/*"}}}}}}};
    return {{"namespace", "demo"},
            {"default_permission",
             {{"identifier", "default"}, {"permissions", {"allow-read", "allow-write"}}}},
            {"permissions", perms}};
}

// A braced argument such as `{"main"}` arrives as a one-element JSON list, while a plain `"main"`
// arrives as a string; one of the error cases below relies on that difference.
json capability(json windows, json permissions, json extra = json::object()) {
    json c = {{"identifier", "test"}, {"windows", windows}, {"permissions", permissions}};
    // Members of `extra` are added at the top level and would replace ones of the same name.
    // `update` accepts only an object, hence the default of `json::object()` rather than null.
    c.update(extra);
    return c;
}

// Resolves the capabilities against the single demo manifest. A failure marks the test as failed
// and yields an empty authority, so the caller can carry on without reading a missing value.
Authority resolved(std::vector<json> capabilities) {
    auto a = fw::acl::resolve({demo_manifest()}, capabilities);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().message);
    return a.ok() ? std::move(a.value()) : Authority{};
}

TEST(Authority, DefaultConstructedRefusesEveryPluginCommandAndPassesOwnCommands) {
    Authority none;
    auto refused = none.check("plugin:dialog|ask", local_from("main"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Command plugin:dialog|ask not allowed by ACL");
    // Without the `plugin:` prefix the name passes with an empty grant list, although no
    // capability mentions this window.
    auto own = none.check("get_backend_port", local_from("exit_dialog"));
    ASSERT_TRUE(own.ok());
    EXPECT_TRUE(own.value().empty());
    EXPECT_EQ(none.scope(1), nullptr);
}

TEST(Authority, WindowPatternsAreCaseSensitiveShellWildcards) {
    struct Case {
        const char* pattern;
        const char* label;
        bool granted;
    };
    // A pattern has to cover the whole label: `a*b*c` takes `axxbyyc` (the stars match `xx` and
    // `yy`) but not `axxbyy`, which lacks the final `c`. A `]` right after the opening bracket is
    // a member of the set, and the C++ literal `a\\*` is the pattern `a\*`, which matches a real
    // star only.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "exit_dialog", true},
        {"main*", "main", true},
        {"main*", "main-2", true},
        {"*dialog", "exit_dialog", true},
        {"*dialog", "dialog_x", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"w[0-9]", "w7", true},
        {"w[0-9]", "wx", false},
        {"w[!0-9]", "wx", true},
        {"w[!0-9]", "w7", false},
        {"[]a]", "]", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const Case& c : cases) {
        // A fresh authority with one grant and no web view patterns leaves the window pattern as
        // the only thing that can decide the row.
        Authority a = resolved({capability({c.pattern}, {"demo:allow-read"})});
        EXPECT_EQ(a.check("plugin:demo|read", local_from(c.label)).ok(), c.granted)
            << "pattern " << c.pattern << " label '" << c.label << "'";
    }
}

TEST(Authority, PatternThatDoesNotCompileIsAnError) {
    // In order: an unclosed bracket, a backslash with nothing after it, a range that runs
    // backwards, and an unclosed negated set.
    for (const char* bad : {"[main", "main\\", "[z-a]", "[!"}) {
        auto a = fw::acl::resolve({demo_manifest()}, {capability({bad}, {"demo:allow-read"})});
        ASSERT_FALSE(a.ok()) << bad;
        EXPECT_NE(a.error().message.find(bad), std::string::npos) << a.error().message;
    }
}

TEST(Authority, DefaultSetExpandsAndKeysCompareByteForByte) {
    Authority a = resolved({capability({"main"}, {"demo:default"})});
    auto main = local_from("main");
    EXPECT_TRUE(a.check("plugin:demo|read", main).ok());
    EXPECT_TRUE(a.check("plugin:demo|write", main).ok());
    // `wipe` exists in the manifest but not in the default set; the others differ from a granted
    // key in case, a trailing space, the separator or a missing command. They all keep the
    // lower-case `plugin:` prefix, so the check applies to them.
    for (const char* refused : {"plugin:demo|wipe", "plugin:Demo|read", "plugin:demo|Read",
                                "plugin:demo|read ", "plugin:demo:read", "plugin:demo"}) {
        auto r = a.check(refused, main);
        ASSERT_FALSE(r.ok()) << refused;
        EXPECT_EQ(r.error().message, std::string("Command ") + refused + " not allowed by ACL");
    }
    // A name without the prefix is the program's own and skips the check, whatever its case.
    EXPECT_TRUE(a.check("Plugin:demo|wipe", main).ok());
}

TEST(Authority, DenialWinsOverAGrantForTheSameWindow) {
    // Both patterns match `main`, so the window gains `write` from the default set and loses it
    // through `ma*`. The denial covers only the command it names, and `read` still passes.
    Authority a = resolved(
        {capability({"main"}, {"demo:default"}), capability({"ma*"}, {"demo:deny-write"})});
    EXPECT_FALSE(a.check("plugin:demo|write", local_from("main")).ok());
    EXPECT_TRUE(a.check("plugin:demo|read", local_from("main")).ok());
    EXPECT_EQ(fw::acl::describe(a)["denied"].size(), 1u);
}

TEST(Authority, WebviewPatternsAndRemoteContent) {
    Authority a = resolved({
        capability({"main"}, {"demo:allow-read"}, {{"webviews", {"side"}}}),
        capability({"main"}, {"demo:allow-write"},
                   {{"remote", {{"urls", {"https://*.example.org/*"}}}}}),
    });
    // Local: granted through the window or the web view label.
    EXPECT_TRUE(a.check("plugin:demo|read", local_from("other", "side")).ok());
    EXPECT_TRUE(a.check("plugin:demo|read", local_from("main", "x")).ok());
    // A remote page matches only remote entries, and only at a matching address.
    CallOrigin remote{"main", "main", false, "https://docs.example.org/a"};
    // The labels match the first capability, but that one lists no remote addresses.
    EXPECT_FALSE(a.check("plugin:demo|read", remote).ok());
    EXPECT_TRUE(a.check("plugin:demo|write", remote).ok());
    // Only the address changes, so the refusal below comes from the URL pattern alone.
    remote.url = "https://evil.test/a";
    EXPECT_FALSE(a.check("plugin:demo|write", remote).ok());
    // The local page does not get the remote grant.
    EXPECT_FALSE(a.check("plugin:demo|write", local_from("main")).ok());
}

TEST(Authority, ScopesFromTheGrantAndFromThePermissionGetNumbersInOrder) {
    // Three entries grant the same command: plain, with a scope written in the capability, and
    // with a scope taken from the manifest. `check` returns a grant for each, in this order.
    Authority a = resolved({capability(
        {"main"}, {"demo:allow-read",
                   json{{"identifier", "demo:allow-read"}, {"allow", {{{"path", "/home/*"}}}}},
                   "demo:scoped-read"})});
    auto grants = a.check("plugin:demo|read", local_from("main"));
    ASSERT_TRUE(grants.ok());
    ASSERT_EQ(grants.value().size(), 3u);
    // A grant without a scope uses up no number, so the second grant gets 1 and the third gets 2.
    EXPECT_FALSE(grants.value()[0].scope_id.has_value());
    EXPECT_EQ(grants.value()[1].scope_id, 1);
    EXPECT_EQ(grants.value()[2].scope_id, 2);
    ASSERT_NE(a.scope(1), nullptr);
    EXPECT_EQ(json(a.scope(1)->allow), json::parse(R"([{"path": "/home/*"}])"));
    ASSERT_NE(a.scope(2), nullptr);
    EXPECT_EQ(json(a.scope(2)->allow), json::parse(R"([{"path": "/tmp/*"}])"));
    EXPECT_EQ(a.scope(3), nullptr);
    EXPECT_EQ(fw::acl::describe(a)["compilations"], 3);
}

TEST(Authority, ConfigurationErrorsNameWhatIsWrong) {
    json self_ref = demo_manifest();
    // The default set now lists itself by its full name, the shortest possible loop.
    self_ref["default_permission"]["permissions"] = {"demo:default"};
    json bad_id = demo_manifest();
    // The key stays `allow-read`, so key and identifier disagree.
    bad_id["permissions"]["allow-read"]["identifier"] = "allow-reed";
    struct Case {
        std::vector<json> manifests;
        json capability;
        const char* needle;
    };
    const Case cases[] = {
        {{demo_manifest()}, capability({"main"}, {"demo:allow-fly"}), "demo:allow-fly"},
        {{demo_manifest()}, capability({"main"}, {"nowhere:default"}), "unknown namespace"},
        {{demo_manifest()}, capability({"main"}, {"allow-read"}), "names no namespace"},
        {{demo_manifest()}, capability({"main"}, {42}), "a permission must be"},
        {{demo_manifest()}, capability("main", {"demo:default"}), "`windows` must be a list"},
        {{demo_manifest(), demo_manifest()}, capability({"main"}, {"demo:default"}), "twice"},
        {{self_ref}, capability({"main"}, {"demo:default"}), "refer to each other"},
        {{bad_id}, capability({"main"}, {"demo:default"}), "differs from its key"},
        {{json{{"permissions", json::object()}}},
         capability({"main"}, json::array()),
         "`namespace`"},
    };
    for (const Case& c : cases) {
        auto a = fw::acl::resolve(c.manifests, {c.capability});
        ASSERT_FALSE(a.ok()) << c.needle;
        EXPECT_NE(a.error().message.find(c.needle), std::string::npos) << a.error().message;
    }
}

}  // namespace
