// The application context: built once at start-up (on a thread of its own) and handed by value to
// the builder, which keeps it read-only for the life of the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/window.hpp"

namespace fw {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release, empty when none
    std::string build;  // build metadata, empty when none
};

struct Url {
    std::string scheme, host;
    std::uint16_t port = 0;
    std::string path;
};

struct Config {
    std::optional<std::string> product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<WindowOptions> windows;
    std::optional<Url> dev_url;
    std::string frontend_dist;  // as written in the configuration, "../dist"
    std::vector<std::string> bundle_icons;
    std::optional<std::string> csp;  // none
    bool with_global_script = false;
    bool freeze_prototype = false;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top-down rows of R, G, B, A
};

struct Context {
    Config config;
    PackageInfo package;
    std::optional<Icon> app_icon;
    Icon default_window_icon;
    acl::Authority authority;
    Assets assets;
};

}  // namespace fw
