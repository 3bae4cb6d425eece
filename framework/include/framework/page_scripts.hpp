// The framework's page scripts: every framework/scripts/<name>.js is compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace fw {

// The text of framework/scripts/<name>.js ("bridge", "dialog", ...); empty when there is none.
std::string_view page_script(std::string_view name);
// The names of every embedded script.
std::vector<std::string_view> page_script_names();

}  // namespace fw
