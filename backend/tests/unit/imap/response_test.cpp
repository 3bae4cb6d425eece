/*
 * Feeds server text to ResponseReader through an in-memory source that hands it over in pieces,
 * and checks the parsed responses, the bodies streamed to a sink, the messages on bad input and
 * the limits on nesting and size. Several tests call one reader repeatedly over one source, so a
 * response not consumed to its end would spoil the next. The later tests need no stream: they
 * cover dates, UID sets, quoting of arguments, and the building of a folder tree from a flat list.
 */
#include "imap/response.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "imap/client.hpp"
#include "imap/folder_tree.hpp"

namespace parcelo::imap {
namespace {

// Hands out its text a few bytes at a time, so every refill path is taken.
class Trickle : public ByteSource {
public:
    explicit Trickle(std::string s, std::size_t step = 3) : m_s(std::move(s)), m_step(step) {}
    // At the end of the text the last term is 0, so the call returns 0 bytes without an error, and
    // the reader has to notice the end from that. With the default step of 3, a CRLF or a "{5}"
    // marker can be split between reads.
    common::Result<std::size_t> read_some(char* buf, std::size_t cap) override {
        std::size_t n = std::min({cap, m_step, m_s.size() - m_at});
        std::memcpy(buf, m_s.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_s;
    std::size_t m_step, m_at = 0;
};

// Expects begin(), then write() as often as needed, then end() for each body. got holds the body
// in progress and is emptied by begin(), so bodies gains one complete string at each end().
class StringSink : public BodySink {
public:
    std::string got;
    std::vector<std::string> bodies;
    std::uint64_t announced = 0;
    bool fail = false;
    common::Result<void> begin(std::uint64_t size) override {
        announced = size;
        got.clear();
        return {};
    }
    common::Result<void> write(const char* d, std::size_t n) override {
        if (fail) return common::make_error("disk full");
        got.append(d, n);
        return {};
    }
    common::Result<void> end() override {
        bodies.push_back(got);
        return {};
    }
};

TEST(ResponseReader, ReadsStatusDataAndContinuationResponses) {
    Trickle src(
        "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"
        "* LIST (\\HasNoChildren \\All) \"/\" \"[Gmail]/All Mail\"\r\n"
        "* LIST (\\Noselect) NIL {5}\r\nab\"cd\r\n"
        "* 12 EXISTS\r\n"
        "* SEARCH 3 5 \r\n"
        "+ go on\r\n"
        "+\r\n"
        "P1 NO [UNAVAILABLE] try later\r\n"
        "P2 OK done\r\n");
    ResponseReader r(src);
    auto greet = r.next();
    ASSERT_TRUE(greet.ok()) << greet.error().message;
    EXPECT_EQ(greet->name, "OK");
    EXPECT_EQ(greet->code, "CAPABILITY");
    EXPECT_EQ(greet->code_args, "IMAP4rev1 LITERAL+");
    EXPECT_EQ(greet->text, "ready");

    auto list = r.next();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->data.size(), 3u);
    // data holds the flag list, the delimiter and the name; the flags are a nested list of their
    // own.
    EXPECT_EQ(list->data[0].list[1].str, "\\All");
    EXPECT_EQ(list->data[1].str, "/");
    EXPECT_EQ(list->data[2].str, "[Gmail]/All Mail");

    // {5} announces a literal: the next five bytes, ab"cd, are taken as they are, including the
    // quote that would otherwise open a string.
    auto lit = r.next();
    ASSERT_TRUE(lit.ok()) << lit.error().message;
    // An unquoted NIL is a type of its own, not a string of three letters.
    EXPECT_EQ(lit->data[1].type, Value::Type::Nil);
    EXPECT_EQ(lit->data[2].str, "ab\"cd");

    auto exists = r.next();
    ASSERT_TRUE(exists.ok());
    // The number stands before the keyword on the wire and gets its own field.
    EXPECT_EQ(*exists->number, 12u);
    EXPECT_EQ(exists->name, "EXISTS");

    auto search = r.next();  // a trailing blank, as some servers send it
    ASSERT_TRUE(search.ok()) << search.error().message;
    ASSERT_EQ(search->data.size(), 2u);
    EXPECT_EQ(search->data[1].num, 5u);

    // Both forms count as a continuation: "+ go on" with text, and the bare "+".
    for (int i = 0; i < 2; ++i) {
        auto cont = r.next();
        ASSERT_TRUE(cont.ok()) << cont.error().message;
        EXPECT_EQ(cont->kind, Response::Kind::Continuation);
    }
    auto no = r.next();
    ASSERT_TRUE(no.ok());
    EXPECT_EQ(no->tag, "P1");
    EXPECT_EQ(no->name, "NO");
    EXPECT_EQ(no->code, "UNAVAILABLE");
    auto ok = r.next();
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->tag, "P2");
    // The source is used up: the reader reports an I/O error rather than an empty response.
    auto end = r.next();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().code, kIoError);
}

TEST(ResponseReader, StreamsFetchBodiesToTheSink) {
    // These 29 bytes imitate protocol text with parentheses, a literal marker, a quoted string and
    // line ends. Only the announced size may decide where the body stops.
    std::string body = "Subject: hi\r\n\r\n) ( {3}\r\n\"x\"\r\n";
    Trickle src(
        "* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
        " INTERNALDATE \"06-Jan-2020 12:00:00 +0100\" BODY[HEADER.FIELDS (A B)] {2}\r\nhi)\r\n"
        "* 2 FETCH (FLAGS (\\Seen))\r\n");
    ResponseReader r(src);
    StringSink sink;
    auto f = r.next(&sink);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(sink.bodies, (std::vector<std::string>{body, "hi"}));
    // Names and values alternate: UID, 7, BODY[], body, INTERNALDATE, date, BODY[HEADER.FIELDS (A
    // B)], body. The content of the bodies went to the sink; item 3 records the type and the size.
    const auto& items = f->data[0].list;
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[3].type, Value::Type::Body);
    EXPECT_EQ(items[3].num, body.size());
    EXPECT_EQ(items[5].str, "06-Jan-2020 12:00:00 +0100");
    // Blanks and parentheses inside the brackets belong to the item's name.
    EXPECT_EQ(items[6].str, "BODY[HEADER.FIELDS (A B)]");
    EXPECT_EQ(items[7].type, Value::Type::Body);  // also a section of the body
    auto flags = r.next(&sink);
    ASSERT_TRUE(flags.ok());
    EXPECT_EQ(flags->data[0].list[1].list[0].str, "\\Seen");
}

