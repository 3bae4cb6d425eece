// The embedded-file table and the rules by which requests of the pages' origin are answered from
// it. The table's bytes are constant program data written by tools/embed; nothing here caches a
// decompressed file, so only the compressed form stays in memory.
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "framework/log.hpp"

namespace fw {

namespace {

constexpr std::string_view k_log_target = "fw::assets";
// Size in bytes of both the input and the output chunk in decompress; it sets how much moves per
// round and puts no limit on a file's size.
constexpr std::size_t k_buffer_size = 4096;

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// One complete brotli stream into bytes; nothing when the stream is damaged, truncated or followed
// by stray bytes.
std::optional<std::vector<std::uint8_t>> decompress(const std::uint8_t* data, std::size_t size) {
    // The null arguments select brotli's default allocator. The unique_ptr destroys the decoder on
    // each of the early returns below.
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                    &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    // The compressed size is only a starting capacity; the vector grows when the decoded data is
    // larger.
    out.reserve(size);
    std::array<std::uint8_t, k_buffer_size> input{};
    std::array<std::uint8_t, k_buffer_size> output{};
    std::size_t consumed = 0;  // bytes of `data` moved into `input` so far
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();

    for (;;) {
        // Refill only once the decoder has used up the chunk. After NEEDS_MORE_OUTPUT there can be
        // unread input left, and next_in must keep pointing at it. A 10000-byte stream arrives in
        // chunks of 4096, 4096 and 1808 bytes.
        if (available_in == 0 && consumed < size) {
            std::size_t chunk = std::min(k_buffer_size, size - consumed);
            std::copy_n(data + consumed, chunk, input.begin());
            consumed += chunk;
            available_in = chunk;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder has moved next_out past the bytes it wrote. They are appended before the
        // result is examined because the round that reports SUCCESS can also deliver the last
        // bytes.
        out.insert(out.end(), output.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Stray bytes can sit in the current chunk (available_in) or still be uncopied in
                // data (consumed), so both are checked.
                if (available_in != 0 || consumed != size) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == size) return std::nullopt;  // the stream ends too early
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

// Percent escapes decoded into bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first, so the two hex lookups never read past the end. For "%4" at
        // the end of the text, i + 2 equals the size and the "%" is copied literally.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            // "%2e" gives 2 * 16 + 14 = 46, which is ".". Output is not scanned again, so "%2541"
            // becomes "%41" and not "A". The result may be any byte, including a separator or
            // ill-formed UTF-8, which key_for deals with afterwards.
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD (the Unicode standard's
// recommended practice, which is what a lossy UTF-8 conversion does).
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Zero marks a byte that cannot start a sequence: a lone continuation byte, 0xC0, 0xC1, or
        // anything above 0xF4.
        std::size_t length = 0;
        // Four lead bytes narrow this range: 0xE0 and 0xF0 to shut out overlong forms, 0xED to
        // shut out surrogates, and 0xF4 to shut out values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (length == 0) {
            out += k_replacement;
            ++i;
            continue;
        }
        // n counts the bytes accepted so far, lead byte included. For E2 82 41, 82 is accepted and
        // 41 is not, so n stops at 2: one replacement is written and 41 is then read afresh as
        // "A".
        std::size_t n = 1;
        while (n < length && i + n < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + n]);
            bool ok = n == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++n;
        }
        if (n == length) {
            out.append(bytes.substr(i, n));
        } else {
            out += k_replacement;
        }
        // n is at least 1, so the loop always advances, and the byte that broke a sequence is not
        // skipped.
        i += n;
    }
    return out;
}

// Steps 1 to 5 of answering a request: the table key for a request path.
std::string key_for(std::string_view request_path) {
    // The query and fragment are cut before decoding, so an escaped "%3F" remains part of the file
    // name instead of starting a query.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    // Drops one trailing slash: "/docs/" looks up the same key as "/docs", and "/" becomes empty,
    // which turns into index.html below.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.empty()) {
        rest = "index.html";
    } else if (rest.front() == '/') {
        rest.remove_prefix(1);
    }

