// The application context: the configuration compiled in from shell/app.json, the default window
// icon, the command permissions and the embedded-file table, built once on the context thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/context.hpp"

namespace parcelo::shell {

// Builds the record from fixed program data in the order the framework expects: identity, window,
// build, bundle, security, package, permissions, then the table moved in. The fixed values cannot
// fail; a failure here is a programming error and throws, which ends the context thread (and with
// it start-up, status 101).
fw::Context build_app_context(fw::Assets assets);

// "scheme://host[:port]/path"; nothing for anything else.
fw::Result<fw::Url> parse_url(std::string_view text);
// A semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
fw::Result<fw::SemVer> parse_semver(std::string_view text);
// The first image of an ICO file, which must be a 32-bit bitmap, as top-down RGBA rows.
fw::Result<fw::Icon> first_ico_image(std::span<const std::uint8_t> ico);

}  // namespace parcelo::shell
