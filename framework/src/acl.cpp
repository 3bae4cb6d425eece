// The permission authority: the catalogue of manifests, the resolved grants, and the check that
// every page call of a "plugin:" command passes before it reaches its plugin.
//
// Configuration comes as JSON (manifests and capabilities, see resolve()); it is resolved once, on
// the thread that builds the application context, and is read-only afterwards, so the check takes
// no lock of its own.
#include "framework/acl.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::acl {

// Declared for the program in its permissions header until acl.hpp carries them.
//
// resolve() builds an authority from permission manifests and capabilities:
//   manifest:   {"namespace": "core:window" | "dialog" | ...,
//                "default_permission": {"identifier": "default", "permissions": [ref, ...]},
//                "permissions": {"<id>": {"identifier": "<id>",
//                                         "commands": {"allow": [cmd...], "deny": [cmd...]},
//                                         "scope": {"allow": [json...], "deny": [json...]}}}}
//   capability: {"identifier": ..., "windows": [pattern...], "webviews": [pattern...],
//                "remote": null | {"urls": [pattern...]},
//                "permissions": ["ns:id" | "ns:default" | {"identifier": "ns:id",
//                                                          "allow": [...], "deny": [...]}]}
// A reference inside a default set is local ("allow-open") or qualified ("core:app:default").
// Commands of namespace "core:x" are keyed "plugin:x|cmd", of a plugin namespace n "plugin:n|cmd".
// Every reference that carries a scope (its own or the permission's) gets the next scope number.
// describe() reports the catalogue and the tables (for tests and diagnostics).
Result<Authority> resolve(const std::vector<nlohmann::json>& manifests,
                          const std::vector<nlohmann::json>& capabilities);
nlohmann::json describe(const Authority& authority);

