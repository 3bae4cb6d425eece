/*
 * Checks how a message's header is read, how attachments are cut from it, and how its bytes are
 * held while it passes through. Test messages are written with plain line feeds, turned into CRLF
 * text and, for the stripping tests, loaded into a spool that strip_attachments reads. The spool
 * tests drive begin, write and the readers directly, once past the memory limit and once below it.
 * Spools work in /tmp.
 */
#include "mime/message.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace parcelo::mime {
namespace {

// Uses EXPECT because the fatal ASSERT macros need a function returning void; a failed write is
// recorded and the spool still goes back to the caller.
std::unique_ptr<Spool> spool_of(const std::string& bytes) {
    auto s = std::make_unique<Spool>("/tmp");
    EXPECT_TRUE(s->begin(bytes.size()).ok());
    EXPECT_TRUE(s->write(bytes.data(), bytes.size()).ok());
    return s;
}

// Puts a CR before each LF, so the input must hold bare LFs only: "a\r\n" would come out as
// "a\r\r\n".
std::string crlf(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(HeaderInfo, DecodesSubjectDateAndSender) {
    auto h = parse_header_info(
        crlf("Return-Path: <bounce@lists.example>\nFrom: \"A\" <a@example.test>\nSubject: "
             "=?iso-8859-1?q?"
             "Caf=E9?=\n =?utf-8?b?IOKYgw==?=\nDate: Sat, 13 Oct 2012 15:33:07 -0700\n"
             "Message-ID: <m1@example.test>\n\n"));
    // The fold between two adjacent encoded words is dropped; the space before the snowman comes
    // from inside the base64 word, which decodes to the bytes 20 E2 98 83.
    EXPECT_EQ(h.subject, "Caf\u00e9 \u2603");
    ASSERT_TRUE(h.date);
    // 15:33:07 at -0700 is 22:33:07 UTC on the same day.
    EXPECT_EQ(*h.date, 1350167587);
    // Return-Path wins over From when both are there; the next header has no Return-Path and falls
    // back to the From address, without its comment.
    EXPECT_EQ(h.sender, "bounce@lists.example");
    EXPECT_EQ(h.message_id, "<m1@example.test>");

    auto g = parse_header_info("From: plain@example.test (Plain)\r\nDate: yesterday\r\n\r\n");
    EXPECT_EQ(g.sender, "plain@example.test");
    EXPECT_FALSE(g.date);
    EXPECT_EQ(g.subject, "");
}

// The outer XX holds three parts: a YY group of HTML and the picture it cites by cid, a declared
// PDF attachment, and a text part with a name but no Content-Disposition. Both the picture and the
// notes have a name, so a name alone can't decide what goes.
const char* kMixed =
    "From: a@example.test\n"
    "Subject: with attachment\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\n"
    "\n"
    "preamble\n"
    "--XX\n"
    "Content-Type: multipart/related; boundary=\"YY\"\n"
    "\n"
    "--YY\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Hello <img src=\"cid:pic\"></p>\n"
    "--YY\n"
    "Content-Type: image/png; name=\"pic.png\"\n"
    "Content-ID: <pic>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--YY--\n"
    "--XX\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--XX\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "\n"
    "a named text part is an attachment too\n"
    "--XX--\n";

TEST(StripAttachments, RemovesAttachmentsAndKeepsTheText) {
    auto s = spool_of(crlf(kMixed));
    auto r = strip_attachments(*s);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Two layers: the outer result tells of failure, the inner optional is filled only when
    // something was removed.
    ASSERT_TRUE(r->has_value());
    const std::string& out = **r;
    EXPECT_EQ(out.find("report.pdf"), std::string::npos);
    EXPECT_EQ(out.find("notes.txt"), std::string::npos);
    EXPECT_NE(out.find("<p>Hello <img src=\"cid:pic\"></p>"), std::string::npos);
    EXPECT_NE(out.find("iVBORw0KGgo="), std::string::npos);  // inline picture of the text
    EXPECT_NE(out.find("Subject: with attachment\r\n"), std::string::npos);
    for (std::size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1)) {
        // Guards the look at out[i - 1] below.
        ASSERT_GT(i, 0u);
        ASSERT_EQ(out[i - 1], '\r') << "bare LF at " << i;
    }
}

TEST(StripAttachments, LeavesMessagesWithoutAttachmentsAlone) {
    auto plain = spool_of(crlf("Subject: hi\n\nbody\n"));
    auto r = strip_attachments(*plain);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());

    // Here the top level is itself the attachment: the body goes but the header stays.
    auto whole =
        spool_of(crlf("Subject: only a file\nContent-Type: application/zip\n"
                      "Content-Disposition: attachment; filename=a.zip\n\nUEsDBA==\n"));
    auto w = strip_attachments(*whole);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->has_value());
    EXPECT_EQ((*w)->find("UEsDBA=="), std::string::npos);
    EXPECT_NE((*w)->find("Subject: only a file"), std::string::npos);
}

TEST(Spool, SpillsLargeBodiesToAFile) {
    Spool s("/tmp", 10);
    ASSERT_TRUE(s.begin(30).ok());
    // 14 bytes of header and 16 of body make the 30 announced, over the limit of 10. The first
    // write ends after "Subject: x", so the header's end arrives only with the second.
    std::string body = "Subject: x\r\n\r\n0123456789abcdef";
    ASSERT_TRUE(s.write(body.data(), 10).ok());
    ASSERT_TRUE(s.write(body.data() + 10, body.size() - 10).ok());
    EXPECT_FALSE(s.in_memory());
    EXPECT_EQ(s.header(), "Subject: x\r\n\r\n");
    std::string back;
    ASSERT_TRUE(s.for_each_chunk([&](std::string_view c) -> common::Result<void> {
                     back += c;
                     return {};
                 }).ok());
    EXPECT_EQ(back, body);
    // The file outlives the release, so the test removes it itself.
    auto f = s.release_file();
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(std::filesystem::exists(*f));
    std::filesystem::remove(*f);
}

// Up to 256 free spools wait in a backup's pool: each must give back a large buffer when it is
// emptied, or the pool's memory grows to that of its 256 largest messages.
TEST(Spool, AnEmptiedSpoolKeepsNoLargeBuffer) {
    // Below, at and one past the bound, then 7 MiB.
    const std::size_t sizes[] = {100, Spool::kKeptBytes, Spool::kKeptBytes + 1, 7u << 20};
    for (std::size_t size : sizes) {
        Spool s("/tmp");
        ASSERT_TRUE(s.begin(size).ok());
        std::string body(size, 'x');
        ASSERT_TRUE(s.write(body.data(), body.size()).ok());
        // Without this a spool that had spilled to disk would pass the check below without testing
        // the buffer.
        ASSERT_TRUE(s.in_memory());
        s.clear();
        EXPECT_EQ(s.size(), 0u);
        EXPECT_LE(s.held_bytes(), Spool::kKeptBytes) << "after a body of " << size << " bytes";
    }
}

}  // namespace
}  // namespace parcelo::mime
