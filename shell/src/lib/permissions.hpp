// The program's command permissions: the manifests and the main window's grants of shell/config/,
// resolved into the framework's permission authority once, while the application context is built.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "framework/acl.hpp"

namespace fw::acl {
// Defined by the framework (framework/src/acl.cpp); declared here until framework/acl.hpp carries
// them. `resolve` compiles every window, web-view and address pattern once and fails on the first
// that does not compile; `describe` reports the catalogue and the tables for tests.
Result<Authority> resolve(const std::vector<nlohmann::json>& manifests,
                          const std::vector<nlohmann::json>& capabilities);
nlohmann::json describe(const Authority& authority);
}  // namespace fw::acl

// The permissions compiled into the program. An error (a file that is not JSON, a reference to an
// unknown permission, a pattern that does not compile) ends start-up.
fw::Result<fw::acl::Authority> build_permissions();
