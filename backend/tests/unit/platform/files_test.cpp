// The seam's promises that the writers build on, on real files: nothing is ever created over
// or renamed onto an existing name, positional I/O leaves the file position alone, and a lock
// or a refused link says so.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/folders.hpp"

namespace parcelo::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the test, and removes it with its
// contents afterwards.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("parcelo-platform-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name repeats when the seed does, so what an interrupted run left behind must go
        // first, or create_new would meet old files.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The temporary stream closes at the end of the statement, so the bytes can be read back once
    // this returns. Binary mode keeps line ends as given.
    static void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that can't be opened reads as an empty string.
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
};

TEST_F(PlatformFiles, NothingIsMadeOverOrMovedOntoAnExistingName) {
    const fs::path a = m_dir / "a", b = m_dir / "b";
    put(a, "first");
    put(b, "second");
    // Brings the four calls to one shape, target first and source second, so a single loop can
    // check them; calls that need no source ignore it.
    struct Case {
        const char* what;
        bool (*call)(const fs::path&, const fs::path&);
    };
    const Case cases[] = {
        {"create_new", [](const fs::path& to,
                          const fs::path&) { return File::create_new(to, Access::write).valid(); }},
        {"rename_noreplace",
         [](const fs::path& to, const fs::path& from) { return rename_noreplace(from, to); }},
        {"link_noreplace",
         [](const fs::path& to, const fs::path& from) { return link_noreplace(from, to); }},
        {"make_folder", [](const fs::path& to, const fs::path&) { return make_folder(to); }},
    };
    for (const auto& c : cases) {
        // Cleared so that the EEXIST below must come from this call and not from the previous
        // case.
        errno = 0;
        EXPECT_FALSE(c.call(a, b)) << c.what;
        EXPECT_EQ(errno, EEXIST) << c.what;
        // Both files are checked after each case, since a refused call must harm neither the
        // target nor the source, and the next case relies on them.
        EXPECT_EQ(get(a), "first") << c.what;
        EXPECT_EQ(get(b), "second") << c.what;
    }
}

TEST_F(PlatformFiles, RenamesAndRemovesWhatIsFree) {
    const fs::path a = m_dir / "a", b = m_dir / "b", c = m_dir / "c";
    put(a, "bytes");
    ASSERT_TRUE(rename_noreplace(a, b));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(get(b), "bytes");
    put(c, "old");
    // The counterpart to rename_noreplace: here c exists and its "old" content is meant to be
    // lost.
    ASSERT_TRUE(rename_replacing(b, c));
    EXPECT_EQ(get(c), "bytes");
    ASSERT_TRUE(remove_file(c));
    EXPECT_FALSE(fs::exists(c));
    errno = 0;
    // Removing a missing file counts as a failure, told apart by ENOENT.
    EXPECT_FALSE(remove_file(c));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFiles, PositionalWritesAndReadsLeaveThePositionAlone) {
    const fs::path p = m_dir / "store";
    File f = File::create_new(p, Access::read_write);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.resize(16));
    // The length 5 is needed because the text holds a NUL. CR LF, 0x1A and NUL are bytes that a
    // text mode or a C string would alter or cut.
    ASSERT_TRUE(f.write_all_at(std::string("\r\n\x1a\0z", 5), 8));
    ASSERT_TRUE(f.write_all("head"));  // at the start: the positional write moved nothing
    char got[16] = {};
    ASSERT_EQ(f.read_at(got, sizeof got, 0), 16);
    // "head" fills 0 to 3 and the five bytes fill 8 to 12; the gaps at 4 to 7 and 13 to 15 read as
    // zeros from the resize.
    EXPECT_EQ(std::string(got, 16), std::string("head\0\0\0\0\r\n\x1a\0z\0\0\0", 16));
    // Reading at the end gives 0, not an error.
    EXPECT_EQ(f.read_at(got, sizeof got, 16), 0);  // the end
    EXPECT_TRUE(f.flush());
    EXPECT_TRUE(f.flush_data());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(fs::file_size(p), 16u);
}

