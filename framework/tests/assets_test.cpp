// The embedded-file table's lookup, decompression and request rules, over a small table built
// here. The streams are written as brotli's uncompressed meta-blocks, so the test needs no
// encoder; the real decoder reads them (tools/ checks real compressed streams round-trip).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <framework/assets.hpp>
#include <framework/log.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A valid brotli stream with a 22-bit window that stores `data` in uncompressed meta-blocks.
Bytes stored_brotli(const Bytes& data) {
    Bytes out;
    unsigned bit = 0;
    auto put = [&](std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit % 8 == 0) out.push_back(0);
            if ((value >> i) & 1u) out.back() |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    };
    auto align = [&] { bit = (bit + 7) / 8 * 8; };
    put(1, 1);  // WBITS: 17 + 5 = 22
    put(5, 3);
    for (std::size_t at = 0; at < data.size();) {
        std::size_t length = std::min<std::size_t>(data.size() - at, 1u << 16);
        put(0, 1);  // ISLAST
        put(0, 2);  // MNIBBLES: 4 nibbles
        put(static_cast<std::uint32_t>(length - 1), 16);
        put(1, 1);  // ISUNCOMPRESSED
        align();
        out.insert(out.end(), data.begin() + at, data.begin() + at + length);
        bit = static_cast<unsigned>(out.size() * 8);
        at += length;
    }
    put(1, 1);  // ISLAST
    put(1, 1);  // ISLASTEMPTY
    return out;
}

// A table of files, sorted by key as the generator sorts them.
class Table {
public:
    Table& add(std::string key, const Bytes& content) {
        return add_raw(key, stored_brotli(content));
    }
    Table& add_raw(std::string key, Bytes stream) {
        m_keys.push_back(std::move(key));
        m_streams.push_back(std::move(stream));
        m_entries.push_back({m_keys.back(), m_streams.back().data(), m_streams.back().size()});
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const fw::AssetEntry& a, const fw::AssetEntry& b) { return a.key < b.key; });
        return *this;
    }
    fw::Assets assets() const { return fw::Assets(m_entries, {}); }

private:
    std::deque<std::string> m_keys;  // deques keep addresses stable as they grow
    std::deque<Bytes> m_streams;
    std::vector<fw::AssetEntry> m_entries;
};

