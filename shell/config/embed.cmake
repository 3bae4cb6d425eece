# Writes OUT, a C++ source holding every JSON file under ROOT as a text (cmake -P).
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.json)
list(SORT files)
set(body "")
foreach(f IN LISTS files)
  file(READ ${ROOT}/${f} text)
  string(FIND "${text}" ")json\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} holds the text )json\" and cannot be embedded")
  endif()
  # Pieces of at most 8000 bytes: some compilers limit the length of one string literal.
  string(LENGTH "${text}" len)
  set(pieces "")
  set(pos 0)
  while(pos LESS len)
    string(SUBSTRING "${text}" ${pos} 8000 piece)
    string(APPEND pieces "R\"json(${piece})json\"\n")
    math(EXPR pos "${pos} + 8000")
  endwhile()
  string(APPEND body "        {\"${f}\", std::string_view(\n${pieces}, ${len})},\n")
endforeach()
set(source "// Generated from shell/config/*.json at build time; do not edit.
#include \"parcelo/permission_config.hpp\"

namespace parcelo {

const std::map<std::string, std::string_view>& permission_config_files() {
    static const std::map<std::string, std::string_view> files{
${body}    };
    return files;
}

}  // namespace parcelo
")
# Rewrite only on change, so an unchanged configuration rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUT} "${source}")
