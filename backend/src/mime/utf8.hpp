// UTF-8 decoding and UTF-8/UTF-16 encoding, one character at a time, for the code that walks
// text itself (modified UTF-7, XML-safe text, UTF-16 for the binary formats, HTML entities).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parcelo::mime {

inline constexpr std::int32_t kBadUtf8 = -1;

// Decodes the character at `s[i]` and moves `i` past it. A broken sequence (a bad lead byte,
// a missing continuation byte, the end of `s` inside it) gives kBadUtf8 and moves `i` by one
// byte, so decoding picks up again at the next byte; a whole sequence that spells no
// character (an overlong form, a surrogate, above U+10FFFF) gives kBadUtf8 and is skipped.
std::int32_t next_utf8(std::string_view s, std::size_t& i);

// Appends a code point of at most U+10FFFF as UTF-8; the caller has checked it.
void append_utf8(std::string& out, std::uint32_t cp);

// Appends a code point of at most U+10FFFF as UTF-16: one unit, or a surrogate pair above
// U+FFFF.
void append_utf16(std::u16string& out, std::uint32_t cp);

}  // namespace parcelo::mime
