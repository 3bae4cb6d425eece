/*
 * Builds compound files with CompoundFile and checks them through readers that share no code with
 * it. Streams of known size and content go into a small tree, the tree is written to a file, and
 * olefile's listing of paths, sizes and SHA-1 sums must equal one computed from the same data. The
 * tests at the end use to_bytes() instead: adding an entry reports nothing that they look at, so a
 * refused name shows only when the file is serialised.
 */
#include "formats/container/compound_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "formats_office_support.hpp"

using parcelo::formats::container::CompoundFile;
namespace ot = office_test;

namespace {

// Lists every stream as "path<TAB>size<TAB>sha1", read by olefile in strict mode.
const char* kOlefileList = R"PY(
import sys, hashlib, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for entry in sorted(ole.listdir(streams=True, storages=False)):
    data = ole.openstream(entry).read()
    print("/".join(entry) + "\t" + str(len(data)) + "\t" + hashlib.sha1(data).hexdigest())
clsid = ole.root.clsid
print("root-clsid\t" + clsid)
)PY";

// The digest comes from the sha1sum program, whose output starts with 40 hex digits followed by
// the file name; only the digits are kept.
std::string sha1(const std::string& data) {
    ot::ScratchDir d;
    ot::spit(d.path() / "x", data);
    auto r = ot::run("sha1sum " + ot::quote((d.path() / "x").string()));
    return r.out.substr(0, 40);
}

// The bytes depend on position and seed, so a misplaced sector changes the digest. The i / 97 term
// matters: i * 131 alone repeats every 256 bytes and would make all 512-byte sectors alike. With
// seed 0, byte 0 is 0 and byte 512 is 5.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 97) & 0xFF);
    return s;
}

struct Case {
    const char* what;
    // 0 leaves the version to CompoundFile; any other value goes to set_version().
    int version;
    // Stream i goes into "Sub" when i is even and into "Sub/Deeper" when it is odd. The list must
    // not be empty, since the olecfinfo check reads its first element.
    std::vector<std::size_t> stream_sizes;  // in one storage "Sub"
    int extra_streams;                      // many small siblings at the root (tree shape)
};

class CompoundFileReaders : public ::testing::TestWithParam<Case> {};

