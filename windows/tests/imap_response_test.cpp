// The IMAP response parser built for Windows. The Linux suite's response_test.cpp also covers the
// client's quoting, which needs the TLS library this build lacks; these cases are the ones where
// Windows differs: a 32-bit long (numbers past 2^31 and 2^32) and bytes a text-mode layer would
// change (CR, LF, NUL, Ctrl-Z) inside literals and bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imap/response.hpp"

namespace parcelo::imap {
namespace {

class Buffer : public ByteSource {
public:
    explicit Buffer(std::string s) : m_s(std::move(s)) {}
    common::Result<std::size_t> read_some(char* buf, std::size_t cap) override {
        const std::size_t n = std::min(cap, m_s.size() - m_at);
        std::memcpy(buf, m_s.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_s;
    std::size_t m_at = 0;
};

class Collect : public BodySink {
public:
    std::string body;
    std::uint64_t announced = 0;
    common::Result<void> begin(std::uint64_t size) override {
        announced = size;
        return {};
    }
    common::Result<void> write(const char* d, std::size_t n) override {
        body.append(d, n);
        return {};
    }
    common::Result<void> end() override { return {}; }
};

TEST(ImapNumbersOnWindows, ValuesPastThirtyTwoBitsKeepTheirValue) {
    Buffer src(
        "* 4294967295 EXISTS\r\n"
        "* OK [UIDVALIDITY 4294967295] ids\r\n"
        "* 2147483648 FETCH (UID 4294967295 MODSEQ (9223372036854775807))\r\n");
    ResponseReader r(src);
    auto exists = r.next();
    ASSERT_TRUE(exists) << exists.error().message;
    EXPECT_EQ(exists->number, 4294967295u);
    auto ok = r.next();
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->code_args, "4294967295");
    auto fetch = r.next();
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(fetch->number, 2147483648u);
    const auto& items = fetch->data.at(0).list;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].num, 4294967295u);
    EXPECT_EQ(items[3].list.at(0).num, 9223372036854775807u);
}

TEST(ImapNumbersOnWindows, AMessageNumberPastThirtyTwoBitsIsAnError) {
    Buffer src("* 4294967296 EXISTS\r\n");
    ResponseReader r(src);
    auto bad = r.next();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, kProtocolError) << bad.error().message;
}

// Every byte of a literal arrives as sent, in memory and streamed to a body sink.
TEST(ImapLiteralsOnWindows, KeepCarriageReturnsLineFeedsNulAndCtrlZ) {
    const std::string bytes(
        "a\r\nb\nc\rd\x1a"
        "e\0f",
        12);
    Buffer src("* LIST () \"/\" {12}\r\n" + bytes + "\r\n" + "* 1 FETCH (BODY[] {12}\r\n" + bytes +
               ")\r\n");
    ResponseReader r(src);
    auto list = r.next();
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->data.at(2).str, bytes);
    Collect sink;
    auto fetch = r.next(&sink);
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(sink.announced, 12u);
    EXPECT_EQ(sink.body, bytes);
}

}  // namespace
}  // namespace parcelo::imap
