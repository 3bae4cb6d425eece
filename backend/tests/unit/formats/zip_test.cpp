/*
 * Writes archives with ZipWriter and lets independent readers judge the result: Python's zipfile
 * lists names, sizes, leading bytes and methods, and unzip tests the archive as a whole. The first
 * test runs once per record format over the same entries; the second points the writer at a device
 * that refuses writes. In both, the test opens the descriptor and closes it after the writer's
 * last use.
 */
#include "formats/container/zip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "formats_office_support.hpp"

using parcelo::formats::container::ZipWriter;
namespace ot = office_test;

namespace {

// testzip() checks every CRC; then each entry is printed as "name<TAB>size<TAB>first bytes".
const char* kZipList = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    sys.exit("bad entry: " + bad)
for i in z.infolist():
    data = z.read(i)
    print(i.filename + "\t" + str(len(data)) + "\t" + data[:12].hex() + "\t" + str(i.compress_type))
)PY";

struct Case {
    const char* what;
    bool zip64;
};

class ZipReaders : public ::testing::TestWithParam<Case> {};

TEST_P(ZipReaders, ZipfileAndUnzipCheckEveryEntry) {
    ot::ScratchDir dir;
    auto path = dir.path() / "f.zip";
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ZipWriter z(fd, 1700000000);
    // The entries stay far below 4 GiB, where ZIP64 becomes necessary, so its records have to be
    // forced.
    z.force_zip64(GetParam().zip64);
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a long text\n";
    // 70000 bytes pass the 65535 that 16 bits can count. The formula varies the content: byte 1 is
    // 7919 >> 3 = 989, cut to DD.
    std::string binary(70000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_TRUE(z.add("[Content_Types].xml", "<Types/>"));
    ASSERT_TRUE(z.add("word/document.xml", big));
    ASSERT_TRUE(z.add("word/media/\xC3\xA9t\xC3\xA9.bin", binary, ZipWriter::Method::stored));
    // No method is asked for, yet the list below expects 0 (stored) for an entry with nothing to
    // deflate.
    ASSERT_TRUE(z.add("empty.txt", ""));
    // Deflated ahead of time, as the parts every DOCX shares are.
    auto packed = ZipWriter::pack("<styles/>");
    ASSERT_TRUE(packed);
    ASSERT_TRUE(z.add("word/styles.xml", *packed));
    ASSERT_TRUE(z.finish());
    // The descriptor is still open, so the refusal has to come from the writer's own finished
    // state.
    EXPECT_FALSE(z.add("late", "x"));
    ::close(fd);

    ot::spit(dir.path() / "list.py", kZipList);
    auto r = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "list.py").string()) + " " +
                     ot::quote(path.string()));
    ASSERT_EQ(r.rc, 0) << r.out;
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string h;
        // unsigned char keeps c >> 4 within 0 to 15, so '<' (0x3C) gives "3c". Shorter strings are
        // taken whole, as data[:12] does in the script.
        for (unsigned char c : s.substr(0, 12)) h += d[c >> 4], h += d[c & 15];
        return h;
    };
    // Entries come in the order of the add() calls; the last column is the method, 8 for deflated
    // and 0 for stored. The packed part must report its 9 original bytes.
    std::string want = "[Content_Types].xml\t8\t" + hex("<Types/>") + "\t8\n" +
                       "word/document.xml\t" + std::to_string(big.size()) + "\t" + hex(big) +
                       "\t8\n" + "word/media/\xC3\xA9t\xC3\xA9.bin\t70000\t" + hex(binary) +
                       "\t0\n" + "empty.txt\t0\t\t0\n" + "word/styles.xml\t9\t" + hex("<styles/>") +
                       "\t8\n";
    EXPECT_EQ(r.out, want) << GetParam().what;

    if (!ot::have("unzip")) GTEST_SKIP() << "unzip is not installed";
    auto t = ot::run("unzip -t " + ot::quote(path.string()));
    EXPECT_EQ(t.rc, 0) << t.out;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}

INSTANTIATE_TEST_SUITE_P(Records, ZipReaders,
                         ::testing::Values(Case{"classic records", false},
                                           Case{"ZIP64 records", true}),
                         [](const auto& info) { return info.param.zip64 ? "zip64" : "classic"; });

// A write that fails is reported: at once for a large piece, which goes straight to the file,
// and at the latest by finish() for small ones, which wait in the buffer.
TEST(Zip, WriteFailureIsReported) {
    // /dev/full opens normally and fails writes with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    {
        ZipWriter z(fd);
        // Stored, because 65536 equal letters would deflate to very little and wait in the buffer.
        EXPECT_FALSE(z.add("a.txt", std::string(1 << 16, 'a'), ZipWriter::Method::stored));
    }
    {
        ZipWriter z(fd);
        const bool added = z.add("small.txt", "small").ok();
        // If add() already failed, && skips this finish() and the next line makes the first call;
        // that one must fail either way.
        EXPECT_FALSE(added && z.finish().ok()) << "the failed write went unreported";
        EXPECT_FALSE(z.finish()) << "a second finish() forgot the failure";
    }
    ::close(fd);
}

}  // namespace
