// The ZIP and compound-file writers on Windows, through the engine's own new-file path: what
// lands on disk must be the bytes written, so every content holds the bytes a text-mode file
// would change (LF becoming CR LF, a Ctrl-Z).
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "formats/container/compound_file.hpp"
#include "formats/container/zip.hpp"
#include "formats/new_file.hpp"

namespace parcelo::formats::container {
namespace {

namespace fs = std::filesystem;

const std::string kTricky = std::string(
    "line\none\r\ntwo\x1a"
    "after\0end\n",
    24);

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

std::string inflate_raw(std::string_view in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(inflate failed)";
}

// Each entry of a classic ZIP by its central directory: name to content, checked against its
// CRC; the directory must end exactly where the end record says, so no byte was added.
std::map<std::string, std::string> read_zip(const std::string& b) {
    std::map<std::string, std::string> out;
    const std::size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 != b.size()) return out;
    std::size_t at = le(b, eocd + 16, 4);
    if (at + le(b, eocd + 12, 4) != eocd) return out;
    for (std::uint32_t n = le(b, eocd + 10, 2); n > 0; --n) {
        const std::uint32_t method = le(b, at + 10, 2), crc = le(b, at + 16, 4);
        const std::uint32_t csize = le(b, at + 20, 4), size = le(b, at + 24, 4);
        const std::uint32_t name_len = le(b, at + 28, 2), local = le(b, at + 42, 4);
        const std::string name = b.substr(at + 46, name_len);
        at += 46 + name_len + le(b, at + 30, 2) + le(b, at + 32, 2);
        const std::size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
        const std::string_view raw(b.data() + data, csize);
        std::string content = method == 8 ? inflate_raw(raw, size) : std::string(raw);
        const auto* bytes = reinterpret_cast<const Bytef*>(content.data());
        if (crc32(0, bytes, static_cast<uInt>(content.size())) != crc) content = "(bad crc)";
        out[name] = content;
    }
    return out;
}

class ContainerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("parcelo-containers-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_F(ContainerFiles, AZipReadsBackEntryForEntry) {
    const fs::path path = m_dir / "package.zip";
    auto written = fill_new_file(path, [](int fd) -> common::Result<void> {
        ZipWriter zip(fd, 1700000000);
        if (auto r = zip.add("stored.bin", kTricky, ZipWriter::Method::stored); !r) return r;
        if (auto r = zip.add("word/deflated.xml", kTricky + kTricky); !r) return r;
        return zip.finish();
    });
    ASSERT_TRUE(written) << written.error().message;
    const std::map<std::string, std::string> want = {{"stored.bin", kTricky},
                                                     {"word/deflated.xml", kTricky + kTricky}};
    EXPECT_EQ(read_zip(read_bytes(path)), want);
}

TEST_F(ContainerFiles, ACompoundFileOnDiskIsTheBytesItWrote) {
    CompoundFile cf;
    const auto storage = cf.add_storage(CompoundFile::kRoot, "__substg1.0_3701000D");
    cf.add_stream(storage, "small", kTricky);
    cf.add_stream(CompoundFile::kRoot, "large", std::string(5000, '\n') + kTricky);
    auto expected = cf.to_bytes();
    ASSERT_TRUE(expected) << expected.error().message;
    const fs::path path = m_dir / "message.msg";
    auto written = fill_new_file(path, [&](int fd) { return cf.write(fd); });
    ASSERT_TRUE(written) << written.error().message;
    const std::string on_disk = read_bytes(path);
    EXPECT_EQ(on_disk.size(), expected->size());
    EXPECT_TRUE(on_disk == *expected) << "the file differs from the bytes written";
}

TEST_F(ContainerFiles, AFileThatExistsIsNeitherReplacedNorRemoved) {
    const fs::path path = m_dir / "kept.zip";
    ASSERT_TRUE(write_new_file(path, "earlier backup"));
    auto again = write_new_file(path, "new bytes");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("cannot create"), std::string::npos);
    EXPECT_EQ(read_bytes(path), "earlier backup");
}

}  // namespace
}  // namespace parcelo::formats::container
