/*
 * Turns slashes round first, then picks the prefix from the path's leading characters alone.
 */
#include "platform/long_path.hpp"

#include <algorithm>

namespace parcelo::platform {

std::string long_path_form(std::string_view absolute) {
    std::string p(absolute);
    std::replace(p.begin(), p.end(), '/', '\\');
    // Must come before the share test, which this prefix would also pass.
    if (p.starts_with(R"(\\?\)")) return p;
    if (p.starts_with(R"(\\)")) return R"(\\?\UNC\)" + p.substr(2);
    const bool drive = p.size() >= 3 && p[1] == ':' && p[2] == '\\' &&
                       ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return drive ? R"(\\?\)" + p : p;
}

}  // namespace parcelo::platform
