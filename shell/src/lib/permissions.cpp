#include "permissions.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The configuration comes from the library parcelo_permissions (shell/config/config.cmake); its
// header is on the include path only when that library is linked in.
#if __has_include("parcelo/permission_config.hpp")
#include "parcelo/permission_config.hpp"
#define PARCELO_HAS_PERMISSION_CONFIG 1
#endif

fw::Result<fw::acl::Authority> build_permissions() {
#ifdef PARCELO_HAS_PERMISSION_CONFIG
    std::vector<nlohmann::json> manifests, capabilities;
    for (const auto& [path, text] : parcelo::permission_config_files()) {
        auto* list = path.starts_with("manifests/")      ? &manifests
                     : path.starts_with("capabilities/") ? &capabilities
                                                         : nullptr;
        if (!list) continue;
        auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (j.is_discarded())
            return fw::make_error("permission configuration " + path + ": not valid JSON");
        list->push_back(std::move(j));
    }
    auto authority = fw::acl::resolve(manifests, capabilities);
    if (!authority) return fw::make_error("permission configuration: " + authority.error().message);
    return authority;
#else
    // Without the configuration every plugin command is refused; the program's own commands work.
    std::fputs("permissions: configuration not linked in, every plugin command is refused\n",
               stderr);
    return fw::acl::Authority{};
#endif
}
