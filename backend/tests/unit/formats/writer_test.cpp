#include "formats/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "formats/new_file.hpp"
#include "formats/output.hpp"
#include "formats/safe_name.hpp"

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;

// A scratch folder, removed when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = "/tmp/parcelo-unit-XXXXXX";
        EXPECT_NE(mkdtemp(t.data()), nullptr);
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    operator const fs::path&() const { return path; }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SafeComponent, MakesNamesValidEverywhere) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Inbox", "Inbox"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\x01", "tab_here_"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"name. . ", "name"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Com1", "_Com1"},
        {"LPT9.eml", "_LPT9.eml"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"\u00c9t\u00e9 \u65e5\u672c", "\u00c9t\u00e9 \u65e5\u672c"},
        {"bad\xff\xfeutf8", "bad__utf8"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        // A leading dot hides a file or folder: it becomes "_", and only it.
        {".x", "_x"},
        {"../x", "_._x"},
        {"..x", "_.x"},
        {" .x", "_x"},
        {".CON", "_CON"},
        {"a.b", "a.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_component(c.in), c.out) << c.in;
    // Cut at a byte limit without splitting a character.
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\u00e9";  // 2 bytes each
    auto cut = safe_component(long_name, 11);
    EXPECT_EQ(cut.size(), 10u);
    EXPECT_EQ(cut, long_name.substr(0, 10));
}

TEST(Output, NamesNeverStartWithADot) {
    TempDir dest;
    auto out = Output::create(dest, ".a@b.c", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->root().filename().string().substr(0, 3), "_a@");
    auto dir = out->folder({".x", "../y"});
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, out->root() / "_x" / "_._y");
    const std::tuple<const char*, const char*, const char*> names[] = {
        {".x", ".mbox", "_x.mbox"}, {".", ".mbox", "_.mbox"}, {"a", ".", "a"}, {"b", "..", "b"}};
    for (const auto& [stem, ext, want] : names) {
        EXPECT_EQ(out->reserve(*dir, stem, ext).filename().string(), want) << stem << ext;
    }
}

TEST(Output, NeverReplacesAFileAndNamesRunsUniquely) {
    TempDir dest;
    auto when = std::chrono::system_clock::now();
    auto a = Output::create(dest, "a@b.c", when);
    auto b = Output::create(dest, "a@b.c", when);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(b->root().string(), a->root().string() + " (2)");

    auto dir = a->folder({"..", "Sub:Dir"});
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, a->root() / "_" / "Sub_Dir");
    auto n1 = a->reserve(*dir, "Hello", ".eml");
    auto n2 = a->reserve(*dir, "hello", ".eml");  // the same file on Windows
    EXPECT_EQ(n1.filename(), "Hello.eml");
    EXPECT_EQ(n2.filename(), "hello (2).eml");

    // Someone else takes the reserved name before the rename: the file goes elsewhere.
    std::ofstream(n1) << "someone else's";
    auto tmp = a->temp_name(*dir);
    std::ofstream(tmp) << "ours";
    a->rename_later(tmp, n1);
    ASSERT_TRUE(a->sync().ok());
    EXPECT_EQ(slurp(n1), "someone else's");
    EXPECT_EQ(slurp(*dir / "Hello (2).eml"), "ours");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(a->named(n1), *dir / "Hello (2).eml");
    EXPECT_EQ(a->named(n2), n2);

    // Extensions come from attachment names too: they are made safe like the stem and never
    // name another folder.
    const std::tuple<const char*, const char*, const char*> exts[] = {{"a", ".pdf", "a.pdf"},
                                                                      {"b", ".x/y", "b.x_y"},
                                                                      {"c", ".x\\y", "c.x_y"},
                                                                      {"d", ".t:xt", "d.t_xt"},
                                                                      {"e", "", "e"}};
    for (const auto& [stem, ext, want] : exts) {
        auto name = a->reserve(*dir, stem, ext);
        EXPECT_EQ(name.parent_path(), *dir) << ext;
        EXPECT_EQ(name.filename(), want) << ext;
    }
}

