// Backups that meet trouble: incremental runs, a changed UIDVALIDITY, cancel, a dropped
// connection, messages the server refuses. Each test has a Dovecot of its own, since they change
// its mail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "backup/manager.hpp"
#include "engine_support.hpp"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;

// Polls the manager every 2 ms and hands back the first snapshot that says finished. An id the
// manager does not know ends the wait at once with an empty Status.
backup::Status wait_done(backup::Manager& m, const std::string& id,
                         const std::function<void(const backup::Status&)>& watch = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        auto s = m.status(id);
        if (!s) {
            ADD_FAILURE() << "unknown backup " << id;
            return {};
        }
        // Called before the finished check, so `watch` sees the final snapshot too. The cancel
        // test acts on the running backup from here.
        if (watch) watch(*s);
        if (s->finished) return *s;
        // A run that shows its full count must already be finished. With 11 messages, a snapshot
        // of 11 saved and `finished` still false fails the test. A total of 0 is let through, as
        // it can mean that nothing is planned yet.
        EXPECT_FALSE(s->total_messages > 0 && s->total_saved >= s->total_messages);
        // After 90 s the unfinished snapshot goes back to the caller, so a hung run becomes a test
        // failure and not an endless loop.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "backup did not finish";
            return *s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

backup::Status run(backup::Manager& m, const imap::Endpoint& ep, const fs::path& dest,
                   const std::string& format, std::vector<std::string> folders,
                   bool incremental = true) {
    // Static, so ids go on counting across tests and managers: the user name plus "_1", "_2" and
    // so on. A test can run the same request repeatedly without reusing an id.
    static int serial = 0;
    backup::Request r;
    r.email = ep.user;
    r.backup_id = ep.user + "_" + std::to_string(++serial);
    r.destination = dest;
    r.format = format;
    r.folder_names = std::move(folders);
    r.incremental = incremental;
    auto s = m.start(r, ep);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    return wait_done(m, r.backup_id);
}

// Returns file contents, not names, sorted because a directory iterator gives no fixed order. Two
// folders compare equal when they hold the same bytes, whatever the files are called.
std::vector<std::string> saved_files(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(testing::read_file(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string append_script(const Dovecot& d, const std::string& folder, const std::string& subject) {
    // Builds a Python program that appends one message as bob. The password sits in a raw
    // triple-quoted string so that backslashes and single quotes in it survive. The arrival date
    // is fixed, which lets a test predict the EML file name. The subject also makes the
    // Message-ID, so a new subject is a new message. The doubled backslashes leave the \r\n for
    // Python to expand.
    return "import imaplib, ssl\n"
           "c = imaplib.IMAP4_SSL('localhost', " +
           d.env("IMAPS_PORT") +
           ", ssl_context=ssl.create_default_context())\n"
           "c.login('bob@example.test', " +
           "r'''" + d.env("PASS_BOB") +
           "''')\n"
           "c.append('" +
           folder +
           "', None, '\"01-Jul-2022 10:00:00 +0000\"', "
           "b'From: x@example.test\\r\\nSubject: " +
           subject + "\\r\\nMessage-ID: <" + subject +
           "@example.test>\\r\\n\\r\\nnew mail\\r\\n')\n";
}

// The steps share one server, one state and one destination, and each count depends on the runs
// before it, so they can't be reordered.
TEST(EngineIncremental, SavesOnlyWhatIsNewAndSurvivesANewUidvalidity) {
    Dovecot d;
    auto ep = d.endpoint("bob");
    auto state = testing::scratch_dir("state");
    auto dest = testing::scratch_dir("incr");
    backup::Manager m(state);
    const std::vector<std::string> folders = {"Sent", "Work"};

    auto first = run(m, ep, dest, "eml", folders);
    ASSERT_EQ(first.status, "COMPLETED") << first.error_message;
    EXPECT_EQ(first.total_saved, 11u);

    auto again = run(m, ep, dest, "eml", folders);
    ASSERT_EQ(again.status, "COMPLETED") << again.error_message;
    EXPECT_EQ(again.total_messages, 0u);
    EXPECT_EQ(again.total_saved, 0u);
    // Nothing new: no run folder of its own, the destination holds the first run's files only.
    EXPECT_EQ(again.temp_path, dest.string());
    EXPECT_EQ(saved_files(again.temp_path), saved_files(first.temp_path));

    // Another destination or format is a backup of its own.
    EXPECT_EQ(run(m, ep, testing::scratch_dir("incr2"), "eml", folders).total_saved, 11u);
    EXPECT_EQ(run(m, ep, dest, "mbox", folders).total_saved, 11u);

    int status = 0;
    testing::python(append_script(d, "Work", "fresh-one"), &status);
    ASSERT_EQ(status, 0);
    // Back to the first destination and "eml": the MBOX run in between must not have changed what
    // counts as saved here. The run folder holds the one new file, not the earlier eleven.
    auto newer = run(m, ep, dest, "eml", folders);
    ASSERT_EQ(newer.total_saved, 1u);
    auto files = saved_files(newer.temp_path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("Subject: fresh-one"), std::string::npos);

    // Delete "Sent" and make it again with the same messages: a new UIDVALIDITY, nothing new.
    auto before = testing::server_messages(ep, "Sent");
    // Prints the folder's UIDVALIDITY, reads every message with its arrival date, deletes and
    // creates the folder, appends the same bytes with the same dates, and prints the UIDVALIDITY
    // again. The messages have to be in memory before the delete, and CLOSE leaves the folder
    // before it goes.
    std::string recreate =
        "import imaplib, ssl, re\n"
        "c = imaplib.IMAP4_SSL('localhost', " +
        d.env("IMAPS_PORT") +
        ", ssl_context=ssl.create_default_context())\n"
        "c.login('bob@example.test', r'''" +
        d.env("PASS_BOB") +
        "''')\n"
        "print(c.status('Sent', '(UIDVALIDITY)')[1][0].decode())\n"
        "c.select('Sent', readonly=True)\n"
        "_, data = c.uid('FETCH', '1:*', '(INTERNALDATE BODY.PEEK[])')\n"
        "msgs = [(re.search(rb'INTERNALDATE (\"[^\"]+\")', d[0]).group(1).decode(), d[1])\n"
        "        for d in data if isinstance(d, tuple)]\n"
        "c.close() if c.state == 'SELECTED' else None\n"
        "c.delete('Sent')\n"
        "c.create('Sent')\n"
        "for date, body in msgs:\n"
        "    c.append('Sent', None, date, body)\n"
        "print(c.status('Sent', '(UIDVALIDITY)')[1][0].decode())\n";
    auto out = testing::python(recreate, &status);
    ASSERT_EQ(status, 0) << out;
    auto lines_at = out.find('\n');
    // Compares the two printed lines. If both are 20 characters long, `lines_at` is 20, the second
    // line starts at 21, its newline is at 41, and its length is 41 - 20 - 1 = 20. Were they
    // equal, the runs below would say nothing about a renewed folder.
    ASSERT_NE(out.substr(0, lines_at),
              out.substr(lines_at + 1, out.find('\n', lines_at + 1) - lines_at - 1))
        << "UIDVALIDITY did not change: " << out;
    EXPECT_EQ(testing::server_messages(ep, "Sent").size(), before.size());

    // The remembered UIDs belong to the old UIDVALIDITY, so a comparison by UID alone would save
    // the folder again. Zero saved shows that the messages were recognised in spite of that.
    auto renewed = run(m, ep, dest, "eml", folders);
    ASSERT_EQ(renewed.status, "COMPLETED") << renewed.error_message;
    EXPECT_EQ(renewed.total_saved, 0u);
    // Guards against the opposite mistake: a renewed folder that is skipped as a whole would also
    // have given zero above, but would miss this message.
    testing::python(append_script(d, "Sent", "after-renewal"), &status);
    auto last = run(m, ep, dest, "eml", folders);
    EXPECT_EQ(last.total_saved, 1u);
    auto last_files = saved_files(last.temp_path);
    ASSERT_EQ(last_files.size(), 1u);
    EXPECT_NE(last_files[0].find("Subject: after-renewal"), std::string::npos);
}

// The paths under `root`, relative to it, sorted.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// An incremental run with nothing new writes no file and no run folder in any format; one with
// something new in one folder writes that folder's file only. Both still log.
TEST(EngineIncremental, NothingNewWritesNothing) {
    struct Case {
        const char* format;
        std::vector<std::string> after_one_new;  // the run folder after one new message in Work
    };
    // The EML name comes from the arrival date and subject that append_script sets. Sent and
    // Drafts must leave neither a folder nor a file here, while a PST is named after the account
    // whichever folder had the new message.
    const Case cases[] = {
        {"eml", {"Work", "Work/2022-07-01 100000 fresh-one.eml"}},
        {"mbox", {"Work.mbox"}},
        {"csv", {"Work.csv"}},
        {"pst", {"bob@example.test.pst"}},
    };
    Dovecot d;
    auto ep = d.endpoint("bob");
    backup::Manager m(testing::scratch_dir("state"));
    const std::vector<std::string> folders = {"Sent", "Work", "Drafts"};
    // Kept by format, because the second loop has to return to the destination its first run
    // filled.
    std::map<std::string, fs::path> dest;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        dest[c.format] = testing::scratch_dir("nothing-new");
        auto first = run(m, ep, dest[c.format], c.format, folders);
        ASSERT_EQ(first.status, "COMPLETED") << first.error_message;
        auto again = run(m, ep, dest[c.format], c.format, folders);
        EXPECT_EQ(again.status, "COMPLETED") << again.error_message;
        EXPECT_EQ(again.total_saved, 0u);
        EXPECT_EQ(again.temp_path, dest[c.format].string());
        // The destination lists the run folder itself plus all that is in it, hence the + 1. A PST
        // run with one file gives 1 + 1 = 2 entries. Even an empty second run folder would raise
        // the count.
        EXPECT_EQ(listing(dest[c.format]).size(), listing(first.temp_path).size() + 1)
            << "only the first run's folder is in the destination";
        EXPECT_NE(testing::read_file(again.log_file_path).find("Backup completed"),
                  std::string::npos);
    }
    int status = 0;
    testing::python(append_script(d, "Work", "fresh-one"), &status);
    ASSERT_EQ(status, 0);
    // One append serves all four cases: what was saved is remembered by destination and format, so
    // the message is new to each of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto newer = run(m, ep, dest[c.format], c.format, folders);
        ASSERT_EQ(newer.status, "COMPLETED") << newer.error_message;
        EXPECT_EQ(newer.total_saved, 1u);
        EXPECT_EQ(listing(newer.temp_path), c.after_one_new);
    }
}

// Rewrites the incremental state as it was before rows named their files.
void downgrade_state(const fs::path& db) {
    int status = 0;
    // Copies the rows into a table with just these seven columns and gives it the old name, so
    // whatever else `saved` held is gone. It needs a state that a run has already written, or
    // there is no `saved` to copy.
    auto out = testing::python(
        "import sqlite3\n"
        "db = sqlite3.connect('" +
            db.string() +
            "')\n"
            "db.executescript('''\n"
            "CREATE TABLE old(account TEXT NOT NULL, folder TEXT NOT NULL,\n"
            " destination TEXT NOT NULL, format TEXT NOT NULL, uidvalidity INTEGER NOT NULL,\n"
            " uid INTEGER NOT NULL, ident TEXT NOT NULL,\n"
            " PRIMARY KEY(account, folder, destination, format, uidvalidity, uid));\n"
            "INSERT INTO old SELECT account, folder, destination, format, uidvalidity, uid, ident\n"
            " FROM saved;\n"
            "DROP TABLE saved;\n"
            "ALTER TABLE old RENAME TO saved;''')\n",
        &status);
    // gtest's ASSERT macros return from the function they stand in, which therefore has to be
    // void. The caller goes on after a failure here.
    ASSERT_EQ(status, 0) << out;
}

// A message whose file is gone from the destination (its own, or its folder's MBOX, or the
// run's PST) is saved again by the next incremental run, under the same name; the run after
// that saves nothing. Rows from before files were tracked count while the destination still
// holds a run folder of the account.
TEST(EngineIncremental, MessagesWhoseFilesAreGoneAreSavedAgain) {
    using Files = std::vector<std::string>;  // relative to the run folder
    struct Case {
        const char* name;
        const char* format;
        bool old_state;
        // Picks the files to delete from a finished run. It is a function because EML names are
        // known only once the first run has written them.
        std::function<Files(const fs::path& run)> removed;
        // Counts messages, not files: deleting the one file Work.mbox brings back six messages.
        std::uint64_t saved_again;
    };
    // Leaves folders out, since the test deletes and looks up files one by one. The order is that
    // of listing(), which the comparison with `removed` below depends on.
    auto whole_run = [](const fs::path& run) {
        Files files;
        for (const auto& f : listing(run))
            if (fs::is_regular_file(run / f)) files.push_back(f);
        return files;
    };
    // The inner lambda holds its own copy of the name, as it is called long after `one` has
    // returned.
    auto one = [](std::string file) { return [file](const fs::path&) { return Files{file}; }; };
    // Takes the first EML of Work in sorted order. If there were none, nothing would be deleted
    // and the expected count of 1 would fail.
    auto first_eml = [](const fs::path& run) {
        for (const auto& f : listing(run))
            if (f.rfind("Work/", 0) == 0 && f.ends_with(".eml")) return Files{f};
        return Files{};
    };
    auto nothing = [](const fs::path&) { return Files{}; };
    // The two folders hold 11 messages together and Work has 6 of them, so 5 are in Sent. Losing
    // the PST costs all 11, because one file holds both folders.
    const Case cases[] = {
        {"the run folder", "eml", false, whole_run, 11},
        {"one message file", "eml", false, first_eml, 1},
        {"a folder's MBOX", "mbox", false, one("Work.mbox"), 6},
        {"the run's PST", "pst", false, one("bob@example.test.pst"), 11},
        {"old rows, run kept", "eml", true, nothing, 0},
        {"old rows, run folder gone", "eml", true, whole_run, 11},
    };
    // The shared server is enough here: this test changes files on disk and the state, but no
    // mail.
    auto ep = Dovecot::shared().endpoint("bob");
    const std::vector<std::string> folders = {"Sent", "Work"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = testing::scratch_dir("state");
        auto dest = testing::scratch_dir("gone");
        backup::Manager m(state);
        auto first = run(m, ep, dest, c.format, folders);
        ASSERT_EQ(first.status, "COMPLETED") << first.error_message;
        ASSERT_EQ(first.total_saved, 11u);
        if (c.old_state) downgrade_state(state / "incremental.sqlite");
        fs::path first_run = first.temp_path;
        Files removed = c.removed(first_run);
        // Worked out before anything is deleted, while the run is still complete on disk. A PST is
        // its run's only file, so that case loses the run folder as well; deleting Work.mbox
        // leaves the file for Sent, so that folder stays.
        bool all = !removed.empty() && removed == whole_run(first_run);
        for (const auto& f : removed) ASSERT_TRUE(fs::remove(first_run / f)) << f;
        if (all) fs::remove_all(first_run);

        auto again = run(m, ep, dest, c.format, folders);
        ASSERT_EQ(again.status, "COMPLETED") << again.error_message;
        EXPECT_EQ(again.total_saved, c.saved_again);
        // Looks in the new run's folder for the same relative path, so a message saved again under
        // another name fails.
        for (const auto& f : removed) EXPECT_TRUE(fs::exists(fs::path(again.temp_path) / f)) << f;
        // The second save must be remembered with its new files. If the state still pointed at the
        // deleted ones, every later run would save the messages again.
        EXPECT_EQ(run(m, ep, dest, c.format, folders).total_saved, 0u);
    }
}

TEST(EngineCancel, StopsSoonAndLeavesValidFiles) {
    Dovecot d("bulk");
    auto ep = d.endpoint("bulk");
    auto server = testing::server_messages(ep, "INBOX");
    backup::Manager m(testing::scratch_dir("state"));
    for (const char* format : {"eml", "mbox"}) {
        backup::Request r;
        r.email = ep.user;
        r.backup_id = std::string("cancel_") + format;
        r.destination = testing::scratch_dir("cancel");
        r.format = format;
        r.folder_names = {"INBOX"};
        ASSERT_TRUE(m.start(r, ep).ok());
        bool sent = false;
        auto s = wait_done(m, r.backup_id, [&](const backup::Status& st) {
            // Asks for the cancel once at least one message is saved. `sent` takes the answer of
            // cancel(), so a refused request is repeated at the next poll, and an accepted one is
            // not sent twice.
            if (!sent && st.total_saved > 0) sent = m.cancel(r.backup_id);
        });
        EXPECT_EQ(s.status, "CANCELLED") << format;
        EXPECT_GT(s.total_saved, 0u);
        // Fewer than the server holds: the run stopped early and did not just finish under another
        // status.
        EXPECT_LT(s.total_saved, server.size()) << format;
        std::vector<std::string> all;
        for (const auto& msg : server) all.push_back(msg.bytes);
        // std::binary_search below needs sorted input.
        std::sort(all.begin(), all.end());
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(s.temp_path)) {
            // Searching backwards from position 0 can match only at the start, so npos means that
            // the name does not begin with ".parcelo-". The same text further along in a name
            // would pass.
            ASSERT_EQ(e.path().filename().string().rfind(".parcelo-", 0), std::string::npos)
                << e.path();
            if (!e.is_regular_file()) continue;
            ++files;
            if (std::string(format) == "eml") {
                // The whole file has to equal a message on the server, so one cut short by the
                // cancel is found out.
                EXPECT_TRUE(
                    std::binary_search(all.begin(), all.end(), testing::read_file(e.path())))
                    << e.path();
            }
        }
        if (std::string(format) == "eml") {
            EXPECT_EQ(files, s.total_saved);
        } else {
            // An MBOX run has one file however many messages it holds, so Python's own mailbox
            // reader does the counting.
            int status = 0;
            auto out =
                testing::python("import mailbox\nprint(len(mailbox.mbox('" +
                                    (fs::path(s.temp_path) / "INBOX.mbox").string() + "')))\n",
                                &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(std::stoul(out), s.total_saved);
        }
        // What the cancelled run counted is in the state: an incremental run after it saves
        // the rest, nothing twice and nothing left out.
        r.backup_id += "_rest";
        // The request keeps its destination and format. With another of either, the run would be a
        // backup of its own and save everything again, and the sum below would come out too high.
        r.incremental = true;
        ASSERT_TRUE(m.start(r, ep).ok());
        auto rest = wait_done(m, r.backup_id);
        EXPECT_EQ(rest.status, "COMPLETED") << format << ": " << rest.error_message;
        EXPECT_EQ(s.total_saved + rest.total_saved, server.size()) << format;
        EXPECT_FALSE(m.cancel("no such backup"));
    }
}

// Loads alice's `folder` with messages "<folder> #1." .. "<folder> #n." through doveadm (arrival
// now). The files of those numbered in `refused` are made unreadable to the mail processes, so
// the server will not hand them over.
void load_numbered(const Dovecot& d, const std::string& folder, int n,
                   const std::set<int>& refused) {
    // `set -e` ends the script at the first command that fails, which makes the exit status at the
    // end cover every step. INBOX is not created, since the server already provides it.
    std::string sh = "set -e; u=alice@example.test; ";
    if (folder != "INBOX")
        sh += "doveadm -c \"$DOVECOT_CONF\" mailbox create -u $u '" + folder + "'; ";
    // Messages go in one after another, so in a folder that starts empty message i gets UID i. The
    // test relies on this when it looks for the refused numbers as UIDs in the log.
    for (int i = 1; i <= n; ++i) {
        sh += "printf 'From: a@example.test\\r\\nSubject: " + folder + " #" + std::to_string(i) +
              ".\\r\\n\\r\\nbody\\r\\n' | doveadm -c \"$DOVECOT_CONF\" save -u $u -m '" + folder +
              "'; ";
    }
    // The full stop after the number keeps "#1." from matching "#10.", and -F makes grep take it
    // literally. The search covers the user's whole mail, so the folder name in the subject is
    // what keeps the folders apart.
    for (int i : refused) {
        sh += "find \"$DOVECOT_DIR/mail/$u\" -path '*/new/*' -type f -exec grep -lF 'Subject: " +
              folder + " #" + std::to_string(i) + ".' {} + | xargs chmod 000; ";
    }
    ASSERT_EQ(d.run(sh), 0) << sh;
}

// The "Subject: " lines of every file under `root` (one per message in EML and MBOX alike).
std::multiset<std::string> saved_subjects(const fs::path& root) {
    // A multiset, so a message saved twice does not pass as one.
    std::multiset<std::string> out;
    for (const auto& file : saved_files(root)) {
        std::size_t at = 0;
        while ((at = file.find("Subject: ", at)) != std::string::npos) {
            // Counts the words only at the start of a line. For "Subject: INBOX #1." at position 0
            // the line ends at 18, so 18 - 0 - 9 = 9 characters are kept: "INBOX #1.". The 9 is
            // the length of "Subject: ".
            if (at == 0 || file[at - 1] == '\n')
                out.insert(file.substr(at + 9, file.find_first_of("\r\n", at) - at - 9));
            at += 9;
        }
    }
    return out;
}

// Dovecot refuses a message it cannot read: by default it ends the session right after (BYE),
// with imap_fetch_failure = no-after it sends the rest and answers the FETCH with NO. Either way
// the run saves every other message, without waiting between tries, and ends FAILED with the
// count; totalSaved counts what is on disk.
TEST(EngineOutcome, RefusedMessagesFailTheRunAndEveryOtherMessageIsSaved) {
    struct Case {
        const char* folder;
        const char* format;
        int messages;
        std::set<int> refused;
        const char* error;
    };
    // Edges refuses the first two messages in a row and the last one, so the run has to get past
    // refusals at both ends of a folder. The two errors also cover the singular and the plural
    // wording.
    const Case cases[] = {
        {"INBOX", "eml", 6, {3}, "1 of 6 messages could not be saved; the log lists it."},
        {"Edges", "mbox", 6, {1, 2, 6}, "3 of 6 messages could not be saved; the log lists them."},
    };
    Dovecot d("none");
    for (const auto& c : cases) load_numbered(d, c.folder, c.messages, c.refused);
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state"));
    // The order matters: the second mode is appended to the server's configuration and not taken
    // back, so the default has to be tested first.
    for (const char* mode : {"disconnect-immediately", "no-after"}) {
        if (std::string(mode) == "no-after") {
            ASSERT_EQ(d.run("echo 'imap_fetch_failure = no-after' >> \"$DOVECOT_CONF\" && "
                            "doveadm -c \"$DOVECOT_CONF\" reload"),
                      0);
            // New sessions get the new setting once the server has reloaded: INBOX's UID 3 is
            // then answered with NO.
            int status = 0;
            // Opens a new session per try. Under the old setting the server drops the session,
            // which imaplib raises as abort, and the script waits 50 ms. After 100 tries without a
            // NO it prints nothing and the check below fails.
            auto out = testing::python(
                "import imaplib, ssl, time\n"
                "for _ in range(100):\n"
                "    c = imaplib.IMAP4_SSL('localhost', " +
                    d.env("IMAPS_PORT") +
                    ", ssl_context=ssl.create_default_context())\n"
                    "    c.login('alice@example.test', 'alice-Secret-1')\n"
                    "    c.select('INBOX', readonly=True)\n"
                    "    try:\n"
                    "        if c.uid('FETCH', '3', '(BODY.PEEK[])')[0] == 'NO':\n"
                    "            print('NO')\n"
                    "            break\n"
                    "    except imaplib.IMAP4.abort:\n"
                    "        time.sleep(0.05)\n",
                &status);
            ASSERT_EQ(out, "NO\n");
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.folder);
            // Not incremental and into a fresh directory, so the second mode has to fetch
            // everything again and not find it saved by the first.
            auto s = run(m, ep, testing::scratch_dir("refused"), c.format, {c.folder}, false);
            EXPECT_EQ(s.status, "FAILED");
            EXPECT_EQ(s.error_message, c.error);
            // What must be on disk: every number but the refused ones. For INBOX that is 1, 2, 4,
            // 5 and 6, for Edges 3, 4 and 5.
            std::multiset<std::string> want;
            for (int i = 1; i <= c.messages; ++i) {
                if (!c.refused.count(i))
                    want.insert(c.folder + std::string(" #") + std::to_string(i) + ".");
            }
            EXPECT_EQ(s.total_saved, want.size());
            EXPECT_EQ(saved_subjects(s.temp_path), want);
            auto log = testing::read_file(s.log_file_path);
            for (int uid : c.refused) {
                EXPECT_NE(
                    log.find("UID " + std::to_string(uid) + " in \"" + c.folder + "\" not saved"),
                    std::string::npos)
                    << log;
            }
            // The log uses these words when a lost connection is followed by a timed retry, so a
            // session that ends over a refused message must not be treated as one.
            EXPECT_EQ(log.find("trying again"), std::string::npos) << log;
        }
    }
}

// A TCP relay on loopback that cuts each of its first `cuts` connections once it has passed
// `limit` bytes from the server to the client.
class CuttingProxy {
public:
    CuttingProxy(std::uint16_t upstream, std::size_t limit, int cuts)
        : m_upstream(upstream), m_limit(limit), m_cuts(cuts) {
        // Listening starts before the thread does, so port() is valid and clients can connect as
        // soon as the constructor returns.
        m_listen = testing::listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The order is needed: the flag goes up first, then shutdown wakes the blocked accept().
    // serve() adds to m_relays, so its thread is joined before the list is walked. The relays see
    // the flag at their next poll, within about 100 ms when idle.
    ~CuttingProxy() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
        for (auto& t : m_relays) t.join();
    }
    std::uint16_t port() const { return m_port; }
    int cut() const { return m_cut; }

private:
    void serve() {
        for (int n = 0; !m_stop; ++n) {
            int client = accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(m_upstream);
            connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Connections count from 0, so with 3 cuts numbers 0, 1 and 2 are cut and number 3
            // runs to its end.
            bool cut = n < m_cuts;
            // The sockets and the flag are captured by value because they are locals of this loop
            // turn, while the relay runs on in its own thread.
            m_relays.emplace_back([=, this] { relay(client, server, cut); });
        }
    }
    void relay(int client, int server, bool cut) {
        std::size_t down = 0;
        char buf[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!m_stop) {
            // The timeout is there so that an idle relay still looks at m_stop; without it the
            // destructor could wait forever in join().
            if (poll(fds, 2, 100) <= 0) continue;
            // Tests for any event, not just POLLIN: after a hang-up or an error the read returns 0
            // or less and ends the relay.
            if (fds[0].revents) {
                ssize_t n = read(client, buf, sizeof buf);
                if (n <= 0 || write(server, buf, n) != n) break;
            }
            if (fds[1].revents) {
                ssize_t n = read(server, buf, sizeof buf);
                if (n <= 0) break;
                // Passes on no more than what is left of the limit. With a limit of 9000, 8000
                // already passed and 4096 read, 1000 bytes go through and the rest is dropped. The
                // subtraction can't wrap, because the loop ends once the limit is reached.
                std::size_t pass = cut ? std::min<std::size_t>(n, m_limit - down) : n;
                if (write(client, buf, pass) != static_cast<ssize_t>(pass)) break;
                down += pass;
                if (cut && down >= m_limit) {
                    // Counts a cut only when the limit was reached, not when a side hung up
                    // earlier, so the test can tell that the drops really took place.
                    ++m_cut;
                    break;
                }
            }
        }
        close(client);
        close(server);
    }
    std::uint16_t m_upstream, m_port = 0;
    std::size_t m_limit;
    int m_cuts;
    int m_listen = -1;
    // Set by the destructor's thread and read by serve() and the relays, hence atomic; m_cut is
    // likewise written by relays and read by the test.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cut{0};
    std::thread m_thread;
    std::vector<std::thread> m_relays;
};

TEST(EngineReconnect, ResumesAfterTheConnectionDropsMidFetch) {
    auto& d = Dovecot::shared();
    // Kept beside the proxied endpoint so that the expected messages are read past the proxy,
    // without using up one of its cuts.
    auto direct = d.endpoint("alice");
    // Each cut lands inside a message body (INBOX's messages are a few kB each).
    CuttingProxy proxy(direct.port, 9000, 3);
    auto ep = direct;
    ep.port = proxy.port();
    backup::Manager m(testing::scratch_dir("state"));
    auto dest = testing::scratch_dir("drop");
    auto s = run(m, ep, dest, "eml", {"INBOX", "Work"}, false);
    ASSERT_EQ(s.status, "COMPLETED") << s.error_message;
    // All three cuts were used, so the run had to open at least a fourth connection to complete.
    EXPECT_EQ(proxy.cut(), 3);
    std::vector<std::string> want;
    for (const char* f : {"INBOX", "Work"}) {
        for (auto& msg : testing::server_messages(direct, f)) want.push_back(msg.bytes);
    }
    std::sort(want.begin(), want.end());
    // Equal as sorted contents: a body cut in the middle is neither left on disk in part nor
    // missing, and no message is saved twice after a reconnect.
    EXPECT_EQ(saved_files(s.temp_path), want);
    auto log = testing::read_file(s.log_file_path);
    EXPECT_NE(log.find("Connection problem"), std::string::npos) << log;
}

}  // namespace
}  // namespace parcelo
