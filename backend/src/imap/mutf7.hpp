// Modified UTF-7 (RFC 3501 section 5.1.3): how IMAP servers spell mailbox names on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parcelo::imap {

// UTF-8 to modified UTF-7. Invalid UTF-8 bytes become U+FFFD.
std::string mutf7_encode(std::string_view utf8);

// Modified UTF-7 to UTF-8; nullopt when the text is not valid modified UTF-7 (a bad base64
// run, an unterminated "&", a lone surrogate, or 8-bit bytes).
std::optional<std::string> mutf7_decode(std::string_view wire);

}  // namespace parcelo::imap
