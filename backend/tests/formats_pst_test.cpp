// The PST writer end to end: messages go in through the writer interface, and readers nobody
// here wrote (libpff's tools and Python binding, readpst and lspst) read the files back;
// formats_pst_check.py compares what they find with the sources parsed by Python's email.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"

namespace parcelo::formats {
std::unique_ptr<Writer> make_pst_writer(Output& output, const WriterOptions& options);
namespace {

namespace fs = std::filesystem;

const fs::path kPythonMail = "/usr/lib/python3.11/test/test_email/data";
const fs::path kEnmimeMail = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/mail";
const fs::path kChecker = fs::path(PARCELO_SOURCE_DIR) / "backend/tests/formats_pst_check.py";

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = "/tmp/parcelo-pst-XXXXXX";
        EXPECT_NE(mkdtemp(t.data()), nullptr);
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The readers, or why the test cannot run.
std::string missing_readers() {
    for (const char* tool : {"/usr/bin/pffinfo", "/usr/bin/pffexport", "/usr/bin/readpst",
                             "/usr/bin/lspst", "/usr/bin/python3"}) {
        if (!fs::exists(tool))
            return std::string(tool) + " is missing (install pff-tools, pst-utils)";
    }
    if (std::system("/usr/bin/python3 -c 'import pypff' 2>/dev/null") != 0) {
        return "python3-pypff is missing";
    }
    return {};
}

#define REQUIRE_READERS()                                                    \
    do {                                                                     \
        if (auto why = missing_readers(); !why.empty()) GTEST_SKIP() << why; \
    } while (0)

// Runs the checker; its output (the problems it found) and whether it passed.
std::pair<bool, std::string> check(const std::string& args) {
    std::string cmd = "/usr/bin/python3 " + kChecker.string() + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = pclose(p);
    return {WIFEXITED(rc) && WEXITSTATUS(rc) == 0, out};
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// "folder<TAB>subject" lines of a PST, one per message, as pypff reads it; `open`: still being
// written. The checker fails when a folder appears twice, when readpst or pffexport see
// another tree or other counts, or when a hierarchy table disagrees with its folders.
std::multiset<std::string> listing(const fs::path& pst, bool open = false) {
    auto [ok, out] = check((open ? "list-open " : "list ") + quote(pst));
    EXPECT_TRUE(ok) << pst << "\n" << out;
    std::multiset<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.insert(l);
    return lines;
}

class PstWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto o = Output::create(m_dir.path, "me@example.com", std::chrono::system_clock::now());
        ASSERT_TRUE(o.ok()) << o.error().message;
        m_out = std::make_unique<Output>(std::move(*o));
    }
    void open(WriterOptions options) {
        options.account = "me@example.com";
        m_writer = make_pst_writer(*m_out, options);
    }
    void folder(const std::string& full, std::vector<std::string> segments) {
        auto r = m_writer->begin_folder({full, std::move(segments)});
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
    void add(const std::string& bytes) {
        mime::Spool s(m_out->root(), 1 << 20);
        ASSERT_TRUE(s.begin(bytes.size()).ok());
        ASSERT_TRUE(s.write(bytes.data(), bytes.size()).ok());
        ASSERT_TRUE(s.end().ok());
        MessageInfo info;
        info.uid = ++m_uid;
        info.internal_date = 1600000000 + m_uid;
        info.header = mime::parse_header_info(s.header());
        auto r = m_writer->add_message(info, s);
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
    void end() { ASSERT_TRUE(m_writer->end_folder().ok()); }
    void finish() {
        ASSERT_TRUE(m_writer->finish().ok());
        ASSERT_TRUE(m_writer->sync().ok());
    }
    // The PST files in the run folder (and any temporary ones), by their path below it; not
    // the marker that says a run is still writing there.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(m_out->root())) {
            if (e.is_regular_file() && e.path().filename() != ".parcelo-running")
                out.push_back(fs::relative(e.path(), m_out->root()).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string synthetic(const std::string& subject, std::size_t attachment_bytes) {
        std::string data;
        for (std::size_t i = 0; data.size() < attachment_bytes; ++i)
            data += static_cast<char>(i * 7 + i / 251);
        data.resize(attachment_bytes);
        static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string enc;
        for (std::size_t i = 0; i < data.size(); i += 3) {
            std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
            if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
            if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
            enc += b64[(v >> 18) & 63];
            enc += b64[(v >> 12) & 63];
            enc += i + 1 < data.size() ? b64[(v >> 6) & 63] : '=';
            enc += i + 2 < data.size() ? b64[v & 63] : '=';
            if (enc.size() % 78 == 76) enc += "\r\n";
        }
        return "From: Big Sender <big@example.com>\r\nTo: you@example.com\r\n"
               "Cc: Carol <carol@example.com>, dave@example.com\r\nSubject: " +
               subject +
               "\r\nDate: Tue, 1 Jun 2021 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n--b\r\n"
               "Content-Type: application/octet-stream; name=\"blob.bin\"\r\n"
               "Content-Disposition: attachment; filename=\"blob.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               enc + "\r\n--b--\r\n";
    }

    TempDir m_dir;
    std::unique_ptr<Output> m_out;
    std::unique_ptr<Writer> m_writer;
    std::uint32_t m_uid = 0;
};

// Real messages (attachments, inline pictures, encoded non-ASCII headers, a digest of nested
// messages), a message of a few MB (data trees over XBLOCKs), nested and non-ASCII folders and
// an empty folder: every reader finds them with the sources' subjects, senders, recipients,
// bodies and attachment bytes.
TEST_F(PstWriterTest, ReadersFindRealMessagesInNestedFolders) {
    REQUIRE_READERS();
    open({});
    struct Item {
        std::string folder;
        fs::path source;
    };
    const std::vector<Item> items = {
        {"INBOX", kEnmimeMail / "attachment.raw"},
        {"INBOX", kEnmimeMail / "html-mime-inline.raw"},
        {"INBOX", kPythonMail / "msg_07.txt"},
        {"Work/Projets été ☃", kEnmimeMail / "qp-utf8-header.raw"},
        {"Work/Projets été ☃", kPythonMail / "msg_02.txt"},
    };
    folder("INBOX", {"INBOX"});
    for (const auto& i : items) {
        if (i.folder == "INBOX") add(slurp(i.source));
    }
    end();
    folder("Empty", {"Empty"});
    end();
    folder("Work/Projets été ☃", {"Work", "Projets été ☃"});
    for (const auto& i : items) {
        if (i.folder != "INBOX") add(slurp(i.source));
    }
    fs::path big = m_dir.path / "big.eml";
    std::ofstream(big, std::ios::binary) << synthetic("Große Datei", 3 << 20);
    add(slurp(big));
    end();
    finish();

    ASSERT_EQ(files(), std::vector<std::string>{"me@example.com.pst"});
    std::string manifest =
        "{\"empty_folders\": [\"Empty\", \"Work\", \"Deleted Items\"], \"messages\": [";
    for (const auto& i : items) {
        manifest +=
            "{\"folder\": \"" + i.folder + "\", \"source\": \"" + i.source.string() + "\"},";
    }
    manifest += "{\"folder\": \"Work/Projets été ☃\", \"source\": \"" + big.string() + "\"}]}";
    fs::path mpath = m_dir.path / "manifest.json";
    std::ofstream(mpath) << manifest;
    auto [ok, out] =
        check("verify " + quote(m_out->root() / "me@example.com.pst") + " " + quote(mpath));
    EXPECT_TRUE(ok) << out;
}

// After every sync the file under its temporary name is a valid PST with every message added
// so far; its final name comes only with the sync after finish().
TEST_F(PstWriterTest, FileIsValidAfterEachSyncAndNamedOnlyWhenComplete) {
    REQUIRE_READERS();
    open({});
    folder("INBOX", {"INBOX"});
    // Several syncs, so space freed by rewritten folders and tables is reused in between.
    const std::pair<fs::path, std::string> messages[] = {
        {kEnmimeMail / "attachment.raw", "Attachment"},
        {kEnmimeMail / "qp-utf8-header.raw", "MIME UTF8 Test ¢ More Text"},
        {kPythonMail / "msg_07.txt", "Here is your dingus fish"},
        {kEnmimeMail / "html-mime-inline.raw", "MIME test 1"},
    };
    std::multiset<std::string> want;
    std::vector<std::string> tmp;
    for (const auto& [source, subject] : messages) {
        add(slurp(source));
        ASSERT_TRUE(m_writer->sync().ok());
        want.insert("INBOX\t" + subject);
        tmp = files();
        ASSERT_EQ(tmp.size(), 1u);
        EXPECT_NE(tmp[0], "me@example.com.pst");
        EXPECT_EQ(listing(m_out->root() / tmp[0], true), want);
    }
    end();
    finish();
    EXPECT_EQ(files(), std::vector<std::string>{"me@example.com.pst"});
    EXPECT_EQ(listing(m_out->root() / "me@example.com.pst"), want);
}

// Split: no file passes the size, each is a PST of its own, and together they hold every
// message of the folder, which each part repeats.
TEST_F(PstWriterTest, SplitsIntoFilesBelowTheSize) {
    REQUIRE_READERS();
    WriterOptions o;
    o.split_pst = true;
    o.split_bytes = 1600 * 1024;
    open(o);
    folder("Work/Big", {"Work", "Big"});
    for (int i = 0; i < 5; ++i) add(synthetic("part " + std::to_string(i), 500 * 1024));
    end();
    finish();
    auto names = files();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "me@example.com (2).pst");
    EXPECT_EQ(names.back(), "me@example.com.pst");
    std::set<std::string> all;
    for (const auto& n : names) {
        EXPECT_LE(fs::file_size(m_out->root() / n), o.split_bytes) << n;
        auto l = listing(m_out->root() / n);
        EXPECT_FALSE(l.empty()) << n;
        all.insert(l.begin(), l.end());
    }
    std::set<std::string> want = {"Work\t"};
    for (int i = 0; i < 5; ++i) want.insert("Work/Big\tpart " + std::to_string(i));
    EXPECT_EQ(all, want);
}

// One PST per folder, where that folder's files would go, holding that folder alone; an
// empty folder still gets its (empty) file.
TEST_F(PstWriterTest, OnePstPerFolder) {
    REQUIRE_READERS();
    WriterOptions o;
    o.individual_pst_per_folder = true;
    open(o);
    folder("INBOX", {"INBOX"});
    add(slurp(kEnmimeMail / "attachment.raw"));
    end();
    folder("Work/Été", {"Work", "Été"});
    add(slurp(kPythonMail / "msg_07.txt"));
    add(slurp(kEnmimeMail / "qp-utf8-header.raw"));
    end();
    folder("Empty", {"Empty"});
    end();
    finish();
    EXPECT_EQ(files(), (std::vector<std::string>{"Empty.pst", "INBOX.pst", "Work/Été.pst"}));
    EXPECT_EQ(listing(m_out->root() / "INBOX.pst"),
              std::multiset<std::string>{"INBOX\tAttachment"});
    EXPECT_EQ(listing(m_out->root() / "Work/Été.pst"),
              (std::multiset<std::string>{"Été\tHere is your dingus fish",
                                          "Été\tMIME UTF8 Test ¢ More Text"}));
    EXPECT_EQ(listing(m_out->root() / "Empty.pst"), std::multiset<std::string>{"Empty\t"});
}

// Folder sequences as servers list them, each folder with two messages: a parent holding mail
// before its subfolder, "." as separator under INBOX (Cyrus, Courier), a child before its
// parent, and a parent that is never selected itself.
struct FolderTree {
    const char* name;
    char separator;
    std::vector<std::vector<std::string>> folders;  // in the order the job writes them
};
const FolderTree kFolderTrees[] = {
    {"ParentThenChild", '/', {{"Work"}, {"Work", "2023"}}},
    {"DotsUnderInbox", '.', {{"INBOX"}, {"INBOX", "a"}, {"INBOX", "a", "b"}, {"INBOX", "c"}}},
    {"ChildThenParent", '/', {{"Work", "2023"}, {"Work"}}},
    {"ParentNeverSelected", '/', {{"a", "b"}, {"a", "c"}}},
};

enum class PstMode { one_file, per_folder, split };

// For the cases' names and gtest's messages.
void PrintTo(PstMode mode, std::ostream* os) {
    static const char* const kNames[] = {"OneFile", "PerFolder", "Split"};
    *os << kNames[static_cast<int>(mode)];
}
void PrintTo(const FolderTree& tree, std::ostream* os) { *os << tree.name; }

std::string joined(const std::vector<std::string>& segments, char separator) {
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : std::string(1, separator)) + s;
    return out;
}

bool is_message_line(const std::string& line) { return line.back() != '\t'; }

class PstFolderTreeTest : public PstWriterTest,
                          public ::testing::WithParamInterface<std::tuple<PstMode, FolderTree>> {
protected:
    static std::string subject(const std::vector<std::string>& folder, int i) {
        return joined(folder, '/') + " #" + std::to_string(i);
    }
    // Writes the tree as the job does: a sync after each folder, and 100 KB per message, so
    // that a split file holds three messages.
    void write(PstMode mode, const FolderTree& tree) {
        WriterOptions o;
        o.individual_pst_per_folder = mode == PstMode::per_folder;
        o.split_pst = mode == PstMode::split;
        o.split_bytes = o.split_pst ? kSplitBytes : 0;
        open(o);
        for (const auto& f : tree.folders) {
            folder(joined(f, tree.separator), f);
            for (int i = 1; i <= 2; ++i) add(synthetic(subject(f, i), 100 * 1024));
            end();
            ASSERT_TRUE(m_writer->sync().ok());
        }
        finish();
    }
    // The one file's listing: every message under its path, and each folder on the way that
    // holds none, once.
    static std::multiset<std::string> whole(const FolderTree& tree) {
        std::multiset<std::string> out;
        std::set<std::vector<std::string>> selected(tree.folders.begin(), tree.folders.end());
        std::set<std::vector<std::string>> empty;
        for (const auto& f : tree.folders) {
            for (std::size_t n = 1; n < f.size(); ++n) {
                std::vector<std::string> parent(f.begin(), f.begin() + n);
                if (!selected.count(parent) && empty.insert(parent).second)
                    out.insert(joined(parent, '/') + "\t");
            }
            for (int i = 1; i <= 2; ++i) out.insert(joined(f, '/') + "\t" + subject(f, i));
        }
        return out;
    }
    static constexpr std::uint64_t kSplitBytes = 1000 * 1024;
};

// A folder with subfolders is one folder with its subfolders beneath it, in every mode, as
// pypff, readpst and pffexport read the files and as the hierarchy tables list them.
TEST_P(PstFolderTreeTest, EachFolderAppearsOnce) {
    REQUIRE_READERS();
    const auto& [mode, tree] = GetParam();
    write(mode, tree);
    auto names = files();
    if (mode == PstMode::one_file) {
        ASSERT_EQ(names, std::vector<std::string>{"me@example.com.pst"});
        EXPECT_EQ(listing(m_out->root() / names[0]), whole(tree));
    } else if (mode == PstMode::per_folder) {
        std::vector<std::string> want;
        for (const auto& f : tree.folders) {
            std::string name = joined(f, '/') + ".pst";
            want.push_back(name);
            EXPECT_EQ(listing(m_out->root() / name),
                      (std::multiset<std::string>{f.back() + "\t" + subject(f, 1),
                                                  f.back() + "\t" + subject(f, 2)}))
                << name;
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
    } else {
        ASSERT_GE(names.size(), 2u);
        std::multiset<std::string> messages, want;
        bool mixed = false;  // some part holds messages of two folders, as the fault needs
        for (const auto& n : names) {
            EXPECT_LE(fs::file_size(m_out->root() / n), kSplitBytes) << n;
            std::set<std::string> folders;
            for (const auto& l : listing(m_out->root() / n)) {
                if (!is_message_line(l)) continue;
                messages.insert(l);
                folders.insert(l.substr(0, l.find('\t')));
            }
            mixed = mixed || folders.size() > 1;
        }
        EXPECT_TRUE(mixed) << "no part holds messages of two folders: the fixture misses the fault";
        for (const auto& l : whole(tree))
            if (is_message_line(l)) want.insert(l);
        EXPECT_EQ(messages, want);
    }
}

std::string case_name(const ::testing::TestParamInfo<PstFolderTreeTest::ParamType>& info) {
    std::ostringstream os;
    PrintTo(std::get<0>(info.param), &os);
    PrintTo(std::get<1>(info.param), &os);
    return os.str();
}

INSTANTIATE_TEST_SUITE_P(Modes, PstFolderTreeTest,
                         ::testing::Combine(::testing::Values(PstMode::one_file,
                                                              PstMode::per_folder, PstMode::split),
                                            ::testing::ValuesIn(kFolderTrees)),
                         case_name);

}  // namespace
}  // namespace parcelo::formats
