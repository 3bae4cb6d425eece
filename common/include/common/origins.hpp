// The origins under which the program's own pages are served. The shell serves the pages under
// one of them and the mail backend accepts requests only from these; both read this one list.
#pragma once

#include <array>
#include <string_view>

namespace common {

// The custom URI scheme and host of the Linux web view (WebKitGTK).
inline constexpr std::string_view page_scheme = "parcelo";
inline constexpr std::string_view page_host = "localhost";
inline constexpr std::string_view linux_page_origin = "parcelo://localhost";
// The origin the Windows web view gives pages served from the program (planned port).
inline constexpr std::string_view windows_page_origin = "http://parcelo.localhost";

inline constexpr std::array<std::string_view, 2> page_origins = {linux_page_origin,
                                                                 windows_page_origin};

inline bool is_page_origin(std::string_view origin) {
    for (auto o : page_origins) {
        if (o == origin) return true;
    }
    return false;
}

}  // namespace common
