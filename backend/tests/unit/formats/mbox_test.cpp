// The MBOX writer: what goes in front of each message, and real mail read back by Python's
// mailbox module and by s-nail, two readers nobody here wrote.
#include <gtest/gtest.h>

#include "formats_office_messages.hpp"
#include "formats/writer.hpp"

namespace ot = office_test;

namespace {

std::unique_ptr<parcelo::formats::Writer> make_mbox(parcelo::formats::Output& out,
                                                    const parcelo::formats::WriterOptions& o) {
    return parcelo::formats::make_writer("mbox", out, o);
}

// Every message of the run's one folder, as the MBOX file holds it.
std::string mbox_of(const std::filesystem::path& scratch,
                    const std::vector<std::string>& messages) {
    auto root = ot::write_messages(scratch, make_mbox, messages);
    return ot::slurp(root / "INBOX.mbox");
}

// write_messages() gives every message this INTERNALDATE (2020-01-06 11:00:00 UTC).
constexpr const char* kDate = " Mon Jan  6 11:00:00 2020\n";

// Servers keep the "From " line of a message that came from an mbox file, and some mail
// programs add header fields above it: quoted, it would end the header for readers.
TEST(MboxWriter, EnvelopeLinesOfTheHeaderGiveWayToOurs) {
    struct Case {
        const char* what;
        std::string message, want;
    };
    const Case cases[] = {
        {"the message's own envelope line goes",
         "From old@example.test  Thu Aug 22 12:46:39 2002\r\nReturn-Path: <a@example.test>\r\n"
         "Subject: s\r\n\r\nFrom the body\r\n",
         std::string("From a@example.test") + kDate +
             "Return-Path: <a@example.test>\nSubject: s\n\n>From the body\n\n"},
        {"and so do several",
         "From one@example.test Thu Aug 22 12:46:39 2002\nFrom two@example.test Thu Aug 22 "
         "12:46:40 2002\nFrom: b@example.test\n\nx\n",
         std::string("From b@example.test") + kDate + "From: b@example.test\n\nx\n\n"},
        {"one below fields a mail program added",
         "Replied: Thu, 29 Aug 2002 11:24:44 +0100\r\nFrom old@example.test  Thu Aug 29 11:03:53 "
         "2002\r\nReturn-Path: <a@example.test>\r\n\r\nx\r\n",
         std::string("From a@example.test") + kDate +
             "Replied: Thu, 29 Aug 2002 11:24:44 +0100\nReturn-Path: <a@example.test>\n\nx\n\n"},
        {"a message of nothing but an envelope line is empty",
         "From old@example.test Thu Aug 22 12:46:39 2002",
         std::string("From MAILER-DAEMON") + kDate + "\n"},
        {"a quoted one is the message's own text and stays quoted",
         ">From old@example.test Thu Aug 22 12:46:39 2002\r\nSubject: s\r\n\r\nx\r\n",
         std::string("From MAILER-DAEMON") + kDate +
             ">>From old@example.test Thu Aug 22 12:46:39 2002\nSubject: s\n\nx\n\n"},
        {"after a leading blank line it is body text", "\r\nFrom here on\r\n",
         std::string("From MAILER-DAEMON") + kDate + "\n>From here on\n\n"},
        {"8-bit senders give a plain ASCII envelope",
         "Return-Path: <j\xC3\xB6rg@example.test>\r\nFrom: \xF6@example.test\r\n\r\nx\r\n",
         std::string("From j__rg@example.test") + kDate +
             "Return-Path: <j\xC3\xB6rg@example.test>\nFrom: \xF6@example.test\n\nx\n\n"},
        {"and so do controls",
         "From: <a\x01\x7F"
         "b@example.test>\r\n\r\nx\r\n",
         std::string("From a__b@example.test") + kDate +
             "From: <a\x01\x7F"
             "b@example.test>\n\nx\n\n"},
    };
    for (const auto& c : cases) {
        ot::ScratchDir dir;
        EXPECT_EQ(mbox_of(dir.path(), {c.message}), c.want) << c.what;
    }
}

// Real mail nobody here wrote, each file as its package ships it, with CRLF as a server hands
// it out: the 2002 list mail still holds the "From " line it was delivered with; the Python
// and enmime sets are broken on purpose.
std::vector<std::string> corpus(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::filesystem::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            auto ext = e.path().extension();
            if (ext == ".eml" || ext == ".txt" || ext == ".raw") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::string crlf;
        for (char c : ot::slurp(f)) {
            if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
            crlf += c;
        }
        out.push_back(std::move(crlf));
    }
    return out;
}

