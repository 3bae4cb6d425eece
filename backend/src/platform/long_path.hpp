// Windows' long-path form of a path, as plain text so that it behaves, and is tested, the same
// on every platform: the Windows side of the seam (windows.*.cpp) hands every path to the API
// this way.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::platform {

// `absolute` (an absolute Windows path, either slash) with backslashes and the prefix "\\?\"
// ("\\?\UNC\" for a share \\server\share), under which the API takes a path past MAX_PATH as it
// is. A path already in that form is kept; a relative one gets no prefix (it has no meaning
// there), only backslashes.
std::string long_path_form(std::string_view absolute);

}  // namespace parcelo::platform