    // Rebuilds the path with one "/" before each kept segment. Backslashes count as separators,
    // and empty and "." segments vanish: "a//b/./c\d" becomes "/a/b/c/d". Since decoding is
    // already done, an escaped "%2F" separates segments too.
    std::string key;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view segment = rest.substr(start, end - start);
        // ".." stays: no key of the table holds it, so it can never climb anywhere.
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        // With end at rest.size(), start passes the size and the loop ends. A separator in last
        // place leaves start equal to the size, giving one more, empty, segment that is skipped.
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

// Input shorter than offset plus magic is simply no match, so callers need no length checks: the
// tar row at offset 257 needs at least 262 bytes. The cast matters where char is signed, as "\x89"
// would otherwise be negative and never equal the byte 0x89.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic,
                 std::size_t offset = 0) {
    if (bytes.size() < offset + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + offset,
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The type of known binary file signatures. Text formats are left to the extension.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> b) {
    using namespace std::string_view_literals;
    struct Magic {
        std::string_view bytes;
        std::size_t offset;
        std::string_view type;
    };
    // The sv suffix keeps embedded zero bytes in the length; built from a plain C string, a magic
    // starting with "\x00" would be empty and match every file. Two literals are split because a
    // hex escape takes in all hex digits after it, so "\x00asm" would swallow the "a". The first
    // matching row wins.
    static constexpr Magic k_magics[] = {
        {"\x89PNG\r\n\x1A\n"sv, 0, "image/png"},
        {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
        {"GIF87a"sv, 0, "image/gif"},
        {"GIF89a"sv, 0, "image/gif"},
        {"WEBP"sv, 8, "image/webp"},  // after "RIFF" and the size, checked below
        {"BM"sv, 0, "image/bmp"},
        {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
        {"\x00\x00\x02\x00"sv, 0, "image/x-icon"},  // cursor
        {"II*\x00"sv, 0, "image/tiff"},
        {"MM\x00*"sv, 0, "image/tiff"},
        {"8BPS"sv, 0, "image/vnd.adobe.photoshop"},
        {"\xFF\x0A"sv, 0, "image/jxl"},
        {"%PDF"sv, 0, "application/pdf"},
        {"PK\x03\x04"sv, 0, "application/zip"},
        {"PK\x05\x06"sv, 0, "application/zip"},
        {"\x1F\x8B"sv, 0, "application/gzip"},
        {"BZh"sv, 0, "application/x-bzip2"},
        {"\xFD"
         "7zXZ\x00"sv,
         0, "application/x-xz"},
        {"7z\xBC\xAF\x27\x1C"sv, 0, "application/x-7z-compressed"},
        {"Rar!\x1A\x07"sv, 0, "application/vnd.rar"},
        {"ustar"sv, 257, "application/x-tar"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, "application/x-ole-storage"},
        {"SQLite format 3\x00"sv, 0, "application/vnd.sqlite3"},
        {"\x00"
         "asm"sv,
         0, "application/wasm"},
        {"wOFF"sv, 0, "font/woff"},
        {"wOF2"sv, 0, "font/woff2"},
        {"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
        {"OTTO"sv, 0, "font/otf"},
        {"ID3"sv, 0, "audio/mpeg"},
        {"\xFF\xFB"sv, 0, "audio/mpeg"},
        {"\xFF\xF3"sv, 0, "audio/mpeg"},
        {"\xFF\xF2"sv, 0, "audio/mpeg"},
        {"OggS"sv, 0, "audio/ogg"},
        {"fLaC"sv, 0, "audio/x-flac"},
        {"WAVE"sv, 8, "audio/wav"},
        {"AVI "sv, 8, "video/x-msvideo"},
        {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
    };
    for (const auto& m : k_magics) {
        if (!starts_with(b, m.bytes, m.offset)) continue;
        // The rows at offset 8 name the kind of RIFF container, so they count only when the file
        // also begins with "RIFF".
        if (m.offset == 8 && !starts_with(b, "RIFF")) continue;
        return m.type;
    }
    // ISO base media files name their brand after "ftyp".
    if (starts_with(b, "ftyp", 4)) {
        // The major brand sits at offset 8, right after "ftyp". A brand not listed here is
        // reported as video/mp4.
        if (starts_with(b, "avif", 8) || starts_with(b, "avis", 8)) return "image/avif";
        if (starts_with(b, "heic", 8) || starts_with(b, "heix", 8) || starts_with(b, "mif1", 8)) {
            return "image/heif";
        }
        if (starts_with(b, "M4A ", 8)) return "audio/mp4";
        if (starts_with(b, "qt  ", 8)) return "video/quicktime";
        return "video/mp4";
    }
    return std::nullopt;
}

// Takes the extension without its dot and compares it exactly, case included. Anything not in the
// table is text/html.
std::string_view type_for_extension(std::string_view extension) {
    struct Row {
        std::string_view extension, type;
    };
    static constexpr Row k_types[] = {
        {"css", "text/css"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
    };
    for (const auto& row : k_types) {
        if (row.extension == extension) return row.type;
    }
    return "text/html";
}

}  // namespace

Assets::Assets(std::span<const AssetEntry> entries, std::span<const std::string_view> csp_hashes,
               std::span<const PageScriptHashes> page_hashes)
    : m_entries(entries), m_csp_hashes(csp_hashes), m_page_hashes(page_hashes) {}

// Binary search, so the entries must be sorted by key in string_view order; in an unsorted table,
// existing keys could be missed. lower_bound gives the first key not less than the one sought,
// hence the equality test.
const AssetEntry* Assets::find(std::string_view key) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == m_entries.end() || it->key != key) return nullptr;
    return &*it;
}

// Looks only at the table and does not decompress, so a key can be contained while get still
// returns nothing for a damaged stream.
bool Assets::contains(std::string_view key) const { return find(key) != nullptr; }

// An unknown key and a stream that fails to decompress give the same empty result. Each call
// decompresses again and hands the caller its own bytes.
std::optional<std::vector<std::uint8_t>> Assets::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    return decompress(entry->data, entry->size);
}

// Decides in order: the .svg name, the signature in the bytes, the extension, then text/html. A
// PNG stored under a .txt name is therefore reported as image/png.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes) {
    if (requested_path.ends_with(".svg")) return "image/svg+xml";
    if (auto sniffed = sniff(bytes)) return std::string(*sniffed);
    // Searches the whole path, not just the last segment. For "/v1.2/about" the extension is
    // "2/about", which is in no row and so ends as text/html as well.
    std::size_t dot = requested_path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    return std::string(type_for_extension(requested_path.substr(dot + 1)));
}

AssetResponse serve_asset(const Assets& assets, std::string_view request_path) {
    const std::string key = key_for(request_path);
    // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html", tried in
    // that order. Because of the last one, a path that matches no file is answered with the start
    // page and status 200.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};

    std::optional<std::vector<std::uint8_t>> bytes;
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (i > 0) {
            log::debug(k_log_target,
                       "asset " + candidates[i - 1] + " not found, trying " + candidates[i]);
        }
        bytes = assets.get(candidates[i]);
        if (bytes) break;
    }
    // Reached only when "/index.html" could not be delivered either. The message names the key
    // first asked for, not the last candidate.
    if (!bytes) {
        std::string text = "asset not found: " + key;
        return AssetResponse{500, "text/plain",
                             std::vector<std::uint8_t>(text.begin(), text.end())};
    }
    AssetResponse response;
    response.status = 200;
    // Uses the key, not the candidate that matched. "/docs" served from "/docs.html" has no dot,
    // so it becomes text/html unless the bytes carry a known signature. This must run before the
    // bytes are moved into the body.
    response.content_type = content_type_for(key, *bytes);
    response.body = std::move(*bytes);
    return response;
}

}  // namespace fw