// Many messages with one date and subject: each free name is found without trying every number
// below it again, and the names are those of one by one (taken names, other letter cases and,
// in a folder the run did not make, a file already on disk skipped).
TEST(Output, FindsFreeNamesOfOneStemInConstantTime) {
    TempDir dest;
    auto out = Output::create(dest, "x", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    fs::create_directory(out->root() / "There");
    std::ofstream(out->root() / "There" / "SAME (5).eml") << "on disk before";
    auto there = out->folder({"There"});
    ASSERT_TRUE(there.ok());
    fs::path dir = *there;
    EXPECT_EQ(out->reserve(dir, "Same (3)", ".eml").filename(), "Same (3).eml");
    constexpr int kNames = 20000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back(out->reserve(dir, i % 2 ? "SAME" : "Same", ".eml").filename().string());
    const std::pair<int, const char*> expected[] = {
        {0, "Same.eml"},     {1, "SAME (2).eml"}, {2, "Same (4).eml"},
        {3, "SAME (6).eml"}, {4, "Same (7).eml"}, {kNames - 1, "SAME (20002).eml"},
    };
    for (const auto& [at, name] : expected) EXPECT_EQ(names[at], name) << at;
    EXPECT_LT(out->reserve_probes(), 3u * kNames) << "each name costs a few probes at most";
}

// Files written through the Output are flushed through the descriptor they were written with,
// not looked up again by name; past the descriptors it keeps, by name. Either way each gets its
// bytes and its name, and a fill that fails leaves nothing.
TEST(Output, FlushesWhatItWroteWithoutOpeningItAgain) {
    TempDir dest;
    auto out = Output::create(dest, "x", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    auto dir = out->folder({"INBOX"});
    ASSERT_TRUE(dir.ok());
    auto write = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            auto tmp = out->write_temp(*dir, "message " + std::to_string(i));
            ASSERT_TRUE(tmp.ok()) << tmp.error().message;
            out->rename_later(*tmp, out->reserve(*dir, "m", ".eml"));
        }
        ASSERT_TRUE(out->sync().ok());
    };
    write(0, 10);
    EXPECT_EQ(out->reopened(), 0u);
    constexpr int kMany = 1000;  // more than it keeps open
    write(10, kMany);
    EXPECT_LT(out->reopened(), kMany - 10u);
    EXPECT_EQ(slurp(*dir / "m.eml"), "message 0");
    EXPECT_EQ(slurp(*dir / "m (1000).eml"), "message 999");

    auto failed = out->write_temp(*dir, [](int) -> common::Result<void> {
        return common::make_error("cannot convert the message");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "cannot convert the message");
    ASSERT_TRUE(out->sync().ok());
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(*dir)) {
        EXPECT_EQ(e.path().filename().string().rfind(".parcelo-", 0), std::string::npos)
            << e.path();
        ++files;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(kMany));
}

// The temporary files of one folder's ".parcelo-" names, as they are on disk.
std::size_t temporary_files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind(".parcelo-", 0) == 0;
    return n;
}