// Compares, message by message, the header field names a reader finds in the MBOX file with
// those Python's email package finds in the original bytes. s-nail prints each message under a
// "[-- Message N -- ...]:" line, its envelope line first, and adds a Status field; one Print a
// message, since a Print of all stops at the first message it cannot show.
const char* kCompare = R"PY(
import sys, re, mailbox, email, subprocess
readers, path, originals = sys.argv[1].split(","), sys.argv[2], sys.argv[3:]
want = [email.message_from_bytes(open(p, "rb").read()).keys() for p in originals]
def report(reader, got, drop=()):
    w = [[n for n in names if n not in drop] for names in want]
    bad = [i for i in range(min(len(got), len(w))) if got[i] != w[i]]
    print("%s: %d of %d messages, %d with other headers" % (reader, len(got), len(w), len(bad)))
    for i in bad[:3]: print("  #%d %s: want %s got %s" % (i + 1, originals[i], w[i][:4], got[i][:4]))
report("python", [m.keys() for m in mailbox.mbox(path, create=False)])
if "s-nail" in readers:
    cmds = "".join("Print %d\n" % (k + 1) for k in range(len(originals))).encode()
    out = subprocess.run(["s-nail", "-#", "-R", "-S", "mbox-rfc4155", "-f", path], input=cmds,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    got = []
    for chunk in re.split(rb"^\[-- Message +\d+ -- [^\n]*--\]:\n", out, flags=re.M)[1:]:
        header = chunk.split(b"\n\n", 1)[0].split(b"\n")[1:]
        names = [l.split(b":", 1)[0].decode("ascii", "replace")
                 for l in header if re.match(rb"[!-9;-~]+:", l)]
        got.append([n for n in names if n != "Status"])
    report("s-nail", got, drop=("Status",))
)PY";

// s-nail reads the list mail only: the broken sets hold messages it cannot show even from their
// own files (no header at all, a header that starts with a continuation line, a multipart
// without its boundary), and a message with no header line after its envelope line is not a
// message of its own to s-nail.
TEST(MboxWriter, RealMailKeepsEveryHeaderInReaders) {
    const bool snail = ot::have("s-nail");
    struct Set {
        std::vector<std::filesystem::path> dirs;
        const char* readers;
        std::size_t at_least;
    };
    const Set sets[] = {
        {{"/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham"},
         "python,s-nail",
         2000},
        {{ot::python_mail(""), ot::enmime_mail("mail"), ot::enmime_mail("low-quality")},
         "python",
         100},
    };
    for (const auto& set : sets) {
        auto messages = corpus(set.dirs);
        if (messages.size() < set.at_least) GTEST_SKIP() << "test mail packages are missing";
        ot::ScratchDir dir;
        auto root = ot::write_messages(dir.path(), make_mbox, messages);
        ot::spit(dir.path() / "compare.py", kCompare);
        const std::string readers = snail ? set.readers : "python";
        std::string cmd = "/usr/bin/python3 " + ot::quote((dir.path() / "compare.py").string()) +
                          " " + readers + " " + ot::quote((root / "INBOX.mbox").string());
        std::filesystem::create_directory(dir.path() / "in");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            auto p = dir.path() / "in" / std::to_string(i);
            ot::spit(p, messages[i]);
            cmd += " " + ot::quote(p.string());
        }
        auto r = ot::run(cmd);
        EXPECT_EQ(r.rc, 0) << r.out;
        const std::string n = std::to_string(messages.size());
        for (std::string reader : {"python", "s-nail"}) {
            if (readers.find(reader) == std::string::npos) continue;
            EXPECT_NE(r.out.find(reader + ": " + n + " of " + n + " messages, 0 with"),
                      std::string::npos)
                << r.out;
        }
    }
    if (!snail) GTEST_SKIP() << "s-nail is not installed: read back by Python only";
}

}  // namespace