TEST_F(PlatformFiles, AnAppendedFileGrowsAtItsEnd) {
    const fs::path p = m_dir / "folder.mbox";
    File f = File::create_new(p, Access::append);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.write_all("one\n"));
    ASSERT_TRUE(f.write_all("two\n"));
    // Has no result to check; the flush after it is what reports failure.
    f.start_write_back();
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.close());
    EXPECT_EQ(get(p), "one\ntwo\n");
}

TEST_F(PlatformFiles, ALockIsHeldAgainstEveryOtherOpening) {
    const fs::path p = m_dir / "mark";
    File first = File::create_new(p, Access::read_write);
    ASSERT_TRUE(first.try_lock());
    // A second opening in the same process: the lock has to belong to the opening, as one owned by
    // the whole process would let both through.
    File second = File::open_read_write(p);
    // The lock doesn't stop others from opening the file, only from locking it.
    ASSERT_TRUE(second.valid());
    EXPECT_FALSE(second.try_lock());
    // Closing is what gives the lock up; there is no separate unlock here.
    first.close();
    EXPECT_TRUE(second.try_lock());
}

// Permissions and symbolic links are POSIX questions; Windows has neither in this form.
#ifndef _WIN32
TEST_F(PlatformFiles, OwnerOnlyFilesAndRefusedLinks) {
    const fs::path key = m_dir / "key", link = m_dir / "link";
    File f = File::create_new(key, Access::write, Readers::owner);
    ASSERT_TRUE(f.valid());
    auto info = f.info();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_TRUE(info->owned_by_user);
    EXPECT_FALSE(info->open_to_others);
    fs::create_symlink(key, link);
    // Links are followed unless the caller refuses them, so code that must not be led elsewhere
    // has to pass Links::refuse.
    EXPECT_TRUE(File::open_read(link).valid());
    EXPECT_FALSE(File::open_read(link, Links::refuse).valid());
    // Read permission for the group alone is enough to count as open to others.
    fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
    EXPECT_TRUE(File::open_read(key).info()->open_to_others);
    EXPECT_TRUE(restrict_to_owner(key));
    EXPECT_FALSE(File::open_read(key).info()->open_to_others);
}
#endif

TEST_F(PlatformFiles, AFolderIsMadeOnceAndSynced) {
    const fs::path d = m_dir / "INBOX";
    ASSERT_TRUE(make_folder(d));
    EXPECT_TRUE(fs::is_directory(d));
    Folder f = Folder::open(d);
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(f.sync());
    // A missing folder gives an invalid object; open does not create it.
    EXPECT_FALSE(Folder::open(m_dir / "missing").valid());
}

#ifdef __linux__
// The process's descriptor table as the kernel reports it: its size ("FDSize") and how many
// descriptors are open.
std::pair<std::size_t, std::size_t> descriptor_table() {
    std::ifstream status("/proc/self/status");
    std::size_t size = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) size = std::stoul(line.substr(7));
    // The count includes the status stream above, still open, and the directory being listed. Both
    // are there on each call, so two counts can be compared though neither is exact.
    auto open = static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    return {size, open};
}

// Room made ahead is there for the files opened later, and takes no descriptor of its own; a
// count beyond what the process may open is cut to that.
TEST_F(PlatformFiles, RoomForDescriptorsIsMadeAhead) {
    auto [size_before, open_before] = descriptor_table();
    // Asks for four times the present table, cut to the limit: a table of 256 under a limit of 512
    // gives 512. When the limit leaves no room to grow, the test is skipped.
    const std::size_t want = std::min(open_files_limit(), size_before * 4);
    if (want <= size_before) GTEST_SKIP() << "the table may grow no further";
    reserve_descriptors(want);
    auto [size_after, open_after] = descriptor_table();
    // At least, not exactly: the kernel may round the table up.
    EXPECT_GE(size_after, want);
    EXPECT_EQ(open_after, open_before);
    reserve_descriptors(open_files_limit() * 2);
    // Only the open count is checked for the oversized request; it must open nothing either.
    EXPECT_EQ(descriptor_table().second, open_before);
}
#endif

}  // namespace
}  // namespace parcelo::platform
