// The generated table against the folder it was made from: the same keys, and every file's bytes
// back unchanged through fw::embedded_assets().
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <framework/assets.hpp>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryFileOfTheBuiltPagesComesBackByteForByte) {
    const fs::path root = PARCELO_DIST_DIR;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    fw::Assets assets = fw::embedded_assets();

    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::string key;
        for (const auto& part : fs::relative(item.path(), root)) key += "/" + part.string();
        on_disk.insert(key);
        auto bytes = assets.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read_bytes(item.path())) << key;
    }
    std::set<std::string> embedded;
    for (const auto& entry : assets.entries()) embedded.emplace(entry.key);
    EXPECT_EQ(embedded, on_disk) << "the table is stale: rebuild";
    EXPECT_TRUE(std::is_sorted(assets.entries().begin(), assets.entries().end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(EmbeddedAssets, CarriesTheEntryPageScriptHash) {
    fw::Assets assets = fw::embedded_assets();
    ASSERT_EQ(assets.csp_hashes().size(), 1u);
    std::string_view hash = assets.csp_hashes()[0];
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;

    // The digest of the entry page's one inline script, worked out here from the page on disk.
    auto page = read_bytes(fs::path(PARCELO_DIST_DIR) / "index.html");
    std::string html(page.begin(), page.end());
    std::smatch script;
    ASSERT_TRUE(std::regex_search(html, script, std::regex("<script>([^]*?)</script>")));
    unsigned char digest[32];
    unsigned int length = 0;
    std::string body = script[1];
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char text[45];
    EVP_EncodeBlock(text, digest, 32);
    EXPECT_EQ(hash, "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'");
    EXPECT_TRUE(assets.page_hashes().empty());

    // The entry page is served for the root with the type the pages expect.
    fw::AssetResponse index = fw::serve_asset(assets, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.content_type, "text/html");
    EXPECT_EQ(std::string(index.body.begin(), index.body.begin() + 15), "<!doctype html>");
}

}  // namespace
