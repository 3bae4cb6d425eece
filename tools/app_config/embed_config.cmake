# Writes OUT, a C++ source defining parcelo::app_config::json (the text of JSON) and
# parcelo::app_config::icon_ico (the bytes of ICO). Run with cmake -P.
file(READ ${JSON} json_text)
string(FIND "${json_text}" ")app_json\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${JSON} holds the raw-string delimiter )app_json\"")
endif()
file(READ ${ICO} ico_hex HEX)
string(LENGTH "${ico_hex}" ico_hex_length)
math(EXPR ico_size "${ico_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ico_bytes "${ico_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " ico_bytes "${ico_bytes}")
file(WRITE ${OUT}.tmp
"// Generated from shell/app.json and shell/icons/app.ico by tools/app_config/embed_config.cmake.
#include \"app_config.hpp\"

namespace parcelo::app_config {
namespace {
constexpr char k_json[] = R\"app_json(${json_text})app_json\";
constexpr std::uint8_t k_icon_ico[${ico_size}] = {
    ${ico_bytes}};
}  // namespace

const std::string_view json(k_json, sizeof k_json - 1);
const std::span<const std::uint8_t> icon_ico(k_icon_ico, sizeof k_icon_ico);

}  // namespace parcelo::app_config
")
file(RENAME ${OUT}.tmp ${OUT})
