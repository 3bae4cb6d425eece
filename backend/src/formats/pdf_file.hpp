// A PDF file put together in memory: numbered objects in any order, streams deflated, then
// the classic cross-reference table and trailer that the attachment appender (pdf_embed)
// extends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::formats::pdf {

class File {
public:
    File();

    // A number for an object written later.
    std::uint32_t reserve();
    // Object `n`, whose value is `body` (a dictionary or any other object).
    void object(std::uint32_t n, std::string_view body);
    // Object `n`: a stream of `data`, deflated; `entries` go into its dictionary besides
    // /Length and /Filter (empty, or entries such as "/Length1 1234").
    void stream(std::uint32_t n, std::string_view entries, std::string_view data);
    // The cross-reference table and the trailer naming `root` and `info`: the whole file.
    const std::string& finish(std::uint32_t root, std::uint32_t info);

private:
    void begin(std::uint32_t n);

    std::string m_out;
    std::vector<std::uint64_t> m_offsets;  // of object n at n - 1; 0 while not written
    std::string m_deflated;                // reused from stream to stream
};

}  // namespace parcelo::formats::pdf