TEST(ResponseReader, AFailingSinkKeepsTheStreamInStep) {
    Trickle src("* 1 FETCH (UID 1 BODY[] {4}\r\nabcd)\r\nP1 OK done\r\n");
    ResponseReader r(src);
    StringSink sink;
    sink.fail = true;
    auto f = r.next(&sink);
    // The sink's failure lands in body_error while next() itself succeeds. The four body bytes
    // have to be read off even so, or "abcd)" would be taken for the start of the next response.
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->body_error, "disk full");
    auto ok = r.next();
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->tag, "P1");
}

TEST(ResponseReader, NamesWhatIsWrong) {
    struct Case {
        const char* input;
        const char* says;
    };
    // says is a part of the expected message. The numbers fail in different ways: the long row of
    // nines passes what 64 bits hold, 20000000 can be read but is over the reader's default limit,
    // and 99999999999 does not fit a 32-bit message number.
    const Case cases[] = {
        {"* LIST (\\A \\B \"/\" x\r\n", "list"},
        {"* 1 FETCH (UID 1 BODY[] {5}\r\nab", "closed"},
        {"* 1 FETCH (UID)\r\n", "FETCH response: an item without a value"},
        {"* 1 FETCH UID 1\r\n", "FETCH response: expected one parenthesised item list"},
        {"* OK [ALERT oops\r\n", "response code"},
        {"* LIST () \"/\" \"a\\qb\"\r\n", "bad escape"},
        {"* LIST () \"/\" \"ab\r\n", "line ends inside a quoted string"},
        {"* SEARCH {x}\r\n", "bad literal size"},
        {"* SEARCH {99999999999999999999}\r\n", "literal size too large"},
        {"* SEARCH {20000000}\r\n", "over the limit"},
        {"A+1 OK x\r\n", "tag"},
        {"A1 MAYBE x\r\n", "not OK, NO or BAD"},
        {"*SEARCH\r\n", "untagged response"},
        {"* 99999999999 EXISTS\r\n", "message number"},
    };
    for (const auto& c : cases) {
        Trickle src(c.input);
        ResponseReader r(src);
        auto res = r.next();
        ASSERT_FALSE(res.ok()) << c.input;
        EXPECT_NE(res.error().message.find(c.says), std::string::npos)
            << c.input << " -> " << res.error().message;
    }
}

TEST(ResponseReader, LimitsNesting) {
    // The 100 levels are closed properly, so depth alone is the reason for the error.
    std::string deep = "* X " + std::string(100, '(') + std::string(100, ')') + "\r\n";
    Trickle src(deep, 64);
    ResponseReader r(src);
    auto res = r.next();
    ASSERT_FALSE(res.ok());
    EXPECT_NE(res.error().message.find("nested too deeply"), std::string::npos);
}

