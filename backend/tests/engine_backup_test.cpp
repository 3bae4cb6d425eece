// Backups through backup::Manager against a real Dovecot, checked against what the server holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "backup/manager.hpp"
#include "backup/worker_pool.hpp"
#include "engine_support.hpp"
#include "mime/message.hpp"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;

// Runs whole backups against a Dovecot server and compares the files on disk with the messages the
// server holds. One helper starts a job, polls its status until it is final and hands back that
// status with the output folder, which the tests then walk. Expected contents come from a separate
// IMAP read or from Python's mail modules, so the engine is not judged by its own code. Tests that
// need known mail or a steady process start a server of their own, while the others share one. The
// later tests cover the document formats, memory over repeated runs, and the effect of the number
// of worker threads.
struct Run {
    backup::Status status;
    fs::path root;
};

// Runs one backup to its end. While it runs, the pages' end rule (totalMessages > 0 and
// totalSaved >= totalMessages) must not be met before the status is final.
Run run_backup(backup::Manager& m, backup::Request req, const imap::Endpoint& ep,
               const std::function<void(const backup::Status&)>& watch = {}) {
    static int serial = 0;
    if (req.backup_id.empty()) req.backup_id = req.email + "_" + std::to_string(++serial);
    auto started = m.start(req, ep);
    // ASSERT cannot be used in a function that returns a value. If the start failed, the missing
    // status below ends the loop instead.
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        auto s = m.status(req.backup_id);
        EXPECT_TRUE(s.has_value());
        if (!s) return {};
        if (watch) watch(*s);
        // Tested before the end rule, because a final status may well meet it: 40 saved of 40 is
        // right once the job is finished. The temp path of the final status is taken as the folder
        // of the backup.
        if (s->finished) return {*s, s->temp_path};
        // With 40 of 40 saved while the job still runs, the pages would stop asking and never see
        // the closing status, so the engine must keep the numbers apart until the end.
        EXPECT_FALSE(s->total_messages > 0 && s->total_saved >= s->total_messages)
            << "end rule met while " << s->status;
        EXPECT_EQ(s->status, "RUNNING");
        // Bounds the wait, so a job that hangs fails its test instead of blocking the whole
        // program.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "backup did not finish";
            return {*s, s->temp_path};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The id stays empty, for run_backup to fill in, and the dates stay unset unless a test sets them.
backup::Request request(const std::string& email, const fs::path& dest, const std::string& format,
                        std::vector<std::string> folders) {
    backup::Request r;
    r.email = email;
    r.destination = dest;
    r.format = format;
    r.folder_names = std::move(folders);
    return r;
}

std::vector<std::string> files_in(const fs::path& dir, const std::string& ext) {
    std::vector<std::string> out;
    // A missing folder counts as one without files, so an expected empty result needs no special
    // case.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Looks at one level only and does not go down: mail of Work/Projects is not counted as
        // mail of Work. The extension is compared with its dot, as in ".eml".
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Files are listed by name and the server's messages by their own order, so both sides are sorted
// by content before comparing. Duplicates stay in the list, which means a message held twice must
// also be saved twice.
std::vector<std::string> sorted_bytes(const std::vector<testing::ServerMessage>& msgs) {
    std::vector<std::string> out;
    for (const auto& m : msgs) out.push_back(m.bytes);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> sorted_files(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(testing::read_file(f));
    std::sort(out.begin(), out.end());
    return out;
}

void expect_no_temporaries(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Entries at any depth are looked at, folders included.
        EXPECT_EQ(e.path().filename().string().rfind(".parcelo-", 0), std::string::npos)
            << "left behind: " << e.path();
    }
}

// The server's folder name, then the folders expected on disk. A slash splits the name into nested
// folders, while dots, brackets, blanks and letters outside ASCII stay as they are.
const std::vector<std::pair<std::string, std::vector<std::string>>> kFolders = {
    {"INBOX", {"INBOX"}},
    {"Work", {"Work"}},
    {"Work/Projects", {"Work", "Projects"}},
    {"Work/Projects/2023", {"Work", "Projects", "2023"}},
    {"[Gmail]/All Mail", {"[Gmail]", "All Mail"}},
    {"\u00c9v\u00e9nements \u00e9t\u00e9", {"\u00c9v\u00e9nements \u00e9t\u00e9"}},
    {"\u65e5\u672c\u8a9e/\u53d7\u4fe1", {"\u65e5\u672c\u8a9e", "\u53d7\u4fe1"}},
    {"Dots.In.Name", {"Dots.In.Name"}},
    {"Broken", {"Broken"}},
    {"Drafts", {"Drafts"}},
};

TEST(EngineBackup, EmlHoldsEveryMessageAsTheServerServesIt) {
    auto& d = Dovecot::shared();
    auto ep = d.endpoint("alice");
    auto dest = testing::scratch_dir("eml");
    backup::Manager m(testing::scratch_dir("state"));
    std::vector<std::string> names;
    for (const auto& f : kFolders) names.push_back(f.first);
    names.push_back("Work/Projects");  // listed twice (a parent and its child both ticked)
    names.push_back("[Gmail]");        // cannot be selected: skipped
    auto run = run_backup(m, request(ep.user, dest, "eml", names), ep);
    ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
    // The output goes into a new folder directly inside the destination, named after the address
    // and an underscore.
    EXPECT_EQ(run.root.parent_path(), dest);
    EXPECT_EQ(run.root.filename().string().rfind("alice@example.test_", 0), 0u) << run.root;
    std::uint64_t total = 0;
    for (const auto& [folder, path] : kFolders) {
        fs::path dir = run.root;
        for (const auto& p : path) dir /= p;
        auto server = testing::server_messages(ep, folder);
        total += server.size();
        // Equal sorted lists mean the same number of messages with the same bytes, CRLF line ends
        // included.
        EXPECT_EQ(sorted_files(files_in(dir, ".eml")), sorted_bytes(server)) << folder;
    }
    // The folder listed twice is counted once here and the one that cannot be selected adds
    // nothing, so the engine's totals must do the same.
    EXPECT_EQ(run.status.total_messages, total);
    EXPECT_EQ(run.status.total_saved, total);
    expect_no_temporaries(run.root);
    auto log = testing::read_file(run.status.log_file_path);
    EXPECT_NE(log.find("Backup completed"), std::string::npos) << log;
    EXPECT_EQ(log.find(ep.password), std::string::npos);
}

// Python's mailbox module reads the file; mboxrd quoting and LF line ends are undone here.
std::vector<std::string> mbox_messages(const fs::path& file) {
    int status = 0;
    // One base64 line per message lets any bytes, line breaks included, pass through the text
    // output. The script ends every message with a newline, which the loop below needs to move on.
    auto out = testing::python(
        "import mailbox, sys, base64\n"
        "box = mailbox.mbox('" +
            file.string() +
            "')\n"
            "for key in box.keys():\n"
            "    sys.stdout.write(base64.b64encode(box.get_bytes(key)).decode() + '\\n')\n",
        &status);
    EXPECT_EQ(status, 0) << file;
    std::vector<std::string> msgs;
    std::size_t i = 0;
    while (i < out.size()) {
        auto j = out.find('\n', i);
        std::string line = out.substr(i, j - i);
        i = j + 1;
        // base64 decode with OpenSSL-free code: small and local.
        static const std::string chars =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes;
        // Six bits are added per character and a byte is taken as soon as eight are there. For
        // "TWE=", T is 19 and W is 22: 19 * 64 + 22 = 1238 in 12 bits, shifted right by 4 gives
        // 77, "M". E then completes 97, "a".
        int bits = 0, val = 0;
        for (char c : line) {
            auto p = chars.find(c);
            // Skips the "=" padding; the bits left over at the end never reach eight and are
            // dropped.
            if (p == std::string::npos) continue;
            val = (val << 6) | static_cast<int>(p);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes += static_cast<char>((val >> bits) & 0xFF);
            }
        }
        msgs.push_back(bytes);
    }
    return msgs;
}

std::string unquote_mboxrd(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto j = s.find('\n', i);
        // The newline stays with its line so that joining restores the text. For "a\nb" the first
        // piece is "a\n" and the last is "b", after which the loop ends.
        std::string line = s.substr(i, j == std::string::npos ? std::string::npos : j - i + 1);
        auto k = line.find_first_not_of('>');
        // Takes one ">" off lines that have at least one directly before "From ": ">>From x"
        // becomes ">From x". A plain quotation such as "> hello" stays untouched, and so does a
        // line starting with "From ".
        if (k != std::string::npos && k > 0 && line.compare(k, 5, "From ") == 0) line.erase(0, 1);
        out += line;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

// Brings both sides to one form, because the mbox file has LF line ends and blank lines between
// messages. "a\r\n\r\nb\r\n" becomes "a\n\nb"; a CR without an LF after it is content and stays.
std::string lf_trimmed(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(EngineBackup, MboxIsReadableByPythonAndHoldsEveryMessage) {
    auto& d = Dovecot::shared();
    auto ep = d.endpoint("alice");
    auto dest = testing::scratch_dir("mbox");
    backup::Manager m(testing::scratch_dir("state"));
    std::vector<std::string> names;
    for (const auto& f : kFolders) names.push_back(f.first);
    auto run = run_backup(m, request(ep.user, dest, "mbox", names), ep);
    ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
    for (const auto& [folder, path] : kFolders) {
        fs::path file = run.root;
        // All parts but the last are folders and the last names the file, so Work/Projects is read
        // from Work/Projects.mbox, while Work itself is Work.mbox one level up.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) file /= path[i];
        file /= path.back() + ".mbox";
        ASSERT_TRUE(fs::exists(file)) << file;
        std::vector<std::string> want, got;
        for (const auto& s : testing::server_messages(ep, folder))
            want.push_back(lf_trimmed(s.bytes));
        // Quoting is undone first and the line ends are trimmed after; the server's copy was never
        // quoted and gets only the trimming.
        for (const auto& g : mbox_messages(file)) got.push_back(lf_trimmed(unquote_mboxrd(g)));
        // Python's parser of the "From " line re-joins what we split: compare in UID order.
        EXPECT_EQ(got, want) << folder;
    }
    expect_no_temporaries(run.root);
}

// The range selects by the date that names the files: the Date header, or the arrival date
// where the message has no Date or one that cannot be read. Both ends are whole days.
TEST(EngineBackup, DateRangeIncludesBothDaysOfTheDateThatNamesTheFiles) {
    struct Message {
        const char* subject;
        const char* date;     // the Date header; "" for none
        const char* arrival;  // INTERNALDATE
        const char* stem;     // the date the file is named by
    };
    // Many arrival dates lie far from the header date, so selecting by the wrong one shows up.
    // edge-0601a was sent on 1 June 2021 but arrived in 2024, and must be found under the range of
    // 2021. The 23:59:59 and 00:00:00 entries stand one second either side of a day's border.
    const Message messages[] = {
        {"edge-0531", "Mon, 31 May 2021 23:59:59 +0000", "01-Mar-2024 10:00:00 +0000",
         "2021-05-31 235959"},
        {"edge-0601a", "Tue, 01 Jun 2021 00:00:01 +0000", "01-Mar-2024 10:00:00 +0000",
         "2021-06-01 000001"},
        {"edge-0601b", "Tue, 01 Jun 2021 23:59:59 +0000", "01-Jan-2019 10:00:00 +0000",
         "2021-06-01 235959"},
        {"edge-0602", "Wed, 02 Jun 2021 00:00:00 +0000", "01-Jan-2019 10:00:00 +0000",
         "2021-06-02 000000"},
        // Imported: arrived years after it was sent.
        {"imported-2012", "Sat, 14 Jul 2012 09:00:00 +0000", "01-Mar-2024 10:00:00 +0000",
         "2012-07-14 090000"},
        {"sent-2024", "Sat, 02 Mar 2024 08:00:00 +0000", "14-Jul-2012 10:00:00 +0000",
         "2024-03-02 080000"},
        {"no-date-2012", "", "14-Jul-2012 10:00:00 +0000", "2012-07-14 100000"},
        {"bad-date-2012", "not a date at all", "14-Jul-2012 11:00:00 +0000", "2012-07-14 110000"},
        {"no-date-2024", "", "01-Mar-2024 12:00:00 +0000", "2024-03-01 120000"},
    };
    struct Case {
        std::optional<std::string> from, to;
        std::vector<std::string> subjects;
    };
    // The range from 2021-06-02 starts exactly on the midnight message, edge-0602, and leaves out
    // the one a second earlier. A missing end leaves that side open. A range that matches nothing
    // must still end as a completed backup, with no files.
    const Case cases[] = {
        {"2021-06-01", "2021-06-01", {"edge-0601a", "edge-0601b"}},
        {"2021-05-31", "2021-06-01", {"edge-0531", "edge-0601a", "edge-0601b"}},
        {"2021-06-02", "2030-01-01", {"edge-0602", "sent-2024", "no-date-2024"}},
        {"2020-01-01", "2021-05-30", {}},
        {"2012-01-01", "2012-12-31", {"imported-2012", "no-date-2012", "bad-date-2012"}},
        {"2024-01-01", std::nullopt, {"sent-2024", "no-date-2024"}},
        {std::nullopt, "2012-12-31", {"imported-2012", "no-date-2012", "bad-date-2012"}},
    };
    // A server of its own, because the exact file lists below hold only if INBOX contains just
    // these messages.
    Dovecot d("none");
    std::string load =
        "import imaplib, ssl\n"
        "c = imaplib.IMAP4_SSL('localhost', " +
        d.env("IMAPS_PORT") +
        ", ssl_context=ssl.create_default_context())\n"
        "c.login('alice@example.test', 'alice-Secret-1')\n";
    for (const auto& m : messages) {
        // The backslashes are doubled so that Python, not C++, turns \r\n into a line end. An
        // empty date leaves out the whole header line instead of sending an empty one.
        std::string date = *m.date ? std::string("Date: ") + m.date + "\\r\\n" : "";
        // imaplib wants the arrival date as text that already has its double quotes, hence the
        // quotes inside quotes.
        load += "c.append('INBOX', None, '\"" + std::string(m.arrival) +
                "\"', b'From: a@example.test\\r\\n" + date + "Subject: " + m.subject +
                "\\r\\n\\r\\nbody\\r\\n')\n";
    }
    int status = 0;
    auto out = testing::python(load, &status);
    ASSERT_EQ(status, 0) << out;
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.value_or("any") + ".." + c.to.value_or("any"));
        auto req = request(ep.user, testing::scratch_dir("dates"), "eml", {"INBOX"});
        req.start_date = c.from;
        req.end_date = c.to;
        auto run = run_backup(m, req, ep);
        ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
        std::vector<std::string> want;
        for (const auto& msg : messages) {
            // The full path is expected, so this checks the naming by date and subject as well as
            // the choice of messages.
            if (std::count(c.subjects.begin(), c.subjects.end(), msg.subject))
                want.push_back(
                    (run.root / "INBOX" / (std::string(msg.stem) + " " + msg.subject + ".eml"))
                        .string());
        }
        // files_in returns its paths sorted, while the table is in an order of its own.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files_in(run.root / "INBOX", ".eml"), want);
        EXPECT_EQ(run.status.total_saved, c.subjects.size());
    }
}

TEST(EngineBackup, AttachmentsLeftOutTextKept) {
    auto& d = Dovecot::shared();
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state"));
    auto req = request(ep.user, testing::scratch_dir("noatt"), "eml", {"INBOX"});
    req.include_attachments = false;
    auto run = run_backup(m, req, ep);
    ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
    auto files = files_in(run.root / "INBOX", ".eml");
    // A message that had attachments loses them but is still saved, so the number of files equals
    // the number of messages.
    ASSERT_EQ(files.size(), testing::server_messages(ep, "INBOX").size());
    // Python's email package: no attachment is left, and each file's text parts are those of
    // a server's message with the same Message-ID (the fixtures share some).
    std::string script =
        "import email, email.policy, imaplib, ssl, os, sys, glob\n"
        "pol = email.policy.default\n"
        "def texts(m):\n"
        "    return [p.get_payload(decode=True) for p in m.walk()\n"
        "            if p.get_content_type() in ('text/plain', 'text/html')\n"
        "            and p.get_content_disposition() != 'attachment' and not p.get_filename()]\n"
        "c = imaplib.IMAP4_SSL('localhost', " +
        d.env("IMAPS_PORT") +
        ", ssl_context=ssl.create_default_context())\n"
        "c.login('alice@example.test', 'alice-Secret-1')\n"
        "c.select('INBOX', readonly=True)\n"
        "_, data = c.uid('FETCH', '1:*', '(BODY.PEEK[])')\n"
        "orig = [email.message_from_bytes(d[1], policy=pol) for d in data if isinstance(d, "
        "tuple)]\n"
        "had = sum(1 for o in orig for p in o.walk() if p.get_content_disposition() == "
        "'attachment')\n"
        "by_id = {}\n"
        "for o in orig:\n"
        "    by_id.setdefault(o['Message-ID'], []).append(texts(o))\n"
        "left = 0\n"
        "for f in glob.glob(sys.argv[1] + '/*.eml') if len(sys.argv) > 1 else glob.glob('" +
        (run.root / "INBOX").string() +
        "/*.eml'):\n"
        "    m = email.message_from_bytes(open(f, 'rb').read(), policy=pol)\n"
        "    left += sum(1 for p in m.walk() if p.get_content_disposition() == 'attachment')\n"
        "    if texts(m) not in by_id.get(m['Message-ID'], []):\n"
        "        print('text changed in', f)\n"
        "print('had', had, 'left', left)\n";
    int status = 0;
    auto out = testing::python(script, &status);
    ASSERT_EQ(status, 0) << out;
    // The script prints this for a file whose text parts match no server message with its
    // Message-ID.
    EXPECT_EQ(out.find("text changed"), std::string::npos) << out;
    EXPECT_NE(out.find(" left 0"), std::string::npos) << out;
    // Guards the test itself: if the server's mail had no attachments, finding none in the files
    // would prove nothing.
    EXPECT_EQ(out.find("had 0 "), std::string::npos) << out;
}

TEST(EngineBackup, UnparsableMessagesAreSavedAsReceived) {
    auto& d = Dovecot::shared();
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state"));
    // Leaving attachments out calls for a parsed message, which these cannot offer; they must be
    // saved all the same and not dropped. The number of files is compared here, while their bytes
    // are covered by the EML test, whose folder list includes Broken.
    for (bool attachments : {true, false}) {
        auto req = request(ep.user, testing::scratch_dir("broken"), "eml", {"Broken"});
        req.include_attachments = attachments;
        auto run = run_backup(m, req, ep);
        ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
        EXPECT_EQ(files_in(run.root / "Broken", ".eml").size(),
                  testing::server_messages(ep, "Broken").size());
    }
}

TEST(EngineBackup, FailuresSayWhy) {
    auto& d = Dovecot::shared();
    backup::Manager m(testing::scratch_dir("state"));
    auto ep = d.endpoint("alice");
    ep.password = "not it";
    // A wrong password does not make the start fail: run_backup expects the start to succeed, and
    // the reason appears in the final status.
    auto run = run_backup(m, request(ep.user, testing::scratch_dir("fail"), "eml", {"INBOX"}), ep);
    EXPECT_EQ(run.status.status, "FAILED");
    EXPECT_NE(run.status.error_message.find("Login failed"), std::string::npos)
        << run.status.error_message;
    auto log = testing::read_file(run.status.log_file_path);
    EXPECT_EQ(log.find("not it"), std::string::npos) << "password in the log";

    // Nothing is left to back up when the only folder chosen does not exist, so the job fails. In
    // the EML test a folder that could not be selected was skipped because others remained.
    auto missing = run_backup(
        m, request("alice@example.test", testing::scratch_dir("fail"), "eml", {"No Such"}),
        d.endpoint("alice"));
    EXPECT_EQ(missing.status.status, "FAILED");
    EXPECT_NE(missing.status.error_message.find("None of the selected folders"), std::string::npos);

    // Formats without a writer are refused with a sentence that names them ("xyz" never has one).
    for (const char* f : {"pst", "xyz"}) {
        // Formats that do have a writer are passed over, since the refusal below would not happen
        // for them.
        if (backup::Manager::has_writer(f)) continue;
        // Refused by the start itself. The endpoint still has the wrong password, yet the error
        // has to speak of the format.
        auto r = m.start(request("a@b", testing::scratch_dir("fail"), f, {"INBOX"}), ep);
        ASSERT_FALSE(r.ok());
        std::string upper;
        // The sentence is expected to name the format in capitals, for example XYZ.
        for (const char* c = f; *c; ++c) upper += static_cast<char>(std::toupper(*c));
        EXPECT_NE(r.error().message.find(upper), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace parcelo

namespace parcelo {
namespace {

// The document and office formats through the whole job: every message of every folder ends up in a
// file of its format (one per message, or one per folder for CSV), with nothing left half-written.
TEST(EngineBackup, DocumentFormatsSaveEveryMessage) {
    // How many messages share a file: one each, one folder's worth, or the whole run. It decides
    // the number of files expected at the end of the loop.
    enum Per { message, folder, run };
    struct Case {
        const char* format;
        const char* ext;
        Per per;
    };
    const Case cases[] = {
        {"html", ".html", message}, {"mht", ".mht", message}, {"pdf", ".pdf", message},
        {"csv", ".csv", folder},    {"msg", ".msg", message}, {"docx", ".docx", message},
        {"doc", ".doc", message},   {"pst", ".pst", run},
    };
    auto& d = Dovecot::shared();
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state-docs"));
    const std::vector<std::string> folders = {"INBOX", "Work/Projects"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto run =
            run_backup(m, request(ep.user, testing::scratch_dir(c.format), c.format, folders), ep);
        ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
        std::uint64_t total = 0;
        std::size_t files = 0;
        for (const auto& f : folders) total += testing::server_messages(ep, f).size();
        for (const auto& e : fs::recursive_directory_iterator(run.root)) {
            // An HTML page's attachments sit in "<page>_files/" beside it.
            if (e.path().parent_path().filename().string().ends_with("_files")) continue;
            // Other kinds of file in the tree do not count, so the backup may hold files beside
            // those of its format.
            if (e.is_regular_file() && e.path().extension() == c.ext) ++files;
        }
        EXPECT_EQ(run.status.total_saved, total);
        // With the two folders used here, CSV must give 2 files and PST a single one; the other
        // formats give as many files as there are messages.
        EXPECT_EQ(files, c.per == message ? total : c.per == folder ? folders.size() : 1u);
        expect_no_temporaries(run.root);
    }
}

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    // The first number of statm is the whole address space and is read only to reach the second,
    // the pages in memory. With pages of 4096 bytes, 25600 resident pages make 100 MB.
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A backend lives as long as the program: backup after backup of the same folders, what a run
// leaves behind (finished jobs, their state and caches, the allocator's free memory) must not
// pile up. The first two runs fill the caches that last; later ones may not grow the process.
TEST(EngineBackup, RepeatedBackupsDoNotGrowTheProcess) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer holds freed memory back on purpose";
#endif
    // 3 shifted left by 20 is 3145728 bytes, or 3 MB. Spread over the eight measured runs that
    // allows about 384 KB a run, so a steady leak above that is caught.
    constexpr std::uint64_t kAllowed = 3u << 20;
    Dovecot d("bulk");
    auto ep = d.endpoint("bulk");
    const std::vector<std::string> names = {"INBOX"};
    for (const char* format : {"eml", "mbox"}) {
        SCOPED_TRACE(format);
        // One manager serves all ten runs of a format, so whatever it keeps of finished jobs adds
        // up and becomes visible.
        backup::Manager m(testing::scratch_dir(std::string("state-repeat-") + format));
        auto dest = testing::scratch_dir(std::string("repeat-") + format);
        std::uint64_t settled = 0;
        for (int i = 1; i <= 10; ++i) {
            auto run = run_backup(m, request(ep.user, dest, format, names), ep);
            ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
            fs::remove_all(run.root);
            // The baseline is taken after the second run, which leaves runs 3 to 10 as the eight
            // that are measured.
            if (i == 2) settled = resident_bytes();
        }
        std::uint64_t now = resident_bytes();
        // Adding to the baseline rather than subtracting from the new value keeps the unsigned
        // numbers right when the process has shrunk.
        EXPECT_LE(now, settled + kAllowed)
            << "grew by " << (now - settled) / 1024 << " KB over 8 backups";
    }
}

// Every file under `root` (relative name) with its bytes, or with nothing when only names count.
std::map<std::string, std::string> tree_of(const fs::path& root, bool bytes) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Names relative to the root make two runs comparable although their output folders
        // differ.
        std::string name = e.path().lexically_relative(root).string();
        // Folders are entries too, with empty contents, so a folder present in one tree alone is
        // noticed.
        out[name] = e.is_regular_file() && bytes ? testing::read_file(e.path()) : "";
    }
    return out;
}

// Messages are converted on several threads at once, yet the backup is the one a single thread
// makes: the same files under the same names, " (2)", " (3)"... given in the server's order to
// messages that share a date and subject, and the same bytes where a format has no clock in it.
TEST(EngineBackup, ConversionThreadsChangeNothingInTheBackup) {
    constexpr int kSame = 40;
    Dovecot d("none");
    // Length is the text repeated 1 + (i * 7919) % 3000 times: 1920 times for message 1, 839 for
    // message 2 and 2758 for message 3. The first body is thus some 19 KB and the second about 8
    // KB, so the second can overtake the first. Date and subject are the same throughout, which
    // forces the numbering of names.
    std::string load =
        "import imaplib, ssl\n"
        "c = imaplib.IMAP4_SSL('localhost', " +
        d.env("IMAPS_PORT") +
        ", ssl_context=ssl.create_default_context())\n"
        "c.login('alice@example.test', 'alice-Secret-1')\n"
        "c.create('Other')\n"
        "for box, n in (('INBOX', " +
        std::to_string(kSame) +
        "), ('Other', 5)):\n"
        "    for i in range(1, n + 1):\n"
        // Bodies of very different lengths finish out of order on the threads.
        "        body = ('message %d ' % i) * (1 + (i * 7919) % 3000)\n"
        "        c.append(box, None, '\"01-Mar-2024 10:00:00 +0000\"',\n"
        "                 ('From: a@example.test\\r\\nDate: Fri, 01 Mar 2024 "
        "10:00:00 +0000\\r\\nSubject: Same\\r\\n\\r\\n' + body + "
        "'\\r\\n').encode())\n";
    int status = 0;
    auto out = testing::python(load, &status);
    ASSERT_EQ(status, 0) << out;
    auto ep = d.endpoint("alice");
    backup::Manager m(testing::scratch_dir("state-threads"));
    struct Case {
        const char* format;
        // False for mht and docx, where two runs are held to the same file names but not to the
        // same bytes.
        bool same_bytes;
    };
    const Case cases[] = {{"eml", true},  {"mbox", true},  {"csv", true},
                          {"html", true}, {"mht", false},  {"pdf", true},
                          {"msg", true},  {"docx", false}, {"doc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::map<std::string, std::string> trees[2];
        for (int i = 0; i < 2; ++i) {
            // The first run uses one worker and serves as the reference, the second uses eight.
            // The setting has to be in place before the backup starts.
            backup::WorkerPool::set_workers(i == 0 ? 1 : 8);
            auto req =
                request(ep.user, testing::scratch_dir("threads"), c.format, {"INBOX", "Other"});
            auto run = run_backup(m, req, ep);
            ASSERT_EQ(run.status.status, "COMPLETED") << run.status.error_message;
            // 40 messages in INBOX and 5 in Other, 45 in all.
            EXPECT_EQ(run.status.total_saved, kSame + 5u);
            trees[i] = tree_of(run.root, c.same_bytes);
        }
        std::vector<std::string> names[2], differ;
        for (int i = 0; i < 2; ++i) {
            for (const auto& [name, bytes] : trees[i]) names[i].push_back(name);
        }
        // The maps are ordered by name, so both lists are sorted already and can be compared
        // directly.
        EXPECT_EQ(names[0], names[1]);
        for (const auto& [name, bytes] : trees[0]) {
            // The count comes first because indexing a map with an unknown name would insert it. A
            // file missing from one side is already reported by the comparison of names.
            if (trees[1].count(name) && trees[1][name] != bytes) differ.push_back(name);
        }
        EXPECT_TRUE(differ.empty()) << differ.size() << " files differ, first " << differ[0];
        // The last check needs one file per message with a name known beforehand and a readable
        // body, so it is made for EML alone.
        if (std::string(c.format) != "eml") continue;
        for (int i = 1; i <= kSame; ++i) {
            // The first message has no number, the second gets " (2)", and so on up to " (40)".
            std::string name = "INBOX/2024-03-01 100000 Same" +
                               (i == 1 ? std::string() : " (" + std::to_string(i) + ")") + ".eml";
            ASSERT_TRUE(trees[1].count(name)) << name;
            // The blank line before and the space after the number make the match exact: "message
            // 1 " is not found in the body of message 10.
            EXPECT_NE(trees[1][name].find("\r\n\r\nmessage " + std::to_string(i) + " "),
                      std::string::npos)
                << name << " does not hold message " << i;
        }
    }
    // The worker count belongs to the process and not to a manager, so the 8 of the last run would
    // otherwise stay in force for later tests.
    backup::WorkerPool::set_workers(0);
}

}  // namespace
}  // namespace parcelo
