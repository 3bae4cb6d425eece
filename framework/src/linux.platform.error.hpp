// The system's error texts for the Linux side of the platform seam, shared by the
// linux.platform.*.cpp files alone.
#pragma once

#include "framework/result.hpp"

namespace fw::platform::posix {

// As people see it from other programs: "No such file or directory (os error 2)". The Windows
// side gives FormatMessageW's text with the same suffix.
Error system_error(int err);

}  // namespace fw::platform::posix
