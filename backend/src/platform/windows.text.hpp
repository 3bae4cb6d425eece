// The system's reasons as text, shared by the windows.*.cpp files of the engine's seam alone.
#pragma once

#include <string>

namespace parcelo::platform::windows {

// FormatMessageW's text for a system or Winsock error code, in UTF-8, e.g. "Access is denied.
// (os error 5)"; the number alone when the system has no text for it.
std::string system_message(unsigned long code);

}  // namespace parcelo::platform::windows
