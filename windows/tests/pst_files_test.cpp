// The PST writer on Windows, through the engine's file seam: the node database mixes positional
// writes, reads of its own maps and growing the file, so a text-mode file or a moved position
// would break it. What lands on disk is read back and checked byte for byte: a header whose
// CRCs hold and whose end-of-file is the file's size, and the written data, block by block,
// with the trailer that names its size and CRC.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/pst/bytes.hpp"
#include "formats/pst/ndb.hpp"
#include "formats/pst/store.hpp"

namespace parcelo::formats::pst {
namespace {

namespace fs = std::filesystem;

// Bytes that a text-mode file changes (LF, CR LF, Ctrl-Z) and a NUL, many times over, each time
// with its offset, so that no piece occurs twice.
std::string tricky(std::size_t size) {
    const std::string unit("line\none\r\ntwo\x1a\0end\n", 20);
    std::string out;
    while (out.size() < size) out += unit + std::to_string(out.size());
    out.resize(size);
    return out;
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t get64(std::string_view b, std::size_t at) {
    return get32(b, at) | (std::uint64_t{get32(b, at + 4)} << 32);
}

class PstFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("parcelo-pst-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The header's two CRCs and end of file, against the file itself.
    static void expect_valid_header(const std::string& file) {
        ASSERT_GE(file.size(), 564u);
        EXPECT_EQ(file.substr(0, 4), "!BDN");
        EXPECT_EQ(get32(file, 4), crc32(std::string_view(file).substr(8, 471)));
        EXPECT_EQ(get32(file, 524), crc32(std::string_view(file).substr(8, 516)));
        EXPECT_EQ(get64(file, 184), file.size());
    }

    // Each kMaxBlockData piece of `data` in the file as one block: the bytes, then (after the
    // padding to 64) the trailer with its size and CRC.
    static void expect_blocks(const std::string& file, const std::string& data) {
        for (std::size_t at = 0; at < data.size(); at += kMaxBlockData) {
            const std::string piece = data.substr(at, kMaxBlockData);
            const std::size_t found = file.find(piece);
            ASSERT_NE(found, std::string::npos) << "the piece at " << at;
            const std::size_t trailer = found + ((piece.size() + 16 + 63) / 64 * 64) - 16;
            EXPECT_EQ(get32(file, trailer) & 0xFFFF, piece.size()) << "the piece at " << at;
            EXPECT_EQ(get32(file, trailer + 4), crc32(piece)) << "the piece at " << at;
        }
    }

    fs::path m_dir;
};

TEST_F(PstFiles, TheNodeDatabaseWritesWhatItIsGiven) {
    const fs::path path = m_dir / "blocks.pst";
    auto ndb = Ndb::create(path);
    ASSERT_TRUE(ndb) << ndb.error().message;
    const std::string data = tricky(3 * kMaxBlockData + 100);  // three full blocks and a tail
    auto tree = (*ndb)->write_data(data);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->blocks.size(), 5u);  // four blocks and the XBLOCK over them
    (*ndb)->set_node(((*ndb)->next_index() << 5) | 0x04, tree->bid, 0, 0x122);
    ASSERT_TRUE((*ndb)->commit());
    auto closed = (*ndb)->close();
    ASSERT_TRUE(closed) << closed.error().message;
    const std::string file = read_bytes(path);
    expect_valid_header(file);
    expect_blocks(file, data);
    EXPECT_FALSE(Ndb::create(path)) << "a second store over the first";
}

TEST_F(PstFiles, AStoreWithAMessageAndAnAttachment) {
    const fs::path path = m_dir / "mail.pst";
    auto store = Store::create(path, "Mail");
    ASSERT_TRUE(store) << store.error().message;
    auto folder = (*store)->add_folder(Store::kTopFolder, "INBOX");
    ASSERT_TRUE(folder) << folder.error().message;
    MessageData m;
    m.subject = "Binary";
    m.from = {"Ann", "ann@example.org"};
    m.to = {{"Bob", "bob@example.org"}};
    m.text = "see the attachment\r\n";
    m.attachments.push_back({"data.bin", "application/octet-stream", "", tricky(20000), false});
    auto added = (*store)->add_message(*folder, m);
    ASSERT_TRUE(added) << added.error().message;
    auto closed = (*store)->close();
    ASSERT_TRUE(closed) << closed.error().message;
    const std::string file = read_bytes(path);
    expect_valid_header(file);
    expect_blocks(file, m.attachments[0].data);
}

}  // namespace
}  // namespace parcelo::formats::pst
