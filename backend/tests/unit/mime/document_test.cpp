/*
 * Parses whole messages with parse_document and compares the resulting Document: addresses,
 * subject, dates, ids, the text and HTML bodies, and the attachments. Messages from installed
 * packages run through one parameterised test, which skips a file that is absent; messages written
 * out in the code pin down single rules. Broken input may give an error, but a document that does
 * come back must hold valid UTF-8. Another test sends the same bytes through a Spool, in memory
 * and in a file, and expects the same result as from a string. The last ones call to_utf8 and
 * unflow directly.
 */
#include "mime/document.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace parcelo::mime {
namespace {

// Real mail from Debian packages (libpython3.11-testsuite, golang-github-jhillyerd-enmime-dev,
// libmime-explode-perl); nobody here wrote it.
const std::string kPy = "/usr/lib/python3.11/test/test_email/data/";
const std::string kEnmime = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/";
const std::string kExplode = "/usr/share/doc/libmime-explode-perl/examples/testmsgs/";

// A file that cannot be opened gives an empty string, the same as an empty file, so the caller
// checks for existence first. Binary mode keeps line ends and 8-bit characters as they are.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Puts the attachment list on one line for comparison. Order counts, and an inline picture reads
// "favicon.png(inline)".
std::string names(const Document& d) {
    std::string out;
    for (const auto& a : d.attachments) {
        if (!out.empty()) out += "|";
        out += a.filename;
        if (a.is_inline) out += "(inline)";
    }
    return out;
}

// from, to, subject, message_id and attachments are compared in full, the first two in the form
// format_mailboxes() prints. text_has and html_has need only occur somewhere in their body.
struct CorpusCase {
    std::string path;
    std::string from, to, subject;
    std::int64_t date;  // 0: no usable Date header
    std::string message_id;
    std::string text_has, html_has;  // empty: that body must be empty
    std::string attachments;         // names joined with "|"
};

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, ReadsTheFields) {
    const CorpusCase& c = GetParam();
    if (!std::filesystem::exists(c.path)) GTEST_SKIP() << c.path << " is not installed";
    auto doc = parse_document(slurp(c.path));
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(format_mailboxes(doc->from), c.from);
    EXPECT_EQ(format_mailboxes(doc->to), c.to);
    EXPECT_EQ(doc->subject, c.subject);
    // A document without a date has an empty optional, which becomes the 0 used in the table.
    EXPECT_EQ(doc->date.value_or(0), c.date);
    EXPECT_EQ(doc->message_id, c.message_id);
    // An empty string is found in any text, so find() would prove nothing; an empty expectation
    // demands an empty body instead.
    if (c.text_has.empty()) {
        EXPECT_EQ(doc->text, "");
    } else {
        EXPECT_NE(doc->text.find(c.text_has), std::string::npos) << doc->text;
    }
    if (c.html_has.empty()) {
        EXPECT_EQ(doc->html, "");
    } else {
        EXPECT_NE(doc->html.find(c.html_has), std::string::npos) << doc->html;
    }
    EXPECT_EQ(names(*doc), c.attachments);
    // The length is passed along, so a NUL byte inside the text counts as invalid too, instead of
    // ending the check early.
    for (const auto& s : {doc->subject, doc->text, doc->html, names(*doc)}) {
        EXPECT_TRUE(g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr));
    }
}

