// Command permissions: the catalogue of permission manifests and the resolved grants that the
// framework consults before a page's "plugin:" call reaches its plugin.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace fw::acl {

// Where the calling page came from.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = true;  // served from the embedded table
    std::string url;    // the page address when remote
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

class Authority;

// The grant entries of one command that matched a call.
struct Grant {
    std::optional<int> scope_id;
};

class Authority {
public:
    // An authority with no grants: every "plugin:" call is refused.
    Authority();
    ~Authority();
    Authority(Authority&&) noexcept;
    Authority& operator=(Authority&&) noexcept;

    // The program's own commands (no "plugin:" prefix) always pass. A refusal's error message is
    // "Command <name> not allowed by ACL".
    Result<std::vector<Grant>> check(std::string_view command, const CallOrigin& origin) const;
    const Scope* scope(int id) const;

    struct Impl;
    explicit Authority(std::unique_ptr<Impl> impl);
    const Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Builds an authority from permission manifests and capabilities (the JSON forms are described in
// acl.cpp); every window, web-view and address pattern is compiled once, and the first that
// does not compile is the error.
Result<Authority> resolve(const std::vector<nlohmann::json>& manifests,
                          const std::vector<nlohmann::json>& capabilities);
// The catalogue and the resolved tables, for tests and diagnostics.
nlohmann::json describe(const Authority& authority);

}  // namespace fw::acl