namespace {

// The check and the routing in AppHandle::Impl::dispatch() each hold a copy of this prefix, and
// the two must agree. check() lets a name without the prefix through with no grants, so dispatch()
// has to limit such commands to local pages itself.
constexpr std::string_view k_plugin_prefix = "plugin:";
// The bridge's internal command that hands a page channel data; it is the framework's own plumbing
// and passes without a grant.
constexpr std::string_view k_channel_fetch_command = "plugin:__channel|fetch";

// The text is the same for a command with no grant and for one that a deny entry blocks, so a page
// can't tell the two apart.
std::string refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// A shell-style wildcard pattern, compiled once. Grammar:
//   pattern := item*
//   item    := '*' (any run, empty included) | '?' (any one byte) | class | '\' byte | byte
//   class   := '[' ('!' | '^')? (byte ('-' byte)?)+ ']'   (a ']' first in the class is literal)
// Matching is byte-wise and case-sensitive.
class Pattern {
public:
    // Turns the text into one item per pattern element, so matches() never looks at the syntax
    // again. "main-?*" becomes six byte items ("n" and "-" included), one any item and one star.
    // An empty text gives no items and matches only the empty string.
    static Result<Pattern> compile(std::string_view text) {
        Pattern p;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '*') {
                // A run of stars matches the same strings as a single one, so only the first is
                // kept and back-tracking has fewer items to walk.
                if (p.m_items.empty() || p.m_items.back().kind != Item::star)
                    p.m_items.push_back({Item::star, {}, false});
            } else if (c == '?') {
                p.m_items.push_back({Item::any, {}, false});
            } else if (c == '\\') {
                // The increment steps onto the escaped byte, which then becomes a literal whatever
                // it is: `\*` matches just a star. A backslash at the very end has nothing to
                // escape and is an error.
                if (++i == text.size())
                    return make_error("pattern `" + std::string(text) + "`: trailing backslash");
                p.m_items.push_back(literal(text[i]));
            } else if (c == '[') {
                auto end = p.add_class(text, i);
                if (!end) return end.error();
                // The index now sits on the closing ']', and the loop's own increment moves past
                // it.
                i = end.value();
            } else {
                p.m_items.push_back(literal(c));
            }
        }
        return p;
    }

    // The whole string has to match, not just a part of it. With "a*bc" on "abbc", the star first
    // takes nothing, 'b' matches, then 'c' fails on the second 'b'. The star then takes one byte,
    // and "bc" matches the rest.
    bool matches(std::string_view s) const {
        // Iterative glob matching with one back-track point: the last star seen.
        std::size_t pi = 0, si = 0;
        // `star` is the index of the last star item and `star_s` is where the text after that
        // star's run begins. Going back to the last star is enough, because whatever an earlier
        // star could take, the later one can take as well.
        std::size_t star = npos, star_s = 0;
        while (si < s.size()) {
            if (pi < m_items.size() && m_items[pi].kind == Item::star) {
                star = pi++;
                star_s = si;
            } else if (pi < m_items.size() && m_items[pi].accepts(s[si])) {
                ++pi;
                ++si;
            } else if (star != npos) {
                // On a mismatch the last star takes one byte more and matching restarts just
                // behind it. `star_s` grows each time, so the loop ends.
                pi = star + 1;
                si = ++star_s;
            } else {
                return false;
            }
        }
        while (pi < m_items.size() && m_items[pi].kind == Item::star) ++pi;
        // The text is used up here, so items left over after the trailing stars mean that the
        // pattern wanted more bytes.
        return pi == m_items.size();
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // One pattern element. Bytes and classes share the range test in accepts(), while `any` and
    // `star` leave `ranges` empty.
    struct Item {
        enum Kind { byte, any, star, set } kind;
        std::vector<std::pair<unsigned char, unsigned char>> ranges;  // byte: one range [c, c]
        bool negated;

        bool accepts(char ch) const {
            // Ranges are compared as unsigned values. With a signed char, bytes from 0x80 up would
            // be negative and sort below ASCII.
            auto c = static_cast<unsigned char>(ch);
            if (kind == any) return true;
            if (kind == star) return false;
            bool in = std::any_of(ranges.begin(), ranges.end(),
                                  [c](auto r) { return r.first <= c && c <= r.second; });
            // A negated class accepts exactly the bytes outside its ranges, so "[!a-c]" takes 'd'
            // and refuses 'b'.
            return in != negated;
        }
    };

    static Item literal(char c) {
        auto u = static_cast<unsigned char>(c);
        return {Item::byte, {{u, u}}, false};
    }

    // Reads the class that opens at text[open]; returns the index of its closing ']'.
    Result<std::size_t> add_class(std::string_view text, std::size_t open) {
        auto fail = [&](const char* why) {
            return make_error("pattern `" + std::string(text) + "`: " + why);
        };
        // The item is built locally and appended only at the closing ']', so a failing class
        // leaves no half-filled item in the list.
        Item item{Item::set, {}, false};
        std::size_t i = open + 1;
        if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
            item.negated = true;
            ++i;
        }
        // Set after the negation sign has been skipped, so a leading ']' is literal in "[!]a]" as
        // well as in "[]a]".
        bool first = true;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == ']' && !first) {
                m_items.push_back(std::move(item));
                return i;
            }
            first = false;
            if (c == '\\') {
                if (++i == text.size()) break;
                c = text[i];
            }
            auto lo = static_cast<unsigned char>(c), hi = lo;
            // A '-' makes a range only when a byte other than ']' follows it. In "[a-c]" the index
            // jumps from 'a' to 'c' and stores one range; in "[a-]" both 'a' and '-' are stored as
            // single bytes.
            if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
                hi = static_cast<unsigned char>(text[i + 2]);
                i += 2;
                if (hi < lo) return fail("reversed range in character class");
            }
            item.ranges.emplace_back(lo, hi);
        }
        return fail("unterminated character class");
    }

    std::vector<Item> m_items;
};

// One permission of one command, as the check consults it.
struct Entry {
    // Window and webview patterns are alternatives: one hit in either list is enough. An entry
    // with both lists empty matches no call.
    std::vector<Pattern> windows;
    std::vector<Pattern> webviews;
    // Tells which kind of page the entry serves. It is never both: a capability with a `remote`
    // part gives entries for remote pages only.
    bool local = true;
    std::vector<Pattern> remote_urls;  // used when !local
    std::optional<int> scope_id;

    bool matches(const CallOrigin& o) const {
        // The origin kind is compared first, so a local grant can't serve a remote page, nor a
        // remote grant a local one, even when the labels match.
        if (o.local != local) return false;
        if (!local && std::none_of(remote_urls.begin(), remote_urls.end(),
                                   [&](const Pattern& p) { return p.matches(o.url); }))
            return false;
        auto any = [](const std::vector<Pattern>& ps, const std::string& label) {
            return std::any_of(ps.begin(), ps.end(),
                               [&](const Pattern& p) { return p.matches(label); });
        };
        return any(webviews, o.webview_label) || any(windows, o.window_label);
    }
};

using Table = std::map<std::string, std::vector<Entry>, std::less<>>;

