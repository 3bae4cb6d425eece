// The program's command permissions: the manifests and the main window's grants of shell/config/,
// resolved into the framework's permission authority once, while the application context is built.
#pragma once

#include "framework/acl.hpp"

// The permissions compiled into the program. An error (a file that is not JSON, a reference to an
// unknown permission, a pattern that does not compile) ends start-up.
fw::Result<fw::acl::Authority> build_permissions();
