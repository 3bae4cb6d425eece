// The engine's fuzz targets: each takes one input of outside bytes and must neither crash nor
// leak, whatever the bytes. libFuzzer drives them (fuzz_main.cpp, built by run.sh with clang);
// the replay test runs every saved input of corpus/<target>/ through them in the ordinary
// build, so an input that once found a fault keeps guarding against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parcelo::fuzz {

// IMAP responses as a server sends them, through the response reader.
int imap_response(const std::uint8_t* data, std::size_t size);
// A whole IMAP session against a server on loopback that answers every command with `data`:
// greeting, login, LIST, EXAMINE, SEARCH and FETCH as a backup runs them.
int imap_session(const std::uint8_t* data, std::size_t size);
// One message, as the server hands it over, through every format's writer.
int mime_writers(const std::uint8_t* data, std::size_t size);
// HTML of a message through the sanitiser and the text converter.
int html(const std::uint8_t* data, std::size_t size);
// A request body through every check the pages' requests pass.
int requests(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;  // also the folder of its saved inputs under corpus/
    int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr Target k_targets[] = {
    {"imap_response", imap_response}, {"imap_session", imap_session},
    {"mime_writers", mime_writers},   {"html", html},
    {"requests", requests},
};

}  // namespace parcelo::fuzz