TEST_P(CompoundFileReaders, OlefileAndLibolecfReadWhatWasWritten) {
    if (!ot::have_python_module("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
    const Case& c = GetParam();
    CompoundFile cf;
    if (c.version) cf.set_version(c.version);
    // The first three fields of a CLSID are stored little-endian, so the bytes 0B 0D 02 00 come
    // back from olefile as 00020D0B in the line expected below.
    cf.set_clsid(CompoundFile::kRoot,
                 {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
    // Keyed by the path the script prints. For these names the map's byte order is also the order
    // of the script's sorted(), so both listings can be compared as one text.
    std::map<std::string, std::string> expected;
    auto sub = cf.add_storage(CompoundFile::kRoot, "Sub");
    auto deeper = cf.add_storage(sub, "Deeper");
    for (std::size_t i = 0; i < c.stream_sizes.size(); ++i) {
        std::string name = "s" + std::to_string(i);
        std::string data = pattern(c.stream_sizes[i], static_cast<unsigned>(i));
        cf.add_stream(i % 2 ? deeper : sub, name, data);
        expected[(i % 2 ? "Sub/Deeper/" : "Sub/") + name] = data;
    }
    for (int i = 0; i < c.extra_streams; ++i) {
        // Steps of 37 from 1000 keep the names distinct and of equal length: 200 of them end at
        // 8363.
        std::string name = "__substg1.0_" + std::to_string(1000 + i * 37);
        std::string data = "v" + std::to_string(i);
        cf.add_stream(CompoundFile::kRoot, name, data);
        expected[name] = data;
    }
    // The literal is split after \x9C because the "b" that follows would be read as another hex
    // digit of the escape.
    cf.add_stream(CompoundFile::kRoot,
                  "\xC3\x9C"
                  "ber \xE2\x82\xAC",
                  "unicode name");
    expected
        ["\xC3\x9C"
         "ber \xE2\x82\xAC"] = "unicode name";

    ot::ScratchDir dir;
    auto path = dir.path() / "f.cfb";
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The result is checked only after the descriptor is closed, so a failed write does not leave
    // it open when the assertion returns.
    auto w = cf.write(fd);
    ::close(fd);
    ASSERT_TRUE(w) << w.error().message;
    ot::spit(dir.path() / "list.py", kOlefileList);

    auto r = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "list.py").string()) + " " +
                     ot::quote(path.string()));
    // A defect that olefile objects to raises an exception in the script, which ends it with a
    // nonzero code.
    ASSERT_EQ(r.rc, 0) << r.out;
    std::string want;
    // In the first case stream 1 holds one byte, so its line is "Sub/Deeper/s1", a tab, "1", a tab
    // and the digest.
    for (auto& [name, data] : expected) {
        want += name + "\t" + std::to_string(data.size()) + "\t" + sha1(data) + "\n";
    }
    want += "root-clsid\t00020D0B-0000-0000-C000-000000000046\n";
    EXPECT_EQ(r.out, want) << c.what;

    // A second, optional reader, asked only for the sector size and the size of the first stream.
    // Cases that leave the version open must give 512-byte sectors, as version 3 does.
    if (ot::have("olecfinfo")) {
        auto info = ot::run("olecfinfo " + ot::quote(path.string()));
        EXPECT_EQ(info.rc, 0) << info.out;
        const char* sector = c.version == 4 ? "Sector size\t\t: 4096" : "Sector size\t\t: 512";
        EXPECT_NE(info.out.find(sector), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("s0 (" + std::to_string(c.stream_sizes[0]) + " bytes)"),
                  std::string::npos)
            << info.out;
    }
}

// The first case stays below the 4096-byte cutoff, with sizes on both sides of the 64-byte mini
// sector. In the DIFAT case one FAT sector maps 128 sectors of 512 bytes, or 64 KiB, so the 8 MiB
// stream alone needs 128 FAT sectors, more than the 109 the header can list.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CompoundFileReaders,
    ::testing::Values(
        Case{"empty streams and the mini stream edge", 0, {0, 1, 63, 64, 65, 4095}, 0},
        Case{"regular sectors at and past the cutoff", 0, {4096, 4097, 100000}, 3},
        Case{"a wide directory tree", 0, {10}, 200},
        // Over 109 FAT sectors: the FAT list spills into DIFAT sectors.
        Case{"DIFAT sectors in version 3", 3, {8u << 20, 1u << 20}, 2},
        Case{"version 4 sectors", 4, {5, 5000, 300000}, 40}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CompoundFile, RefusesNamesReadersCannotHold) {
    struct Bad {
        std::string name;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {std::string(32, 'a'), "longer than 31 units"},
        {"a/b", "slash"},
        {"a!b", "bang"},
        {"\xC3", "malformed UTF-8"},
    };
    // Each name gets a file of its own, so every refusal is due to that name alone.
    for (const auto& c : cases) {
        CompoundFile cf;
        cf.add_stream(CompoundFile::kRoot, c.name, "x");
        auto r = cf.to_bytes();
        EXPECT_FALSE(r) << c.why;
    }
    CompoundFile dup;
    dup.add_stream(CompoundFile::kRoot, "Name", "1");
    dup.add_stream(CompoundFile::kRoot, "NAME", "2");  // names compare without case
    EXPECT_FALSE(dup.to_bytes());

    // The longest name allowed, one unit shorter than the refused one, shows that the limit sits
    // exactly at 31.
    CompoundFile ok;
    ok.add_stream(CompoundFile::kRoot, std::string(31, 'a'), "x");
    EXPECT_TRUE(ok.to_bytes());
}

// A message with thousands of recipients or attachments puts thousands of storages side by
// side: each new name is checked against its siblings through the index, not one by one.
TEST(CompoundFile, ManySiblingsCostNLogNComparisons) {
    constexpr std::uint64_t n = 10000;
    CompoundFile cf;
    // The counter is shared by all CompoundFile objects, so only the difference from this starting
    // value counts.
    auto before = CompoundFile::name_comparisons();
    char name[32];
    for (std::uint64_t i = 0; i < n; ++i) {
        // Names arrive in ascending order, S00000 to S09999, the worst case for a search tree that
        // does not balance itself.
        std::snprintf(name, sizeof name, "S%05u", static_cast<unsigned>(i));
        auto st = cf.add_storage(CompoundFile::kRoot, name);
        cf.add_stream(st, "data", "x");
    }
    // Read before to_bytes(), so that only the work of adding entries is measured.
    const std::uint64_t used = CompoundFile::name_comparisons() - before;
    // A balanced tree needs at most 2 log2(n) + 1 comparisons a name (about 30 here); one pass
    // over the siblings a name would need n / 2 (5,000).
    EXPECT_LT(used, 40 * n);
    // The lower bound catches a counter that does not count, which would pass the upper one.
    EXPECT_GT(used, n);

    auto bytes = cf.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().message;
    if (ot::have_python_module("olefile")) {
        ot::ScratchDir dir;
        ot::spit(dir.path() / "wide.cfb", *bytes);
        // olefile walks the whole tree when it opens the file; reading every stream would
        // take it seconds.
        auto r = ot::run(
            "/usr/bin/python3 -c 'import sys, olefile; o = olefile.OleFileIO("
            "sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT); "
            "print(len(o.listdir()), o.openstream(\"S09999/data\").read())' " +
            ot::quote((dir.path() / "wide.cfb").string()));
        // listdir() returns streams and not storages by default, so the count is n: one "data"
        // stream in each storage.
        EXPECT_EQ(r.out, std::to_string(n) + " b'x'\n");
    }
    // The index finds a duplicate among them, whatever its case.
    cf.add_storage(CompoundFile::kRoot, "s04242");
    // The same object was serialised successfully above; the entry added since must make this call
    // fail, and the error quotes the name as it was just given, in lower case.
    auto dup = cf.to_bytes();
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("duplicate entry name \"s04242\""), std::string::npos);
}

}  // namespace