// Each literal, quoted string and atom stays under its own limit; together they pass the
// response's budget, and the reader stops instead of holding them all.
TEST(ResponseReader, LimitsWhatOneResponseHolds) {
    ReaderLimits limits;
    // 16 pieces hold 16 * 60 = 960 bytes, under the 1000 of max_held; 18 hold 1080. Each piece of
    // 60 is below the 64 set here, so the limit on a single literal does not answer first.
    limits.max_literal = 64;
    limits.max_held = 1000;
    std::string lit = "{60}\r\n" + std::string(60, 'x');
    std::string quoted = "\"" + std::string(60, 'q') + "\"";
    std::string atom = std::string(60, 'a');
    for (const std::string* piece : {&lit, &quoted, &atom}) {
        std::string within = "* X";
        for (int i = 0; i < 16; ++i) within += " " + *piece;
        std::string beyond = within;
        for (int i = 0; i < 2; ++i) beyond += " " + *piece;
        Trickle src(within + "\r\n" + beyond + "\r\n", 4096);
        ResponseReader r(src, limits);
        auto ok = r.next();
        ASSERT_TRUE(ok.ok()) << ok.error().message;
        EXPECT_EQ(ok->data.size(), 16u);
        auto res = r.next();
        ASSERT_FALSE(res.ok()) << *piece;
        EXPECT_NE(res.error().message.find("holds too much data"), std::string::npos)
            << res.error().message;
    }
}

TEST(InternalDate, ParsesZonesAndRejectsNonsense) {
    // Three spellings of one instant: 12:00 UTC is 13:30 at +0130 and 07:00 at -0500. second is
    // the zone in minutes, 60 + 30 = 90. The day may be padded with a zero, padded with a blank,
    // or a single digit.
    auto a = parse_internal_date("06-Jan-2020 12:00:00 +0000");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, 1578312000);
    auto b = parse_internal_date(" 6-Jan-2020 13:30:00 +0130");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->first, 1578312000);
    EXPECT_EQ(b->second, 90);
    auto c = parse_internal_date("6-Jan-2020 07:00:00 -0500");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, 1578312000);
    // An unknown month, a day and an hour out of range, a zone without its sign, and no text at
    // all.
    for (const char* bad : {"06-Foo-2020 12:00:00 +0000", "32-Jan-2020 12:00:00 +0000",
                            "06-Jan-2020 25:00:00 +0000", "06-Jan-2020 12:00:00 0000", ""}) {
        EXPECT_FALSE(parse_internal_date(bad)) << bad;
    }
}

TEST(ClientText, UidSetsAndArguments) {
    std::vector<std::uint32_t> uids = {1, 2, 3, 5, 7, 8, 10};
    // Runs of consecutive UIDs shrink to first:last: 1, 2, 3 becomes 1:3 and 7, 8 becomes 7:8,
    // while 5 and 10 stay single. The input is ascending.
    EXPECT_EQ(uid_set(uids.data(), uids.size()), "1:3,5,7:8,10");
    EXPECT_EQ(uid_set(uids.data(), 1), "1");
    EXPECT_EQ(Client::quote("p a\"s\\s w'd"), "\"p a\\\"s\\\\s w'd\"");
    // Quotes and backslashes can be escaped within a quoted string; 8-bit characters and line
    // breaks call for a literal.
    EXPECT_FALSE(Client::needs_literal("p a\"s\\s w'd"));
    EXPECT_TRUE(Client::needs_literal("p\xc3\xa4ss"));
    EXPECT_TRUE(Client::needs_literal("line\r\nbreak"));
}

TEST(FolderTree, NestsByDelimiterAndAddsMissingParents) {
    auto entry = [](std::string name, char delim, std::vector<std::string> flags = {}) {
        ListEntry e;
        // These plain ASCII names read the same in modified UTF-7, so one string serves both
        // fields.
        e.name = e.wire_name = std::move(name);
        e.delimiter = delim;
        e.flags = std::move(flags);
        return e;
    };
    std::vector<ListEntry> entries = {
        entry("Work.2023", '.'),
        entry("work", '.'),
        entry("INBOX", '.'),
        entry("Work", '.'),
        entry("a.b.c", '.', {"\\HasNoChildren"}),
        entry("Trash", '.', {"\\Trash"}),
        entry("Gone", '.', {"\\NonExistent"}),
    };
    // INBOX goes first, the rest by name without regard to case. Work.2023 arrives before "work",
    // yet "Work" is expected after it: a folder's place among equals follows its own entry, not
    // that of a child that implied it.
    auto tree = build_folder_tree(entries);
    std::vector<std::string> top;
    for (const auto& n : tree) top.push_back(n.full_name);
    // Names that differ only in case keep the server's order.
    EXPECT_EQ(top, (std::vector<std::string>{"INBOX", "a", "Gone", "Trash", "work", "Work"}));
    EXPECT_FALSE(tree[1].selectable);  // "a" is only implied by "a.b.c"
    EXPECT_EQ(tree[1].children[0].full_name, "a.b");
    EXPECT_EQ(tree[1].children[0].children[0].name, "c");
    EXPECT_TRUE(tree[1].children[0].children[0].selectable);
    EXPECT_FALSE(tree[2].selectable);
    EXPECT_EQ(tree[3].special_use, "\\Trash");
    EXPECT_TRUE(tree[4].children.empty());
    // Parents are matched with regard to case: 2023 belongs to "Work", not to "work".
    ASSERT_EQ(tree[5].children.size(), 1u);
    EXPECT_EQ(tree[5].children[0].name, "2023");
}

}  // namespace
}  // namespace parcelo::imap