// Files made ahead serve the writes in the folder written last, each with its bytes and name; a
// folder written in afterwards gets its own and those of the other go; none that was not taken
// is left, whether they are let go or go with the Output, and a failed write leaves none.
TEST(Output, WritesIntoFilesMadeAheadAndLeavesNoneUnused) {
    TempDir dest;
    fs::path inbox, sent;
    {
        auto out = Output::create(dest, "x", std::chrono::system_clock::now());
        ASSERT_TRUE(out.ok());
        inbox = *out->folder({"INBOX"});
        sent = *out->folder({"Sent"});
        auto save = [&](const fs::path& dir, const std::string& name) {
            auto tmp = out->write_temp(dir, "message " + name);
            ASSERT_TRUE(tmp.ok()) << tmp.error().message;
            out->rename_later(*tmp, out->reserve(dir, name, ".eml"));
        };
        EXPECT_EQ(out->make_spares(8), 0u) << "no folder written in yet";
        save(inbox, "a");
        EXPECT_EQ(out->make_spares(8), 8u);
        EXPECT_EQ(temporary_files(inbox), 9u);
        for (const char* name : {"b", "c", "d"}) save(inbox, name);
        EXPECT_EQ(out->make_spares(8), 3u) << "topped up";
        auto failed = out->write_temp(
            inbox, [](int) -> common::Result<void> { return common::make_error("no"); });
        ASSERT_FALSE(failed.ok());
        ASSERT_TRUE(out->sync().ok());
        EXPECT_EQ(temporary_files(inbox), 7u);
        save(sent, "e");
        EXPECT_EQ(out->make_spares(8), 8u);
        EXPECT_EQ(temporary_files(inbox), 0u);
        const std::size_t most = 8 + out->make_spares(1000);
        EXPECT_LE(most, 64u);
        save(sent, "f");
        ASSERT_TRUE(out->sync().ok());
        EXPECT_EQ(temporary_files(sent), most - 1);
        out->drop_spares();
        EXPECT_EQ(temporary_files(sent), 0u);
        out->make_spares(8);
        EXPECT_EQ(temporary_files(sent), 8u);
    }
    EXPECT_EQ(temporary_files(sent), 0u) << "the unused go with the Output";
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_EQ(slurp(inbox / (std::string(name) + ".eml")), std::string("message ") + name);
    EXPECT_EQ(slurp(sent / "e.eml"), "message e");
    EXPECT_EQ(slurp(sent / "f.eml"), "message f");
}

// A batch is synced on one thread while the next messages' files are written on another: the
// batch names only its own files, and gives back what it did not name (all of it when it
// fails), so that it goes with the Output and no final name points at a file that was never
// made durable.
TEST(Output, SyncsABatchWhileTheNextFilesAreWritten) {
    TempDir dest;
    fs::path dir;
    {
        auto out = Output::create(dest, "x", std::chrono::system_clock::now());
        ASSERT_TRUE(out.ok());
        auto made = out->folder({"INBOX"});
        ASSERT_TRUE(made.ok());
        dir = *made;
        std::vector<fs::path> temps;
        auto write = [&](const std::string& name) {
            auto tmp = out->write_temp(dir, "message " + name);
            ASSERT_TRUE(tmp.ok()) << tmp.error().message;
            temps.push_back(*tmp);
            out->rename_later(*tmp, out->reserve(dir, name, ".eml"));
        };
        write("a");
        // A file named only when complete (a folder's MBOX) stays the Output's across syncs.
        auto whole = out->write_temp(dir, "a folder's file");
        ASSERT_TRUE(whole.ok());
        Output::Batch first = out->take_batch();
        common::Result<void> synced;
        std::thread sync([&] { synced = out->sync(first); });
        for (const char* name : {"b", "c", "d"}) write(name);
        sync.join();
        ASSERT_TRUE(synced.ok()) << synced.error().message;
        EXPECT_EQ(slurp(dir / "a.eml"), "message a");
        EXPECT_FALSE(fs::exists(dir / "b.eml"));
        EXPECT_TRUE(fs::exists(*whole));

        // Something outside the run took c's file away: its rename fails, and d's never comes.
        fs::remove(temps[2]);
        Output::Batch second = out->take_batch();
        auto failed = out->sync(second);
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().message.find(temps[2].filename().string()), std::string::npos)
            << failed.error().message;
        EXPECT_EQ(slurp(dir / "b.eml"), "message b");
        EXPECT_FALSE(fs::exists(dir / "d.eml"));
        EXPECT_TRUE(fs::exists(temps[3]));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.eml", "b.eml"}));
}

