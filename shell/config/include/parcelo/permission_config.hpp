// The command permissions as compiled into the program: the JSON files of shell/config/, keyed by
// their path below that folder ("manifests/dialog.json", "capabilities/main.json").
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace parcelo {

const std::map<std::string, std::string_view>& permission_config_files();

}  // namespace parcelo
