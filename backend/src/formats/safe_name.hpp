// File and folder names made from outside input (folder names, subjects, addresses) that are
// valid on Windows and Linux and never step out of the folder they are made for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parcelo::formats {

// One path component: forbidden characters (<>:"/\|?* and controls) become "_", trailing dots
// and blanks go, a leading dot becomes "_" (no name we write is hidden), reserved device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) get a "_" in front, ".", ".." and
// empty names become "_", and the result is cut to `max_bytes` of UTF-8 without splitting a
// character. Invalid UTF-8 becomes "_".
std::string safe_component(std::string_view name, std::size_t max_bytes = 120);

// An extension (".pdf") to put after a safe_component(): made safe the same way but keeping
// its leading dot; empty when nothing is left of it.
std::string safe_extension(std::string_view ext, std::size_t max_bytes = 20);

}  // namespace parcelo::formats
