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
#include "zip_test_support.hpp"

namespace parcelo::formats::container {
namespace {

namespace fs = std::filesystem;
using zip_test::read_zip;

// The length is given because the text holds a NUL, where a plain literal would end: 14 bytes up
// to the Ctrl-Z, "after" to 19, the NUL as the 20th and "end\n" to 24. The literal is split after
// \x1a because the "a" of "after" would be read as another hex digit.
const std::string kTricky = std::string(
    "line\none\r\ntwo\x1a"
    "after\0end\n",
    24);

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test an empty folder named after the process id, so that test processes running side
// by side do not meet in it.
class ContainerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("parcelo-containers-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // Windows will not delete a file that is still open; with the error code such a failure is
        // ignored instead of thrown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_F(ContainerFiles, AZipReadsBackEntryForEntry) {
    const fs::path path = m_dir / "package.zip";
    auto written = fill_new_file(path, [](int fd) -> common::Result<void> {
        ZipWriter zip(fd, 1700000000);
        // Stored entries go in uncompressed, so a changed line end would hit the content itself.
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
    // 5024 bytes, above the format's 4096-byte limit for the mini stream, while "small" with its
    // 24 lies below it, so both ways of storing a stream are covered.
    cf.add_stream(CompoundFile::kRoot, "large", std::string(5000, '\n') + kTricky);
    auto expected = cf.to_bytes();
    ASSERT_TRUE(expected) << expected.error().message;
    const fs::path path = m_dir / "message.msg";
    auto written = fill_new_file(path, [&](int fd) { return cf.write(fd); });
    ASSERT_TRUE(written) << written.error().message;
    const std::string on_disk = read_bytes(path);
    EXPECT_EQ(on_disk.size(), expected->size());
    // A plain comparison keeps gtest from printing two long binary strings when it fails.
    EXPECT_TRUE(on_disk == *expected) << "the file differs from the bytes written";
}

// The refused second write must also leave the first file alone when it cleans up after itself.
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
