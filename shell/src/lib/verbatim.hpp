// Text rules for the Windows long-path form (a path with `\\?\` in front). They are plain string
// functions and behave the same on every platform, so they are tested here too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The path as text (bytes that are not UTF-8 become U+FFFD), without a leading `\\?\`.
std::string strip_verbatim_prefix(const std::filesystem::path& path);
// The text with every occurrence of `\\?\` removed, wherever it stands.
std::string remove_verbatim_markers(std::string_view text);
// The path as text for people: bytes that are not UTF-8 become U+FFFD, nothing else changes.
std::string display_path(const std::filesystem::path& path);

// One step of UTF-8 decoding at the front of `s` (not empty): `ok` tells whether the `len` bytes
// are one well-formed character `code_point`; when not, `len` is the maximal ill-formed subpart
// (at least one byte), which lossy decoding turns into one U+FFFD as Unicode recommends.
struct Utf8Step {
    std::size_t len;
    bool ok;
    char32_t code_point;
};
Utf8Step utf8_step(std::string_view s);
