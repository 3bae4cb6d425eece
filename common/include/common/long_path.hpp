// Windows's long-path form: "\\?\C:\dir" and "\\?\UNC\server\share\dir" reach the Windows API
// past its classic length limit. The framework's Windows side adds the marker before it calls
// the API; paths that come back with it (from a folder picker, from the program's own launch
// arguments) lose it before people see them or the engine stores them.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace common {
namespace detail {

template <class Char>
inline constexpr Char long_path_marker[] = {'\\', '\\', '?', '\\'};
template <class Char>
inline constexpr Char long_unc_marker[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\'};

template <class Char>
constexpr std::basic_string_view<Char> marker() {
    return {long_path_marker<Char>, std::size(long_path_marker<Char>)};
}

}  // namespace detail

// `path` without a leading \\?\ (a \\?\UNC\ path keeps its "UNC\").
constexpr std::string_view strip_long_path_prefix(std::string_view path) {
    return path.starts_with(detail::marker<char>()) ? path.substr(detail::marker<char>().size())
                                                    : path;
}

// `text` (a command line's argument, a path) with every \\?\ in it removed, left to right; the
// text after a removed marker is searched afresh, so no marker is made of the pieces around one.
inline std::string remove_long_path_markers(std::string_view text) {
    constexpr auto marker = detail::marker<char>();
    std::string out;
    out.reserve(text.size());
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker)) {
        out.append(text.substr(0, at));
        text.remove_prefix(at + marker.size());
    }
    out.append(text);
    return out;
}

constexpr bool has_long_path_prefix(std::wstring_view path) {
    return path.starts_with(detail::marker<wchar_t>());
}

// An absolute path with backslashes in its long form: a share ("\\server\share") as
// \\?\UNC\server\share, any other path behind \\?\.
inline std::wstring add_long_path_prefix(std::wstring_view path) {
    if (path.starts_with(L"\\\\")) {
        return std::wstring(detail::long_unc_marker<wchar_t>,
                            std::size(detail::long_unc_marker<wchar_t>)) +
               std::wstring(path.substr(2));
    }
    return std::wstring(detail::marker<wchar_t>()) + std::wstring(path);
}

// `absolute` (an absolute Windows path in UTF-8, either slash) with backslashes and the marker
// (\\?\UNC\ for a share \\server\share), under which the API takes a path past MAX_PATH as
// it is. A path already in that form is kept; a relative one gets no marker (it has no meaning
// there), only backslashes. The engine's Windows side hands every path to the API this way.
inline std::string long_path_form(std::string_view absolute) {
    std::string p(absolute);
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.starts_with(detail::marker<char>())) return p;
    if (p.starts_with(R"(\\)"))
        return std::string(detail::long_unc_marker<char>, std::size(detail::long_unc_marker<char>)) +
               p.substr(2);
    const bool drive = p.size() >= 3 && p[1] == ':' && p[2] == '\\' &&
                       ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return drive ? std::string(detail::marker<char>()) + p : p;
}

}  // namespace common