// A permission as its manifest states it, before a capability grants it. resolve() keeps these in
// the catalogue and add_reference() points into them.
struct Permission {
    std::string ns;  // the manifest that holds it; its commands belong to that namespace
    std::string identifier;
    // `allow` and `deny` hold bare command names, unlike the lists of the same names inside
    // `scope`, which hold free JSON values.
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    Scope scope;
    // True as soon as the manifest has a `scope` key, even with empty lists, so such a permission
    // still gets a scope number.
    bool has_scope = false;
};

struct Manifest {
    std::vector<std::string> default_set;  // permission references, local or "ns:id"
    std::map<std::string, Permission> permissions;
};

}  // namespace

// Everything resolve() produces. The tables drive check(), and `scopes` holds what the entries'
// scope numbers refer to; `catalogue` and `compilations` are read afterwards by describe().
struct Authority::Impl {
    std::map<std::string, Manifest> catalogue;  // by namespace
    Table allowed;
    Table denied;
    std::map<int, Scope> scopes;
    std::size_t compilations = 0;
};

// A default authority has empty tables rather than no tables, so it refuses the plugin commands
// except the channel fetch.
Authority::Authority() : m_impl(std::make_unique<Impl>()) {}
Authority::Authority(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The destructor and the moves are defaulted here because unique_ptr needs the complete Impl to
// destroy it. A moved-from authority is left with a null `m_impl`, which check() and scope() test
// for.
Authority::~Authority() = default;
Authority::Authority(Authority&&) noexcept = default;
Authority& Authority::operator=(Authority&&) noexcept = default;

// Success and the grant list are separate answers. An empty list in a successful result means that
// no grant was needed, while a plugin command that needs one gets either at least one grant or an
// error.
Result<std::vector<Grant>> Authority::check(std::string_view command,
                                            const CallOrigin& origin) const {
    if (command.substr(0, k_plugin_prefix.size()) != k_plugin_prefix) return std::vector<Grant>{};
    if (command == k_channel_fetch_command) return std::vector<Grant>{};
    // An authority without its tables has nothing to grant from, so it refuses.
    if (!m_impl) return make_error(refusal(command));

    // Collects the entries of one table that fit the caller. A command missing from the table
    // gives an empty list, so a command nobody mentioned is refused below. The lookup takes the
    // string_view directly because Table compares with std::less<>.
    auto matching = [&](const Table& table) {
        std::vector<Grant> out;
        auto it = table.find(command);
        if (it == table.end()) return out;
        for (const Entry& e : it->second)
            if (e.matches(origin)) out.push_back(Grant{e.scope_id});
        return out;
    };
    // Denials come first and one match is enough, so a deny entry wins over any number of allow
    // entries, whichever capability they come from.
    if (!matching(m_impl->denied).empty()) return make_error(refusal(command));
    auto granted = matching(m_impl->allowed);
    if (granted.empty()) return make_error(refusal(command));
    return granted;
}

// The pointer leads into this authority's own map and stays valid as long as its tables exist. An
// unknown number gives null.
const Scope* Authority::scope(int id) const {
    if (!m_impl) return nullptr;
    auto it = m_impl->scopes.find(id);
    return it == m_impl->scopes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Resolution of the JSON configuration.

namespace {

using nlohmann::json;

// Reads an optional list of texts. A missing key gives an empty list, and so does a parent that
// isn't an object, because find() then returns end(). A key that is present but null or of another
// type is an error.
Result<std::vector<std::string>> string_list(const json& parent, const char* key,
                                             const std::string& where) {
    std::vector<std::string> out;
    auto it = parent.find(key);
    if (it == parent.end()) return out;
    if (!it->is_array()) return make_error(where + ": `" + key + "` must be a list");
    for (const json& v : *it) {
        if (!v.is_string()) return make_error(where + ": `" + key + "` must hold texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Reads only the two lists and leaves their elements uninterpreted. It also serves the inline form
// of a reference, where `allow` and `deny` sit beside `identifier`.
Result<Scope> parse_scope(const json& j, const std::string& where) {
    Scope s;
    for (auto [key, list] : {std::pair{"allow", &s.allow}, std::pair{"deny", &s.deny}}) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_array()) return make_error(where + ": scope `" + key + "` must be a list");
        list->assign(it->begin(), it->end());
    }
    return s;
}

Result<Permission> parse_permission(const std::string& key, const json& j, const std::string& ns) {
    std::string where = "permission `" + ns + ":" + key + "`";
    if (!j.is_object()) return make_error(where + ": must be an object");
    Permission p;
    p.ns = ns;
    p.identifier = j.value("identifier", "");
    // References are looked up by the map key, so a differing `identifier` would leave a
    // permission that can't be found under the name it gives itself.
    if (p.identifier != key) return make_error(where + ": `identifier` differs from its key");
    if (auto c = j.find("commands"); c != j.end()) {
        if (!c->is_object()) return make_error(where + ": `commands` must be an object");
        auto allow = string_list(*c, "allow", where);
        if (!allow) return allow.error();
        auto deny = string_list(*c, "deny", where);
        if (!deny) return deny.error();
        p.allow = std::move(allow.value());
        p.deny = std::move(deny.value());
    }
    if (auto s = j.find("scope"); s != j.end()) {
        auto scope = parse_scope(*s, where);
        if (!scope) return scope.error();
        p.scope = std::move(scope.value());
        p.has_scope = true;
    }
    return p;
}

// Returns the namespace beside the manifest because it becomes the catalogue key. References in
// the default set are stored as written and are looked up only when a capability uses the set.
Result<std::pair<std::string, Manifest>> parse_manifest(const json& j) {
    if (!j.is_object() || !j.contains("namespace") || !j["namespace"].is_string())
        return make_error("permission manifest: `namespace` missing or not a text");
    std::string ns = j["namespace"].get<std::string>();
    std::string where = "manifest `" + ns + "`";
    Manifest m;
    // A missing or null default permission leaves the set empty; a reference to "ns:default" is
    // then valid and grants nothing.
    if (auto d = j.find("default_permission"); d != j.end() && !d->is_null()) {
        auto set = string_list(*d, "permissions", where + " default set");
        if (!set) return set.error();
        m.default_set = std::move(set.value());
    }
    if (auto ps = j.find("permissions"); ps != j.end()) {
        if (!ps->is_object()) return make_error(where + ": `permissions` must be an object");
        for (auto& [key, value] : ps->items()) {
            auto p = parse_permission(key, value, ns);
            if (!p) return p.error();
            m.permissions.emplace(key, std::move(p.value()));
        }
    }
    return std::pair{std::move(ns), std::move(m)};
}

// "core:app:default" → {"core:app", "default"}; a reference without ':' is local to `ns`.
std::pair<std::string, std::string> split_reference(const std::string& ref, const std::string& ns) {
    // The split is at the last colon, since namespaces contain colons themselves.
    auto colon = ref.rfind(':');
    if (colon == std::string::npos) return {ns, ref};
    return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// The permissions a reference stands for: one permission, or a default set, expanded.
Result<void> expand(const std::map<std::string, Manifest>& catalogue, const std::string& ns,
                    const std::string& id, std::vector<const Permission*>& out,
                    std::set<std::string>& visiting) {
    std::string full = ns + ":" + id;
    auto m = catalogue.find(ns);
    if (m == catalogue.end()) return make_error("permission `" + full + "`: unknown namespace");
    // "default" is reserved for the set: a permission listed under that id would not be reached
    // through a reference.
    if (id == "default") {
        // `visiting` holds the sets on the current path of the recursion. Meeting one again means
        // a cycle, which would otherwise recurse without end.
        if (!visiting.insert(full).second)
            return make_error("permission `" + full + "`: default sets refer to each other");
        for (const std::string& ref : m->second.default_set) {
            // A local reference resolves against the namespace of the set that contains it, not of
            // the capability that started the expansion. Inside the set of "dialog", "allow-open"
            // means "dialog:allow-open".
            auto [rns, rid] = split_reference(ref, ns);
            auto r = expand(catalogue, rns, rid, out, visiting);
            if (!r) return r;
        }
        // Taken off again once it is expanded, so two sets may both include a third. Only a set
        // that leads back to itself fails.
        visiting.erase(full);
        return {};
    }
    auto p = m->second.permissions.find(id);
    if (p == m->second.permissions.end())
        return make_error("permission `" + full + "`: not in its manifest");
    // The pointer goes into the catalogue, which must not change while the result is in use. A
    // permission reached by two routes appears twice.
    out.push_back(&p->second);
    return {};
}

// A command's key: "plugin:" + namespace without its "core:" + "|" + command.
std::string command_key(const std::string& ns, const std::string& command) {
    std::string_view n = ns;
    // Only a leading "core:" is removed: namespace "core:window" with command "show" gives
    // "plugin:window|show", the form in which pages name the command.
    if (n.substr(0, 5) == "core:") n.remove_prefix(5);
    return std::string(k_plugin_prefix) + std::string(n) + "|" + command;
}

// Stops at the first bad pattern. `compilations` counts patterns compiled, not distinct texts: a
// capability with two window patterns that grants three commands adds six.
Result<std::vector<Pattern>> compile_all(const std::vector<std::string>& texts,
                                         std::size_t& compilations) {
    std::vector<Pattern> out;
    for (const std::string& t : texts) {
        auto p = Pattern::compile(t);
        if (!p) return p.error();
        ++compilations;
        out.push_back(std::move(p.value()));
    }
    return out;
}

// The part of a capability every entry it grants shares, before compilation.
struct Target {
    // Kept as texts so that reading the JSON and compiling stay separate steps; compile_table()
    // turns them into patterns for each entry.
    std::vector<std::string> windows, webviews, remote_urls;
    bool local = true;
};

Result<Target> parse_target(const json& cap, const std::string& where) {
    Target t;
    auto w = string_list(cap, "windows", where);
    if (!w) return w.error();
    auto v = string_list(cap, "webviews", where);
    if (!v) return v.error();
    t.windows = std::move(w.value());
    t.webviews = std::move(v.value());
    if (auto r = cap.find("remote"); r != cap.end() && !r->is_null()) {
        auto urls = string_list(*r, "urls", where + " remote");
        if (!urls) return urls.error();
        t.remote_urls = std::move(urls.value());
        // The presence of a non-null `remote` decides this, not its contents. With an empty `urls`
        // list the capability serves no local page and matches no remote one either.
        t.local = false;
    }
    return t;
}

struct PendingEntry {
    // Not owned: resolve() keeps the targets alive until both tables are compiled.
    const Target* target;
    std::optional<int> scope_id;
};

using Pending = std::map<std::string, std::vector<PendingEntry>>;

// Adds one permission reference of a capability ("ns:id", or an object with `identifier` and an
// inline scope `allow` / `deny`) to the pending allowed and denied tables.
Result<void> add_reference(Authority::Impl& impl, const json& ref, const Target& target,
                           Pending& allowed, Pending& denied, const std::string& where) {
    std::string name;
    Scope inline_scope;
    bool has_inline = false;
    if (ref.is_string()) {
        name = ref.get<std::string>();
    } else if (ref.is_object() && ref.contains("identifier") && ref["identifier"].is_string()) {
        name = ref["identifier"].get<std::string>();
        auto s = parse_scope(ref, where + " `" + name + "`");
        if (!s) return s.error();
        inline_scope = std::move(s.value());
        // Noted separately from the lists' contents, so an inline scope with empty lists still
        // gets a number.
        has_inline = ref.contains("allow") || ref.contains("deny");
    } else {
        return make_error(where + ": a permission must be a text or an object with `identifier`");
    }
    // A capability belongs to no namespace, so a local name has nothing to resolve against. This
    // also means that the empty namespace passed to split_reference() below is never used.
    if (name.find(':') == std::string::npos)
        return make_error(where + ": permission `" + name + "` names no namespace");
    auto [ns, id] = split_reference(name, "");
    std::vector<const Permission*> perms;
    std::set<std::string> visiting;
    auto r = expand(impl.catalogue, ns, id, perms, visiting);
    if (!r) return make_error(where + ": " + r.error().message);

    // A default set may have given several permissions, and each is handled on its own with the
    // same inline scope added. A set of three with an inline scope takes three consecutive scope
    // numbers.
    for (const Permission* p : perms) {
        std::optional<int> scope_id;
        if (has_inline || p->has_scope) {
            // Works on a copy, because the catalogue's permission may be granted again by another
            // reference with a different inline scope.
            Scope s = p->scope;
            s.allow.insert(s.allow.end(), inline_scope.allow.begin(), inline_scope.allow.end());
            s.deny.insert(s.deny.end(), inline_scope.deny.begin(), inline_scope.deny.end());
            // Numbers start at 1 and follow the map's size, which works because entries are never
            // removed. An entry without a number carries no scope at all, which differs from a
            // number whose lists are empty.
            scope_id = static_cast<int>(impl.scopes.size()) + 1;
            impl.scopes.emplace(*scope_id, std::move(s));
        }
        // All commands of the permission, allowed and denied, share the one scope number, and the
        // key uses the permission's own namespace, which may differ from the one the reference
        // named.
        for (const std::string& c : p->allow)
            allowed[command_key(p->ns, c)].push_back({&target, scope_id});
        for (const std::string& c : p->deny)
            denied[command_key(p->ns, c)].push_back({&target, scope_id});
    }
    return {};
}

// Turns pending entries into the form check() reads and keeps their order within a command. An
// error names the command's key, as the pattern itself may come from any capability that grants
// it.
Result<void> compile_table(const Pending& pending, Table& table, std::size_t& compilations) {
    for (const auto& [key, entries] : pending) {
        auto& out = table[key];
        for (const PendingEntry& pe : entries) {
            Entry e;
            auto w = compile_all(pe.target->windows, compilations);
            if (!w) return make_error("grant of `" + key + "`: " + w.error().message);
            auto v = compile_all(pe.target->webviews, compilations);
            if (!v) return make_error("grant of `" + key + "`: " + v.error().message);
            auto u = compile_all(pe.target->remote_urls, compilations);
            if (!u) return make_error("grant of `" + key + "`: " + u.error().message);
            e.windows = std::move(w.value());
            e.webviews = std::move(v.value());
            e.remote_urls = std::move(u.value());
            e.local = pe.target->local;
            e.scope_id = pe.scope_id;
            out.push_back(std::move(e));
        }
    }
    return {};
}

}  // namespace

// Runs in three steps: read all manifests, collect the grants of each capability, compile the
// patterns. The manifests must be complete first, since a default set may refer to a later
// manifest and the collected permissions are pointers into the catalogue. The first error ends the
// work and discards the unfinished Impl.
Result<Authority> resolve(const std::vector<nlohmann::json>& manifests,
                          const std::vector<nlohmann::json>& capabilities) {
    auto impl = std::make_unique<Authority::Impl>();
    for (const json& j : manifests) {
        auto m = parse_manifest(j);
        if (!m) return m.error();
        if (!impl->catalogue.emplace(std::move(m.value().first), std::move(m.value().second))
                 .second)
            return make_error("permission manifest `" + j["namespace"].get<std::string>() +
                              "` given twice");
    }

    // Targets must outlive the pending tables that point at them.
    std::vector<std::unique_ptr<Target>> targets;
    Pending allowed, denied;
    for (const json& cap : capabilities) {
        std::string where = "capability `" + cap.value("identifier", std::string("?")) + "`";
        if (!cap.is_object()) return make_error(where + ": must be an object");
        auto t = parse_target(cap, where);
        if (!t) return t.error();
        // Each target has its own allocation, so the pointers in the pending entries stay valid
        // when the vector grows.
        targets.push_back(std::make_unique<Target>(std::move(t.value())));
        auto refs = cap.find("permissions");
        if (refs == cap.end() || !refs->is_array())
            return make_error(where + ": `permissions` must be a list");
        for (const json& ref : *refs) {
            auto r = add_reference(*impl, ref, *targets.back(), allowed, denied, where);
            if (!r) return r.error();
        }
    }
    // Both tables add to one counter, so the number describe() reports covers denials too.
    auto a = compile_table(allowed, impl->allowed, impl->compilations);
    if (!a) return a.error();
    auto d = compile_table(denied, impl->denied, impl->compilations);
    if (!d) return d.error();
    return Authority(std::move(impl));
}

// Each command is reported as a list with one element per entry: its scope number, or null without
// one. A command granted once with scope 1 and once without a scope shows as [1, null].
nlohmann::json describe(const Authority& authority) {
    const Authority::Impl& impl = authority.impl();
    std::size_t permissions = 0;
    for (const auto& [ns, m] : impl.catalogue) permissions += m.permissions.size();
    auto table = [](const Table& t) {
        json out = json::object();
        for (const auto& [key, entries] : t) {
            json list = json::array();
            for (const Entry& e : entries)
                list.push_back(e.scope_id ? json(*e.scope_id) : json(nullptr));
            out[key] = std::move(list);
        }
        return out;
    };
    json scopes = json::object();
    // JSON object keys are texts, so the numbers are written as "1", "2" and so on.
    for (const auto& [id, s] : impl.scopes)
        scopes[std::to_string(id)] = {{"allow", s.allow}, {"deny", s.deny}};
    return {{"manifests", impl.catalogue.size()}, {"permissions", permissions},
            {"compilations", impl.compilations},  {"allowed", table(impl.allowed)},
            {"denied", table(impl.denied)},       {"scopes", std::move(scopes)}};
}

}  // namespace fw::acl