const Bytes k_index = bytes_of("<!doctype html><html><div id=\"root\"></div></html>");
const Bytes k_script = bytes_of("console.log('pages');");
const Bytes k_style = bytes_of("body { margin: 0; }");
const Bytes k_svg = bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
const Bytes k_png = bytes_of(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
const Bytes k_jpeg = bytes_of(std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
const Bytes k_ico = bytes_of(std::string("\0\0\1\0\x09\0", 6));
const Bytes k_docs = bytes_of("<!doctype html><p>docs</p>");
const Bytes k_guide = bytes_of("<!doctype html><p>guide</p>");
const Bytes k_replaced = bytes_of("the name held an invalid byte");

Bytes big_text() {
    Bytes text;
    for (int i = 0; text.size() < 150000; ++i) {
        auto line = bytes_of("line " + std::to_string(i * 7919 % 100003) + "\n");
        text.insert(text.end(), line.begin(), line.end());
    }
    return text;
}

Table site() {
    Table t;
    Bytes damaged = stored_brotli(k_script);
    damaged[0] = 0x11;  // a reserved window size
    t.add("/index.html", k_index)
        .add("/assets/index-abc.js", k_script)
        .add("/assets/index-abc.css", k_style)
        .add("/favicon.svg", k_svg)
        .add("/filters/pst (2).png", k_png)
        .add("/add-account/Microsoft_Outlook_logo_(2024\u20132025).svg", k_svg)
        .add("/support_agent.png", k_jpeg)
        .add("/app.ico", k_ico)
        .add("/docs.html", k_docs)
        .add("/guide/index.html", k_guide)
        .add("/\uFFFD.txt", k_replaced)
        .add("/big.txt", big_text())
        .add_raw("/broken.js", damaged);
    return t;
}

TEST(Assets, GetDecompressesEachEntryAndNothingElse) {
    Table t = site();
    fw::Assets assets = t.assets();
    EXPECT_EQ(assets.get("/index.html"), k_index);
    EXPECT_EQ(assets.get("/big.txt"), big_text());  // many 4096-byte rounds both ways
    EXPECT_EQ(assets.get("/index.html"), k_index);  // a second call decompresses anew
    EXPECT_TRUE(assets.contains("/favicon.svg"));

    // Keys match exactly: no normalising, no prefix or case folding.
    for (std::string_view key : {"/nothing", "index.html", "/INDEX.HTML", "/index.htm", ""}) {
        EXPECT_FALSE(assets.get(key)) << key;
        EXPECT_FALSE(assets.contains(key)) << key;
    }
    EXPECT_FALSE(fw::Assets().get("/index.html"));
}

TEST(Assets, DamagedStreamsGiveNothing) {
    const Bytes good = stored_brotli(big_text());
    Bytes truncated(good.begin(), good.end() - 100);
    Bytes trailing = good;
    trailing.push_back(0x00);
    Bytes bad_header = good;
    bad_header[0] = 0x11;  // WBITS 17 + 0 with a reserved code
    Bytes lying_length = stored_brotli(k_script);
    lying_length[1] = 0xFF;  // the first meta-block now claims more bytes than follow

    Table t;
    t.add("/empty", {})
        .add_raw("/nothing-at-all", {})
        .add_raw("/truncated", truncated)
        .add_raw("/trailing", trailing)
        .add_raw("/bad-header", bad_header)
        .add_raw("/lying-length", lying_length);
    fw::Assets assets = t.assets();
    EXPECT_EQ(assets.get("/empty"), Bytes{});
    for (std::string_view key :
         {"/nothing-at-all", "/truncated", "/trailing", "/bad-header", "/lying-length"}) {
        EXPECT_FALSE(assets.get(key)) << key;
        EXPECT_TRUE(assets.contains(key)) << key;
    }
}

struct RequestCase {
    std::string path;
    const Bytes* body;
    std::string type;
};

TEST(Assets, RequestsFindTheirEntryOrTheEntryPage) {
    const Bytes big = big_text();
    const RequestCase cases[] = {
        {"/", &k_index, "text/html"},
        {"", &k_index, "text/html"},
        {"/index.html", &k_index, "text/html"},
        {"index.html", &k_index, "text/html"},
        // Route names and backend paths asked of the pages' origin get the entry page.
        {"/dashboard", &k_index, "text/html"},
        {"/add-account/", &k_index, "text/html"},
        {"/api/accounts", &k_index, "text/html"},
        {"/api/accounts?email=a%40b.example", &k_index, "text/html"},
        // Percent escapes decode as UTF-8; an invalid byte becomes U+FFFD; a stray "%" stays.
        {"/filters/pst%20(2).png", &k_png, "image/png"},
        {"/add-account/Microsoft_Outlook_logo_(2024%E2%80%932025).svg", &k_svg, "image/svg+xml"},
        {"/%FF.txt", &k_replaced, "text/plain"},
        {"/filters/pst%2(2).png", &k_index, "image/png"},
        // Query and fragment are dropped.
        {"/assets/index-abc.js?v=3", &k_script, "text/javascript"},
        {"/assets/index-abc.css#top", &k_style, "text/css"},
        {"/assets/index-abc.js#a?b", &k_script, "text/javascript"},
        // Backslashes separate like slashes; empty and "." segments drop out.
        {"\\assets\\index-abc.js", &k_script, "text/javascript"},
        {"/assets//./index-abc.js", &k_script, "text/javascript"},
        {"/assets/index-abc.js/", &k_script, "text/javascript"},
        // ".." is never resolved, so it climbs nowhere and finds nothing.
        {"/assets/../favicon.svg", &k_index, "image/svg+xml"},
        {"/../index.html", &k_index, "text/html"},
        // The type follows the path asked for, the signature wins over the extension.
        {"/icons/missing.svg", &k_index, "image/svg+xml"},
        {"/support_agent.png", &k_jpeg, "image/jpeg"},
        {"/app.ico", &k_ico, "image/vnd.microsoft.icon"},
        {"/favicon.svg", &k_svg, "image/svg+xml"},
        {"/big.txt", &big, "text/plain"},
        // The fallbacks: ".html", then "/index.html", then the entry page.
        {"/docs", &k_docs, "text/html"},
        {"/guide", &k_guide, "text/html"},
        {"/guide/", &k_guide, "text/html"},
        {"/broken.js", &k_index, "text/javascript"},
    };
    Table t = site();
    fw::Assets assets = t.assets();
    for (const auto& c : cases) {
        fw::AssetResponse r = fw::serve_asset(assets, c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, *c.body) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
    }
}

TEST(Assets, NoEntryPageAnswers500AndLogsEachFallback) {
    std::vector<std::string> lines;
    std::mutex lock;
    fw::log::set_sink([&](fw::log::Level level, std::string_view, std::string_view message) {
        std::lock_guard guard(lock);
        if (level == fw::log::Level::debug) lines.emplace_back(message);
    });

    Table t;
    Bytes damaged_index = stored_brotli(k_index);
    damaged_index.resize(damaged_index.size() / 2);
    t.add("/favicon.svg", k_svg).add_raw("/index.html", damaged_index);
    fw::AssetResponse r = fw::serve_asset(t.assets(), "/route%20name?x=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: /route name");
    EXPECT_EQ(lines.size(), 3u);

    lines.clear();
    r = fw::serve_asset(t.assets(), "/favicon.svg");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(lines.empty());

    r = fw::serve_asset(Table().assets(), "/");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: /index.html");
    fw::log::set_sink(nullptr);
}

TEST(Assets, ContentTypes) {
    struct Case {
        std::string path;
        std::string content;
        std::string type;
    };
    const std::string png("\x89PNG\r\n\x1A\n", 8);
    const Case cases[] = {
        {"/a.svg", png, "image/svg+xml"},  // the .svg rule comes before signatures
        {"/a.txt", png, "image/png"},
        {"/a", std::string("\xFF\xD8\xFF\xDB", 4), "image/jpeg"},
        {"/a", std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
        {"/a", "GIF89a....", "image/gif"},
        {"/a", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"/a", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wav"},
        {"/a", "%PDF-1.7", "application/pdf"},
        {"/a", std::string("PK\3\4", 4), "application/zip"},
        {"/a", "wOF2....", "font/woff2"},
        {"/a",
         std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         "video/mp4"},
        {"/a", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "application/x-ole-storage"},
        // Text is never sniffed: the extension decides, compared case-sensitively.
        {"/a.css", "<!doctype html>", "text/css"},
        {"/a.js", "{}", "text/javascript"},
        {"/a.json", "{}", "application/json"},
        {"/a.csv", "a,b", "text/csv"},
        {"/a.html", "x", "text/html"},
        {"/A.CSS", "x", "text/html"},
        {"/a.SVG", "<svg/>", "text/html"},
        {"/a.unknown", "x", "text/html"},
        {"/no-extension", "x", "text/html"},
        {"/a.png", "", "image/png"},
        {"/a.RIFF", "RIFF", "text/html"},
    };
    for (const auto& c : cases) {
        Bytes content = bytes_of(c.content);
        EXPECT_EQ(fw::content_type_for(c.path, content), c.type) << c.path;
    }
}

}  // namespace
