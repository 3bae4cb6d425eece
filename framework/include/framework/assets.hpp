// The embedded-file table: every file of the built pages, brotli-compressed, as constant program
// data, and the rules by which the web view's requests of the pages' origin are answered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct AssetEntry {
    std::string_view key;  // "/index.html"
    const std::uint8_t* data;  // complete brotli stream, 22-bit window
    std::size_t size;
};

// The hashes of one page's own inline scripts, for a content security policy.
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

class Assets {
public:
    Assets() = default;
    // `entries` must be sorted by key; the data they point to must outlive the table. The hash
    // lists serve a content security policy; none is configured, so they are carried unused.
    Assets(std::span<const AssetEntry> entries, std::span<const std::string_view> csp_hashes,
           std::span<const PageScriptHashes> page_hashes = {});

    // Decompresses anew per call (4096-byte buffers). Nothing for a missing key or a damaged
    // stream.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return m_entries; }
    std::span<const std::string_view> csp_hashes() const { return m_csp_hashes; }
    std::span<const PageScriptHashes> page_hashes() const { return m_page_hashes; }

private:
    const AssetEntry* find(std::string_view key) const;
    std::span<const AssetEntry> m_entries;
    std::span<const std::string_view> m_csp_hashes;
    std::span<const PageScriptHashes> m_page_hashes;
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// Answers one request of the pages' origin: `request_path` is the URL's path with its query and
// fragment, as the web view gives it.
AssetResponse serve_asset(const Assets& assets, std::string_view request_path);

// The content type for a requested path and the bytes served for it.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes);

// The table generated at build time from dist/ (tools/embed).
Assets embedded_assets();

}  // namespace fw