// Dates are seconds since 1970 in UTC. An embedded message is expected under its subject with
// ".eml" added, or as message.eml in the digest's second part. Each case needs a file stem of its
// own, since the test names are made from it.
INSTANTIATE_TEST_SUITE_P(
    RealMail, CorpusTest,
    ::testing::Values(
        CorpusCase{kPy + "msg_01.txt", "John X. Doe <bbb@ddd.com>", "bbb@zzz.org",
                   "This is a test message", 988999544, "15090.61304.110929.45684@aaa.zzz.org",
                   "Do you like this message?", "", ""},
        // A digest: each part is a message of its own, named after its subject.
        CorpusCase{kPy + "msg_02.txt", "ppp-request@zzz.org", "ppp@zzz.org",
                   "Ppp digest, Vol 1 #2 - 5 msgs", 987812280, "", "Today's Topics:", "",
                   "[Ppp] testing #1.eml|message.eml|[Ppp] testing #3.eml|[Ppp] testing #4.eml|"
                   "[Ppp] testing #5.eml"},
        CorpusCase{kPy + "msg_07.txt", "Barry <barry@digicool.com>",
                   "Dingus Lovers <cravindogs@cravindogs.com>", "Here is your dingus fish",
                   987809702, "", "This is the dingus fish.", "", "dingusfish.gif"},
        // The boundary parameter of this bounce is cut off: the body is kept as text.
        CorpusCase{
            kPy + "msg_25.txt", "Mail Delivery Subsystem <MAILER-DAEMON@zinfandel.lacita.com>",
            "linuxuser-admin@www.linux.org.uk, postmaster@zinfandel.lacita.com",
            "Returned mail: Too many hops 19 (17 max): from <linuxuser-admin@www.linux.org.uk>"
            " via [199.164.235.226], to <scoffman@wellpartner.com>",
            986577786, "200104061723.JAB03225@zinfandel.lacita.com",
            "The original message was received", "", ""},
        // multipart/signed: the signed text is the body, the signature an attachment.
        CorpusCase{kPy + "msg_45.txt", "foo@bar.baz", "baz@bar.foo", "test", 0, "",
                   "This is the signed contents.", "", "signature.asc"},
        // RFC 2047 in display names and the subject.
        CorpusCase{kEnmime + "mail/qp-utf8-header.raw",
                   "James Hillyerd <jamehi03@jamehi03lx.noa.com>, "
                   "André Pirard <PIRARD@vm1.ulg.ac.be>",
                   "Mirosław Marczak <marczak@inbucket.com>", "MIME UTF8 Test ¢ More Text",
                   1350674569, "5081A889.3020108@jamehi03lx.noa.com", "Lorem ipsum", "<html>", ""},
        // An HTML body with its picture in multipart/related, referred to by cid:.
        CorpusCase{kEnmime + "mail/html-mime-inline.raw", "James Hillyerd <james@makita.skynet>",
                   "greg@nobody.com", "MIME test 1", 1350167587,
                   "4E2E5A48-1A2C-4450-8663-D41B451DA93E@makita.skynet", "Test of text section",
                   "cid:8B8481A2-25CA-4886-9B5A-8EB9115DD064@skynet", "favicon.png(inline)"},
        // An unknown charset on the HTML part must not lose the text.
        CorpusCase{kEnmime + "mail/html-mime-bad-unknown-charset-inline.raw",
                   "James Hillyerd <james@makita.skynet>", "greg@nobody.com", "MIME test 1",
                   1350167587, "4E2E5A48-1A2C-4450-8663-D41B451DA93E@makita.skynet",
                   "Test of text section", "<body", "favicon.png(inline)"},
        // A raw 8-bit (UTF-8) file name, no encoding at all.
        CorpusCase{kEnmime + "mail/mime-bad-8bit-filename.raw",
                   "Pavel Bazika <pavel.bazika@some.domain>", "test@dome.domain", "Malformed test",
                   1613971764, "", "Text part", "", "管理.doc"},
        // No charset parameter: the page's own <meta charset="windows-1250"> decides; its bytes
        // C2 80 are "Â€" there (as UTF-8 they would be an invisible control character).
        CorpusCase{kEnmime + "mail/non-mime-missing-charset.raw",
                   "James Hillyerd <james@hillyerd.com>", "greg@inbucket.com",
                   "test Sun, 14 Oct 2012 16:09:01 -0700", 1350256141, "", "",
                   "Unencoded Euro Sign: Â€", ""},
        // Labelled us-ascii, written in UTF-8.
        CorpusCase{kEnmime + "low-quality/incorrect-charset.raw",
                   "James Hillyerd <james@makita.skynet>", "greg@inbucket", "plain text",
                   1350625719, "07B7061D-2676-487E-942E-C341CE4D13DC@makita.skynet", "∮ E⋅da = Q",
                   "", ""},
        // An RFC 2047 koi8-r file name.
        CorpusCase{kExplode + "russian.msg", "", "", "Greetings", 0, "", "", "", "Список.doc"},
        // Nesting: inline pictures, text/richtext and an embedded message as attachments.
        CorpusCase{kExplode + "multi-nested3.msg", "Lord John Whorfin <whorfin@yoyodyne.com>",
                   "john-yaya@yoyodyne.com", "A complex nested multipart example", 0, "",
                   "Part 1 of the outer message.", "",
                   "3d-vise.gif|3d-eye.gif|part1.txt|"
                   "Part 5 of the outer message is itself an RFC822 message!.eml"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite. "mail/html-mime-inline.raw" becomes html_mime_inline; two files with the same
        // stem in different directories would clash.
        std::string n = std::filesystem::path(info.param.path).stem().string();
        for (auto& ch : n) {
            // isalnum() is undefined for negative values other than EOF, and a plain char may be
            // negative, hence the cast.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(Document, HeadersAndBodiesOfAHandWrittenMessage) {
    // The headers hold a quoted display name with a comma, an address group, encoded words and a
    // folded References. The body has a text part whose charset does not exist and an attachment
    // with a percent-encoded name.
    const std::string raw =
        "From: \"Doe, Jane\" <jane@example.com>\r\n"
        "Sender: Bot <bot@example.com>\r\n"
        "To: team: a@example.com, B <b@example.com>;, c@example.com\r\n"
        "Cc: =?iso-8859-7?B?xevr5+3p6t4=?= <gr@example.com>\r\n"
        "Bcc: hidden@example.com\r\n"
        "Reply-To: list@example.com\r\n"
        "Subject: =?utf-8?q?Caf=C3=A9?= =?utf-8?q?_menu?=\r\n"
        "Date: Tue, 1 Jun 2021 10:00:00 +0200\r\n"
        "Message-ID: <id1@example.com>\r\n"
        "In-Reply-To: <id0@example.com>\r\n"
        "References: <r1@example.com>\r\n <id0@example.com>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=XX\r\n"
        "\r\n"
        "--XX\r\n"
        "Content-Type: text/plain; charset=x-made-up; format=flowed; delsp=no\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Caf=E9 is =\r\nopen \r\ntoday.\r\n>> quoted \r\n>> line\r\n-- \r\nsig\r\n"
        "--XX\r\n"
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename*=utf-8''%E2%82%AC%20rates.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0=\r\n"
        "--XX--\r\n";
    // For the text part, quoted-printable has to be undone first: "is =\r\nopen " becomes "is open
    // ", and only then does its trailing blank join it to "today.". The line "-- " ends in a blank
    // as well but stays apart from "sig", being the signature separator.
    auto doc = parse_document(raw);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->from[0].name, "Doe, Jane");
    // The parsed name has no quotes. They come back on output because of the comma, which would
    // otherwise separate two addresses.
    EXPECT_EQ(format_mailboxes(doc->from), "\"Doe, Jane\" <jane@example.com>");
    EXPECT_EQ(format_mailboxes(doc->sender), "Bot <bot@example.com>");
    // The group "team: ...;" is flattened: its members join the list in order and its name is
    // dropped.
    EXPECT_EQ(format_mailboxes(doc->to), "a@example.com, B <b@example.com>, c@example.com");
    EXPECT_EQ(format_mailboxes(doc->cc), "Ελληνική <gr@example.com>");
    EXPECT_EQ(format_mailboxes(doc->bcc), "hidden@example.com");
    EXPECT_EQ(format_mailboxes(doc->reply_to), "list@example.com");
    // The blank between two adjacent encoded words is dropped, while the "_" inside the second
    // stands for a blank, so exactly one space remains.
    EXPECT_EQ(doc->subject, "Café menu");
    // 10:00 at +0200 is 08:00 UTC. The offset is kept beside it as 2 * 60 = 120 minutes, and
    // date_text keeps the header as it was written.
    EXPECT_EQ(doc->date, 1622534400);
    EXPECT_EQ(doc->date_offset_minutes, 120);
    EXPECT_EQ(doc->date_text, "Tue, 1 Jun 2021 10:00:00 +0200");
    EXPECT_EQ(doc->message_id, "id1@example.com");
    EXPECT_EQ(doc->in_reply_to, "id0@example.com");
    // The header is folded over two lines and still gives both ids, in order and without their
    // angle brackets.
    EXPECT_EQ(doc->references, (std::vector<std::string>{"r1@example.com", "id0@example.com"}));
    // The made-up charset falls back to windows-1252 (0xE9: é); flowed lines are joined.
    EXPECT_EQ(doc->text, "Café is open today.\n>> quoted line\n-- \nsig\n");
    ASSERT_EQ(doc->attachments.size(), 1u);
    const Part& pdf = doc->attachments[0];
    // filename* names its charset and carries percent-encoded bytes: %E2%82%AC is the euro sign
    // and %20 a blank.
    EXPECT_EQ(pdf.filename, "€ rates.pdf");
    EXPECT_EQ(pdf.content_type, "application/pdf");
    EXPECT_EQ(pdf.disposition, "attachment");
    // JVBERi0= decodes to these five bytes; size counts them, not the eight base64 characters.
    EXPECT_EQ(pdf.data, "%PDF-");
    EXPECT_EQ(pdf.size, 5u);
    EXPECT_FALSE(pdf.is_inline);

    // With attachment_data off the bytes are left out but still counted, so a caller must take the
    // length from size and not from data.
    auto light = parse_document(raw, ParseOptions{.attachment_data = false});
    ASSERT_TRUE(light);
    EXPECT_EQ(light->attachments[0].data, "");
    EXPECT_EQ(light->attachments[0].size, 5u);
}

TEST(Document, AlternativeTakesEachBodyOnce) {
    const std::string raw =
        "Subject: alt\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\nplain one\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\nplain two\r\n"
        "--B\r\nContent-Type: text/html; "
        "charset=iso-8859-5\r\n\r\n<p>\xbf\xe0\xd8\xd2\xd5\xe2</p>\r\n"
        "--B--\r\n";
    // The second text/plain part is neither appended to the first nor listed as an attachment;
    // text keeps the first one.
    auto doc = parse_document(raw);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text, "plain one");  // the CRLF before a boundary belongs to it
    // The part is labelled ISO-8859-5, where the byte BF is П; html holds the same letters in
    // UTF-8.
    EXPECT_EQ(doc->html, "<p>Привет</p>");
    EXPECT_TRUE(doc->attachments.empty());
}

TEST(Document, BrokenInputNeverCrashes) {
    // In turn: nothing, blank lines only, text without a header, an mbox envelope line with
    // invalid bytes in the subject, a multipart that ends right after its first boundary, and an
    // empty charset together with an unknown transfer encoding.
    for (std::string raw :
         {std::string(), std::string("\r\n\r\n"), std::string("no header"),
          std::string("From x Mon Jan 1 00:00:00 2001\nSubject: \xff\xfe\n\nbody"),
          std::string("Content-Type: multipart/mixed; boundary=Q\n\n--Q\n"),
          std::string("Content-Type: text/plain; charset=\"\"\n"
                      "Content-Transfer-Encoding: x-unknown\n\n\x80\x81\x8d")}) {
        auto doc = parse_document(raw);
        // Refusing the message is an accepted answer; only a returned document is examined.
        if (!doc) continue;
        for (const auto& s : {doc->subject, doc->text, doc->html}) {
            EXPECT_TRUE(g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) << s;
        }
    }
}

// The same bytes read from a string, from a spool's memory and from a spilled spool file give
// the same document: the parser reads each where it lies, the file in pieces.
TEST(Document, SpoolInMemoryOrInAFileReadsAlike) {
    std::string big =
        "Subject: big\r\nContent-Type: multipart/mixed; boundary=Z\r\n\r\n"
        "--Z\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--Z\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // Each line of 52 base64 characters decodes to 39 bytes, 00 to 26 in hex, so 2000 of them make
    // an attachment of 78000 bytes from about 108 kB of text.
    for (int i = 0; i < 2000; ++i)
        big += "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUm\r\n";
    // A message part after the long attachment shows whether the parser's position is still right
    // once that attachment is over.
    big += "--Z\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nhi\r\n--Z--\r\n";
    const struct {
        const char* what;
        std::string raw;
    } cases[] = {
        {"attachments over many reads", big},
        {"an mbox envelope line first", "From x Mon Jan 1 00:00:00 2001\nSubject: env\n\nbody\n"},
        {"only an envelope line", "From x Mon Jan 1 00:00:00 2001"},
        {"blank", "\r\n\r\n"},
        {"empty", ""},
    };
    // Turns a result into one string: the error message, or the subject, the bodies and the
    // attachments with their bytes. Errors are compared as well, so an input refused as a string
    // must be refused in the same words when it comes from a spool.
    auto summary = [](const common::Result<Document>& d) {
        if (!d) return "error: " + d.error().message;
        std::string s = d->subject + "|" + d->text + "|" + d->html;
        for (const auto& a : d->attachments) s += "|" + a.filename + "=" + a.data;
        return s;
    };
    for (const auto& c : cases) {
        const std::string want = summary(parse_document(std::string_view(c.raw)));
        // 8 << 20 is 8 MiB (8388608 bytes), more than the largest case needs, so the spool stays
        // in memory; 0 sends whatever is not empty to a file.
        for (std::size_t limit : {std::size_t{8} << 20, std::size_t{0}}) {
            Spool spool("/tmp", limit);
            // The spool is filled in a fixed order: begin() with the size, write(), end(). It is
            // parsed only after that.
            ASSERT_TRUE(spool.begin(c.raw.size()));
            ASSERT_TRUE(spool.write(c.raw.data(), c.raw.size()));
            ASSERT_TRUE(spool.end());
            // Makes sure that both kinds of storage were really used. An empty message has no byte
            // to spill, so it stays in memory even at limit 0.
            ASSERT_EQ(spool.in_memory(), limit > 0 || c.raw.empty()) << c.what;
            EXPECT_EQ(summary(parse_document(spool)), want) << c.what << ", limit " << limit;
        }
    }
    EXPECT_NE(summary(parse_document(std::string_view(big))).find("|a.bin=\x00\x01\x02"),
              std::string::npos);
}

// The charset is a claim that the bytes can disprove. In "caf\xe9" under utf-8, E9 would begin a
// three-byte sequence but nothing follows it, so windows-1252 is used and gives é. Under an
// unknown name, bytes that form valid UTF-8 are kept as they are.
TEST(Document, CharsetFallbacks) {
    struct Case {
        std::string bytes, charset, want;
    } cases[] = {
        {"caf\xc3\xa9", "utf-8", "café"},
        {"caf\xe9", "utf-8", "café"},                  // not UTF-8 after all: windows-1252
        {"\x93quoted\x94", "iso-8859-1", "“quoted”"},  // C1 controls are windows-1252 in mail
        {"\x81\x8d", "", "\xc2\x81\xc2\x8d"},          // bytes windows-1252 lacks: latin-1
        {"\xcf\xf0\xe8", "windows-1251", "При"},
        {"\xf0\xd2\xc9", "koi8-r", "При"},
        {"ok", "no-such-charset", "ok"},
        {"\xe4\xb8\xad", "no-such-charset", "中"},  // valid UTF-8 under a made-up name
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(c.bytes, c.charset), c.want) << c.charset;
}

// A line that ends in a blank runs on into the next one. The flag decides whether that blank
// survives the join, like DelSp in format=flowed: "a \r\nb" gives "a b" with false and "ab" with
// true.
TEST(Document, Unflow) {
    EXPECT_EQ(unflow("a \r\nb\r\n", false), "a b\n");
    EXPECT_EQ(unflow("a \r\nb\r\n", true), "ab\n");
    EXPECT_EQ(unflow(" From here\n", false), "From here\n");   // space-stuffed
    EXPECT_EQ(unflow("> a \n>> b\n", false), "> a \n>> b\n");  // depth change ends a paragraph
    // "-- " ends in a blank but is the signature separator, so "sig" stays on its own line. The
    // last line gains the newline it lacked.
    EXPECT_EQ(unflow("x\n\n-- \nsig", false), "x\n\n-- \nsig\n");
}

}  // namespace
}  // namespace parcelo::mime