// Messages converted on several threads are taken in order, while later ones are still being
// written: a batch names the files of the messages up to the one it was taken through, never a
// later message's file (it would have its name before the message counts), not even one named
// in its turn on its own thread.
TEST(Output, ABatchTakesOnlyTheFilesOfTheMessagesThroughItsOwn) {
    TempDir dest;
    auto out = Output::create(dest, "x", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    auto made = out->folder({"INBOX"});
    ASSERT_TRUE(made.ok());
    const fs::path dir = *made;
    std::uint64_t writing = 0;  // the message the "thread" writes for; 0: the writer thread
    out->set_owner([&] { return writing; });
    std::vector<fs::path> temps;
    for (std::uint64_t m : {1, 2, 3}) {
        writing = m;
        auto tmp = out->write_temp(dir, "message " + std::to_string(m));
        ASSERT_TRUE(tmp.ok()) << tmp.error().message;
        temps.push_back(*tmp);
        out->rename_later(*tmp, out->reserve(dir, "m" + std::to_string(m), ".eml"));
    }
    // A file the writer thread names is anyone's batch.
    writing = 0;
    auto own = out->write_temp(dir, "the writer's");
    ASSERT_TRUE(own.ok());
    out->rename_later(*own, out->reserve(dir, "own", ".eml"));

    Output::Batch first = out->take_batch(2);
    ASSERT_TRUE(out->sync(first).ok());
    EXPECT_EQ(slurp(dir / "m1.eml"), "message 1");
    EXPECT_EQ(slurp(dir / "m2.eml"), "message 2");
    EXPECT_EQ(slurp(dir / "own.eml"), "the writer's");
    EXPECT_FALSE(fs::exists(dir / "m3.eml"));
    EXPECT_EQ(slurp(temps[2]), "message 3");

    Output::Batch second = out->take_batch(3);
    ASSERT_TRUE(out->sync(second).ok());
    EXPECT_EQ(slurp(dir / "m3.eml"), "message 3");
    EXPECT_FALSE(fs::exists(temps[2]));
}

// Refuses (EPERM) every call that flushes a whole file system, in this process from now on.
bool forbid_whole_disk_flushes() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_syncfs, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A backup's files are made durable one by one: flushing the whole file system would tie the
// backup's pace to every other program's writes.
TEST(Output, SyncsItsOwnFilesWithoutFlushingTheFileSystem) {
    TempDir dest;
    EXPECT_EXIT(
        {
            if (!forbid_whole_disk_flushes()) std::_Exit(2);
            auto out = Output::create(dest, "x", std::chrono::system_clock::now());
            if (!out) std::_Exit(3);
            auto dir = out->folder({"INBOX"});
            fs::path tmp = out->temp_name(*dir);
            if (!write_new_file(tmp, "message").ok()) std::_Exit(4);
            out->rename_later(tmp, out->reserve(*dir, "m", ".eml"));
            auto s = out->sync();
            std::_Exit(s.ok() && slurp(*dir / "m.eml") == "message" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Incremental runs trust rows from before files were tracked while a run folder is there.
TEST(Output, KnowsRunFoldersByTheirNames) {
    struct Case {
        const char* name;
        bool folder;
        bool run;
    };
    const Case cases[] = {
        {"a@b.c_20240101-120000", true, true},       {"a@b.c_20240101-120000 (12)", true, true},
        {"a@b.c_20240101-120000", false, false},  // a file of that name
        {"a@b.c_20240101-1200", true, false},        {"a@b.c_notes", true, false},
        {"a@b.c_20240101-120000 (x)", true, false},  {"x@b.c_20240101-120000", true, false},
        {"a@b.c_20240101-120000 copy", true, false},
    };
    for (const auto& c : cases) {
        TempDir dest;
        if (c.folder) {
            fs::create_directory(dest.path / c.name);
        } else {
            std::ofstream(dest.path / c.name) << "x";
        }
        EXPECT_EQ(Output::holds_runs(dest.path, "a@b.c"), c.run) << c.name;
    }
    TempDir dest;
    auto out = Output::create(dest.path, "a:b", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(Output::holds_runs(dest.path, "a:b")) << out->root();
}

std::unique_ptr<mime::Spool> spool_of(const fs::path& dir, const std::string& bytes,
                                      std::size_t limit = 1 << 20) {
    auto s = std::make_unique<mime::Spool>(dir, limit);
    EXPECT_TRUE(s->begin(bytes.size()).ok());
    EXPECT_TRUE(s->write(bytes.data(), bytes.size()).ok());
    EXPECT_TRUE(s->end().ok());
    return s;
}

MessageInfo info_of(const mime::Spool& s, std::uint32_t uid) {
    MessageInfo i;
    i.uid = uid;
    i.internal_date = 1578312000;  // 2020-01-06 12:00:00 UTC
    i.header = mime::parse_header_info(s.header());
    return i;
}

// A killed run leaves its temporary files; the next run removes them, and nothing else: not a
// live run's, not the files of finished runs, not names that only look alike.
TEST(Output, RemovesTheTemporaryFilesOfKilledRunsOnly) {
    TempDir dest;
    auto started = std::chrono::system_clock::now();
    auto live = Output::create(dest, "a@x", started);
    ASSERT_TRUE(live.ok());
    fs::path live_tmp = live->temp_name(live->root());
    ASSERT_TRUE(write_new_file(live_tmp, "being written").ok());
    fs::path killed_root;
    std::vector<fs::path> leftovers, kept;
    {
        auto killed = Output::create(dest, "a@x", started);
        ASSERT_TRUE(killed.ok());
        killed_root = killed->root();
        auto dir = killed->folder({"INBOX"});
        ASSERT_TRUE(dir.ok());
        leftovers = {*dir / ".parcelo-7.part", killed_root / ".parcelo-spool-12-34-5.tmp"};
        kept = {*dir / "2020-01-01 000000 a.eml", *dir / ".parcelo-notes.part",
                *dir / ".parcelo-7.part.eml"};
    }
    // What a killed run leaves: its temporary files and its mark of a run going on, unlocked.
    for (const auto& p : leftovers) ASSERT_TRUE(write_new_file(p, "partial").ok());
    for (const auto& p : kept) ASSERT_TRUE(write_new_file(p, "kept").ok());
    ASSERT_TRUE(write_new_file(killed_root / ".parcelo-running", "").ok());
    auto other = Output::create(dest, "b@x", started);
    ASSERT_TRUE(other.ok());
    fs::path other_tmp = other->temp_name(other->root());
    ASSERT_TRUE(write_new_file(other_tmp, "another account's").ok());

    EXPECT_EQ(Output::remove_leftovers(dest, "a@x"), leftovers.size());
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(live_tmp));
    EXPECT_TRUE(fs::exists(other_tmp));
    EXPECT_FALSE(fs::exists(killed_root / ".parcelo-running"));
    EXPECT_EQ(Output::remove_leftovers(dest, "a@x"), 0u);
}

// A temporary name may be a folder with files in it (an HTML page's attachments): it goes
// whole, when its run fails and when a killed run leaves it.
TEST(Output, RemovesTemporaryFoldersWithWhatTheyHold) {
    TempDir dest;
    auto started = std::chrono::system_clock::now();
    fs::path roots[2], folders[2];
    for (int killed = 0; killed < 2; ++killed) {
        auto out = Output::create(dest, "a@x", started);
        ASSERT_TRUE(out.ok());
        roots[killed] = out->root();
        folders[killed] = out->temp_name(out->root());
        ASSERT_TRUE(fs::create_directory(folders[killed]));
        ASSERT_TRUE(write_new_file(folders[killed] / "photo.jpg", "jpeg").ok());
    }
    EXPECT_FALSE(fs::exists(folders[0]));
    EXPECT_FALSE(fs::exists(roots[0] / ".parcelo-running"));
    // The second run is taken as killed: its folder and its mark are put back.
    fs::create_directory(folders[1]);
    ASSERT_TRUE(write_new_file(folders[1] / "photo.jpg", "jpeg").ok());
    ASSERT_TRUE(write_new_file(roots[1] / ".parcelo-running", "").ok());
    EXPECT_EQ(Output::remove_leftovers(dest, "a@x"), 1u);
    EXPECT_FALSE(fs::exists(folders[1]));
    EXPECT_FALSE(fs::exists(roots[1] / ".parcelo-running"));
}

TEST(MboxWriter, QuotesFromLinesAndSeparatesMessages) {
    TempDir dest;
    auto out = Output::create(dest, "x", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    auto w = make_writer("mbox", *out);
    ASSERT_TRUE(w->begin_folder({"Work/Sub", {"Work", "Sub"}}).ok());
    const std::string first =
        "Return-Path: <a b@example.test>\r\nSubject: one\r\n\r\nFrom here\r\n>From there\r\n"
        ">>From far\r\nFrom\r\n>From\r\n Fro\r\nFrom:x\r\nlone\rcr\r\n";
    const std::string second = "From: Z <z@example.test>\r\nSubject: two\r\n\r\nno newline";
    auto s1 = spool_of(out->root(), first);
    auto s2 = spool_of(out->root(), second, 8);  // spilled to a file: read in chunks
    ASSERT_FALSE(s2->in_memory());
    ASSERT_TRUE(w->add_message(info_of(*s1, 1), *s1).ok());
    ASSERT_TRUE(w->add_message(info_of(*s2, 2), *s2).ok());
    ASSERT_TRUE(w->end_folder().ok());
    ASSERT_TRUE(w->finish().ok());
    ASSERT_TRUE(w->sync().ok());
    EXPECT_EQ(slurp(out->root() / "Work" / "Sub.mbox"),
              "From a_b@example.test Mon Jan  6 12:00:00 2020\n"
              "Return-Path: <a b@example.test>\nSubject: one\n\n>From here\n>>From there\n"
              ">>>From far\nFrom\n>From\n Fro\nFrom:x\nlone\rcr\n\n"
              "From z@example.test Mon Jan  6 12:00:00 2020\n"
              "From: Z <z@example.test>\nSubject: two\n\nno newline\n\n");
}

TEST(EmlWriter, SavesBytesUnderDateAndSubject) {
    TempDir dest;
    auto out = Output::create(dest, "x", std::chrono::system_clock::now());
    ASSERT_TRUE(out.ok());
    auto w = make_writer("eml", *out);
    ASSERT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}).ok());
    const std::string big =
        "Subject: =?utf-8?q?caf=C3=A9?= / CON?\r\nDate: Tue, 1 Jun 2021 "
        "10:00:00 +0200\r\n\r\n" +
        std::string(5000, 'x') + "\r\n";
    const std::string none = "X: y\r\n\r\nbody\r\n";
    auto s1 = spool_of(out->root(), big, 100);  // spilled: the file itself is renamed
    auto s2 = spool_of(out->root(), none);
    ASSERT_TRUE(w->add_message(info_of(*s1, 1), *s1).ok());
    ASSERT_TRUE(w->add_message(info_of(*s2, 2), *s2).ok());
    ASSERT_TRUE(w->add_message(info_of(*s2, 3), *s2).ok());
    ASSERT_TRUE(w->sync().ok());
    EXPECT_EQ(slurp(out->root() / "INBOX" / "2021-06-01 080000 caf\u00e9 _ CON_.eml"), big);
    EXPECT_EQ(slurp(out->root() / "INBOX" / "2020-01-06 120000 (no subject).eml"), none);
    EXPECT_EQ(slurp(out->root() / "INBOX" / "2020-01-06 120000 (no subject) (2).eml"), none);
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(out->root())) ++n;
    // The folder, its three files and the mark of the run going on: no temporary or spool
    // file left.
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(fs::exists(out->root() / ".parcelo-running"));
}

}  // namespace
}  // namespace parcelo::formats
