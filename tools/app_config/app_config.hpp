// The application configuration and icon, compiled into the program from shell/app.json and
// shell/icons/app.ico (tools/CMakeLists.txt generates the definitions). Nothing is read from disk
// at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace parcelo::app_config {

// The text of shell/app.json.
extern const std::string_view json;
// The bytes of shell/icons/app.ico, the same file as the pages' "/app.ico".
extern const std::span<const std::uint8_t> icon_ico;

}  // namespace parcelo::app_config
