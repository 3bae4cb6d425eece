// Runs messages through a per-message office writer into a scratch backup folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats/writer_options.hpp"
#include "formats_office_support.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"

namespace office_test {

using MakeWriter = std::function<std::unique_ptr<parcelo::formats::Writer>(
    parcelo::formats::Output&, const parcelo::formats::WriterOptions&)>;

// A message with a non-ASCII subject and names, text and HTML bodies, a binary attachment, an
// inline picture and a nested message.
inline std::string fixture_message() {
    // The outer multipart holds the alternative bodies, then the binary attachment, then the
    // nested message. C3 A9 is é in UTF-8; the space after it also ends the hex escape, which
    // would otherwise swallow any hex digits that follow. Tests that look for the attachment
    // compare with fixture_attachment(), so its base64 text and those bytes have to change
    // together.
    return "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.com>\r\n"
           "To: Ann Example <ann@example.com>, bob@example.org\r\n"
           "Cc: Carol <carol@example.net>\r\n"
           "Subject: =?UTF-8?B?UmU6IEdyw7zDn2Ug4oCTIOaXpeacrOiqng==?=\r\n"
           "Date: Mon, 06 Jan 2020 12:00:00 +0100\r\n"
           "Message-ID: <fixture-1@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"OUTER\"\r\n"
           "\r\n"
           "--OUTER\r\n"
           "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n"
           "\r\n"
           "--ALT\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "First paragraph of the body.\r\n"
           "\r\n"
           "Second line: caf\xC3\xA9 & <tags>.\r\n"
           "--ALT\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "\r\n"
           "<html><head><style>p{color:red}</style></head><body>"
           "<p>First paragraph of the body.</p><p>Second line: caf\xC3\xA9 &amp; &lt;tags&gt;.</p>"
           "<ul><li>Apples</li><li>Pears</li></ul></body></html>\r\n"
           "--ALT--\r\n"
           "--OUTER\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "AAECAwQF/v8QIDBAUGBwgJCgsMDQ4PA=\r\n"
           "--OUTER\r\n"
           "Content-Type: message/rfc822\r\n"
           "Content-Disposition: attachment\r\n"
           "\r\n"
           "From: inner@example.com\r\n"
           "Subject: Inner note\r\n"
           "\r\n"
           "Inner body.\r\n"
           "--OUTER--\r\n";
}

// The attachment "data.bin" of fixture_message(), decoded.
inline std::string fixture_attachment() {
    // The length is given because the first byte is NUL; without it the string would be built as a
    // C string and come out empty. The literals hold 18 and 5 bytes, which makes 23.
    return std::string(
        "\x00\x01\x02\x03\x04\x05\xfe\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0"
        "\xb0\xc0\xd0\xe0\xf0",
        23);
}

// Hands `messages` to a fresh writer (one folder "INBOX"), syncs, and returns the backup
// folder. Failures of single messages are collected in `errors`.
inline std::filesystem::path write_messages(const std::filesystem::path& dest,
                                            const MakeWriter& make,
                                            const std::vector<std::string>& messages,
                                            std::vector<std::string>* errors = nullptr) {
    using namespace parcelo;
    auto out = formats::Output::create(dest, "user@example.com", std::chrono::system_clock::now());
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    // EXPECT only records the failure and continues, so this return keeps the code below from
    // using an Output that does not exist. The caller gets an empty path.
    if (!out) return {};
    formats::WriterOptions opts;
    opts.account = "user@example.com";
    // Declared after out, so the writer is destroyed before the Output it was given by reference.
    auto w = make(*out, opts);
    EXPECT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}));
    std::uint32_t uid = 0;
    for (const auto& m : messages) {
        mime::Spool spool(out->root());
        EXPECT_TRUE(spool.begin(m.size()));
        EXPECT_TRUE(spool.write(m.data(), m.size()));
        EXPECT_TRUE(spool.end());
        formats::MessageInfo info;
        // The first message gets UID 1, and a message that fails still uses up its number.
        info.uid = ++uid;
        // The same moment as the Date header of fixture_message(), 12:00 at +0100, though it is
        // given to all messages alike.
        info.internal_date = 1578308400;  // 2020-01-06 11:00:00 UTC
        info.header = mime::parse_header_info(spool.header());
        auto r = w->add_message(info, spool);
        if (!r && errors) errors->push_back(r.error().message);
        // With an error list a failed message is only collected, and the caller judges it. Without
        // one it fails the test here. Either way the loop goes on to the next message.
        EXPECT_TRUE(r || errors) << (r ? "" : r.error().message);
    }
    EXPECT_TRUE(w->end_folder());
    EXPECT_TRUE(w->finish());
    EXPECT_TRUE(w->sync());
    // The path is returned by value, so it stays valid after out and the writer are gone; the
    // caller's scratch folder decides how long the files live.
    return out->root();
}

}  // namespace office_test
