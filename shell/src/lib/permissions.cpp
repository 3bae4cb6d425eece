#include "permissions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The configuration comes from the library parcelo_permissions (shell/config/config.cmake).
#include "parcelo/permission_config.hpp"

fw::Result<fw::acl::Authority> build_permissions() {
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
}
