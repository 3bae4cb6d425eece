# Writes OUT: a C++ source holding every page script of SCRIPTS as bytes, and fw::page_script().
set(body "")
set(table "")
set(i 0)
foreach(script ${SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  file(READ ${script} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const char script_${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(script_${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from framework/scripts/*.js; do not edit.
#include \"framework/page_scripts.hpp\"

#include <array>
#include <utility>

namespace {
${body}
const std::pair<std::string_view, std::string_view> scripts[] = {
${table}    {\"\", \"\"},
};
}  // namespace

namespace fw {
std::string_view page_script(std::string_view name) {
    for (const auto& [n, text] : scripts)
        if (!n.empty() && n == name) return text;
    return {};
}
std::vector<std::string_view> page_script_names() {
    std::vector<std::string_view> out;
    for (const auto& [n, text] : scripts)
        if (!n.empty()) out.push_back(n);
    return out;
}
}  // namespace fw
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
