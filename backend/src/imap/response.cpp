/*
 * Turns the bytes of a server connection into Response objects, one per call of next(), and
 * converts INTERNALDATE strings to epoch seconds. Bytes move from the ByteSource through fill()
 * into one buffer, and the parsers take them from there by peek() and get() or, for literals, in
 * blocks. next() picks the response form from the first byte, then hands status text to
 * read_resp_text() and data to read_values_to_eol(), which recurses through read_value(). The
 * counters m_items and m_held cover one response and restart with the next.
 */
#include "imap/response.hpp"

#include <algorithm>
#include <common/ascii.hpp>
#include <cstring>

namespace parcelo::imap {
namespace {

using common::Error;
using common::Result;

// Grammar errors are built here so that they carry kProtocolError; a closed stream gets kIoError
// in fill(), which lets callers tell the two apart.
Error protocol(std::string what, std::string problem) {
    return common::make_error("IMAP response: " + what + ": " + problem, kProtocolError);
}

// Makes a byte printable for an error message: 'A' stays quoted, while a byte of value 7 becomes
// "byte 0x07".
std::string show(char c) {
    if (c == '\r') return "CR";
    if (c == '\n') return "LF";
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        static const char hex[] = "0123456789abcdef";
        auto u = static_cast<unsigned char>(c);
        return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
    }
    return std::string("'") + c + "'";
}

// Only `s` is folded to upper case, so `prefix` must already be upper case or nothing will match.
bool istarts_with(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (common::ascii_upper(s[i]) != prefix[i]) return false;
    }
    return true;
}

bool is_status_name(std::string_view n) {
    return n == "OK" || n == "NO" || n == "BAD" || n == "BYE" || n == "PREAUTH";
}

// ATOM-CHAR less the characters that end a token in a response.
bool is_atom_char(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
    // 0x20 test, but here they count as atom characters.
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '(' && c != ')' && c != '"' && c != '{';
}

// Also the upper bound of one read from the source and of one chunk written to a BodySink.
constexpr std::size_t kBufSize = 256 * 1024;

}  // namespace

bool Value::is_atom(std::string_view want) const {
    // With equal lengths the prefix test below becomes a full comparison; `want` must be upper
    // case.
    if (type != Type::Atom || str.size() != want.size()) return false;
    return istarts_with(str, want);
}

bool Response::is_status() const { return is_status_name(name); }

ResponseReader::ResponseReader(ByteSource& source, ReaderLimits limits)
    : m_source(source), m_limits(limits), m_buf(kBufSize) {}

Result<void> ResponseReader::fill() {
    // Everything buffered has been consumed, so the next read may use the whole buffer.
    if (m_pos == m_end) {
        m_pos = m_end = 0;
    } else if (m_end == m_buf.size()) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    auto n = m_source.read_some(m_buf.data() + m_end, m_buf.size() - m_end);
    if (!n) return n.error();
    // Zero bytes is an error even between two responses, so next() never returns an empty Response
    // for a closed connection.
    if (*n == 0) {
        return common::make_error("the server closed the connection", kIoError);
    }
    m_end += *n;
    return {};
}

// Consumes nothing and reads the source only when the buffer is empty, so peeking again at the
// same byte cannot fail or block.
Result<char> ResponseReader::peek() {
    if (m_pos == m_end) {
        if (auto r = fill(); !r) return r.error();
    }
    return m_buf[m_pos];
}

Result<char> ResponseReader::get() {
    auto c = peek();
    if (c) ++m_pos;
    return c;
}

// The byte is consumed even when it is the wrong one, so a caller cannot try another reading after
// a mismatch.
Result<void> ResponseReader::expect(char want, const char* what) {
    auto c = get();
    if (!c) return c.error();
    if (*c != want) return protocol(what, "expected " + show(want) + ", got " + show(*c));
    return {};
}

// The rest of the line up to CRLF (resp-text); a bare LF is taken as the end too.
Result<std::string> ResponseReader::read_line_rest() {
    std::string out;
    for (;;) {
        auto c = get();
        if (!c) return c.error();
        if (*c == '\n') break;
        if (*c == '\r') {
            if (auto r = expect('\n', "line end"); !r) return r.error();
            break;
        }
        // Tested before the append, so a line of exactly max_line bytes still passes.
        if (out.size() >= m_limits.max_line) return protocol("line", "longer than the limit");
        out += *c;
    }
    return out;
}

// atom, or the key of a FETCH item: "BODY[HEADER.FIELDS (A B)]<0>" holds spaces and
// parentheses inside its brackets.
Result<std::string> ResponseReader::read_atom(const char* what) {
    std::string out;
    int brackets = 0;
    for (;;) {
        auto c = peek();
        if (!c) return c.error();
        // Outside brackets the ending character stays unread for the caller, which decides whether
        // a space, ')' or line end is allowed there.
        if (brackets == 0 && !is_atom_char(*c)) break;
        // Without this check a missing ']' would make the atom swallow the following lines, since
        // inside brackets every other byte is accepted.
        if (*c == '\r' || *c == '\n') return protocol(what, "line ends inside [...]");
        if (*c == '[') ++brackets;
        // A ']' with no open bracket is kept as an ordinary character and must not push the count
        // below zero.
        if (*c == ']' && brackets > 0) --brackets;
        if (out.size() >= m_limits.max_line) return protocol(what, "atom longer than the limit");
        out += *c;
        ++m_pos;
    }
    if (out.empty()) {
        // The loop stopped on this byte without consuming it, so it is still buffered and the peek
        // succeeds.
        auto c = peek();
        return protocol(what, "expected a value, got " + show(*c));
    }
    return out;
}

// quoted = DQUOTE *QUOTED-CHAR DQUOTE, with \" and \\ as the only escapes.
Result<std::string> ResponseReader::read_quoted(const char* what) {
    if (auto r = expect('"', what); !r) return r.error();
    std::string out;
    for (;;) {
        auto c = get();
        if (!c) return c.error();
        if (*c == '"') return out;
        if (*c == '\r' || *c == '\n') return protocol(what, "line ends inside a quoted string");
        if (*c == '\\') {
            // The escaped character replaces `c` and falls through to the append, past the
            // closing-quote test, so \" adds a quote instead of ending the string.
            c = get();
            if (!c) return c.error();
            if (*c != '"' && *c != '\\') {
                return protocol(what, "bad escape " + show(*c) + " in a quoted string");
            }
        }
        if (out.size() >= m_limits.max_line) return protocol(what, "quoted string too long");
        out += *c;
    }
}

// literal = "{" number ["+"] "}" CRLF; literal8 has a "~" in front (already consumed).
Result<std::uint64_t> ResponseReader::read_literal_size(const char* what) {
    if (auto r = expect('{', what); !r) return r.error();
    std::uint64_t size = 0;
    int digits = 0;
    for (;;) {
        auto c = get();
        if (!c) return c.error();
        if (*c >= '0' && *c <= '9') {
            // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits; a
            // twentieth could overflow. Leading zeros count too.
            if (++digits > 19) return protocol(what, "literal size too large");
            size = size * 10 + static_cast<std::uint64_t>(*c - '0');
            continue;
        }
        if (*c == '+') c = get();
        if (!c) return c.error();
        // Accepts "{12}" and "{12+}"; the digit count rejects "{}" and "{+}".
        if (*c != '}' || digits == 0) return protocol(what, "bad literal size");
        break;
    }
    if (auto r = expect('\r', what); !r) return r.error();
    if (auto r = expect('\n', what); !r) return r.error();
    return size;
}

Result<std::string> ResponseReader::read_literal(std::uint64_t size, const char* what) {
    if (size > m_limits.max_literal) {
        return protocol(what, "literal of " + std::to_string(size) + " bytes is over the limit");
    }
    // Each literal is bounded, and so is their sum: many of them in one response must not
    // fill the memory either.
    if (m_held + size > m_limits.max_held) return protocol("response", "holds too much data");
    std::string out;
    // The size is only the server's claim, so memory is reserved after both limits have been
    // checked.
    out.reserve(size);
    while (out.size() < size) {
        if (m_pos == m_end) {
            if (auto r = fill(); !r) return r.error();
        }
        // Stops at the literal's last byte; what follows in the buffer is the rest of the
        // response.
        std::size_t n = std::min<std::size_t>(m_end - m_pos, size - out.size());
        out.append(m_buf.data() + m_pos, n);
        m_pos += n;
    }
    return out;
}

// Streams a body literal to the sink. A sink that fails does not stop the reading: the
// connection must stay in step, so the rest of the body is read and dropped.
Result<void> ResponseReader::stream_literal(std::uint64_t size, BodySink* sink, Response& r) {
    bool sink_ok = true;
    // Keeps the first failure only. Once sink_ok is false, neither write() nor end() is called
    // again.
    auto note = [&](const Result<void>& res) {
        if (!res && sink_ok) {
            sink_ok = false;
            r.body_error = res.error().message;
        }
    };
    // An empty body still gets begin(0) and end(), with no write() between them.
    note(sink->begin(size));
    std::uint64_t left = size;
    while (left > 0) {
        if (m_pos == m_end) {
            // A lost connection returns here without end(), so a sink may treat its body as
            // complete only after end() has been called.
            if (auto f = fill(); !f) return f.error();
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_end - m_pos, left));
        // The pointer leads into the read buffer, which the next fill() overwrites; a sink must
        // use or copy the bytes before it returns.
        if (sink_ok) note(sink->write(m_buf.data() + m_pos, n));
        m_pos += n;
        left -= n;
    }
    if (sink_ok) note(sink->end());
    return {};
}

Result<Value> ResponseReader::read_value(std::size_t depth, BodySink* sink, bool body_key) {
    // Lists and NILs count as values too, including those nested at any level.
    if (++m_items > m_limits.max_items) return protocol("response", "too many values");
    auto c = peek();
    if (!c) return c.error();
    Value v;
    if (*c == '(') {
        // Bounds the recursion: with a limit of 64, lists at depths 0 to 63 are read and one
        // inside them is refused.
        if (depth >= m_limits.max_depth) return protocol("list", "nested too deeply");
        ++m_pos;
        v.type = Value::Type::List;
        // In a FETCH item list (depth 0 here), every second value follows a key.
        bool fetch_items = m_current && m_current->name == "FETCH" && depth == 0;
        for (;;) {
            auto d = peek();
            if (!d) return d.error();
            if (*d == ')') {
                ++m_pos;
                return v;
            }
            // Exactly one space separates items. In "(A )" the space is taken and the ')' then
            // fails as a missing value.
            if (!v.list.empty()) {
                if (auto r = expect(' ', "list"); !r) {
                    return protocol("list", "expected ')' or a space, got " + show(*d));
                }
            }
            bool key = fetch_items && v.list.size() % 2 == 1 &&
                       (istarts_with(v.list.back().str, "BODY[") ||
                        istarts_with(v.list.back().str, "BINARY["));
            // For (UID 7 BODY[] {5}...) the list holds three values when the literal is reached,
            // the last being BODY[], so `key` is true. The greater depth keeps nested lists from
            // being taken for item lists.
            auto item = read_value(depth + 1, sink, key);
            if (!item) return item.error();
            v.list.push_back(std::move(*item));
        }
    }
    if (*c == '"') {
        auto s = read_quoted("quoted string");
        if (!s) return s.error();
        if ((m_held += s->size()) > m_limits.max_held)
            return protocol("response", "holds too much data");
        v.type = Value::Type::String;
        v.str = std::move(*s);
        return v;
    }
    if (*c == '{' || *c == '~') {
        // After "~" only a literal may follow, because read_literal_size() insists on '{'.
        if (*c == '~') ++m_pos;
        auto size = read_literal_size("literal");
        if (!size) return size.error();
        // Only a literal is streamed; a body sent as a quoted string or NIL is returned as a
        // normal value even when there is a sink.
        if (body_key && sink) {
            if (auto r = stream_literal(*size, sink, *m_current); !r) return r.error();
            v.type = Value::Type::Body;
            v.num = *size;
            return v;
        }
        auto s = read_literal(*size, "literal");
        if (!s) return s.error();
        // read_literal() checks the total against max_held but does not add to it, so the bytes
        // are counted here.
        m_held += s->size();
        v.type = Value::Type::String;
        v.str = std::move(*s);
        return v;
    }
    auto a = read_atom("value");
    if (!a) return a.error();
    if ((m_held += a->size()) > m_limits.max_held)
        return protocol("response", "holds too much data");
    // A quoted "NIL" has already returned as a String above, so only the bare word means no value.
    if (a->size() == 3 && istarts_with(*a, "NIL")) {
        v.type = Value::Type::Nil;
        return v;
    }
    // Longer digit runs could overflow `num`, so they stay Atoms with their text intact.
    bool digits = a->size() <= 19 &&
                  std::all_of(a->begin(), a->end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits) {
        v.type = Value::Type::Number;
        for (char ch : *a) v.num = v.num * 10 + static_cast<std::uint64_t>(ch - '0');
    } else {
        v.type = Value::Type::Atom;
    }
    // Numbers keep their digits as well: "007" gives num 7 and str "007".
    v.str = std::move(*a);
    return v;
}

Result<void> ResponseReader::read_values_to_eol(std::vector<Value>& out, BodySink* sink,
                                                const char* what) {
    for (;;) {
        auto c = peek();
        if (!c) return c.error();
        if (*c == '\r' || *c == '\n') {
            auto rest = read_line_rest();
            if (!rest) return rest.error();
            return {};
        }
        if (!out.empty()) {
            if (*c != ' ')
                return protocol(what, "expected a space or the line end, got " + show(*c));
            ++m_pos;
            // Some servers end "* SEARCH 1 2 " with a blank before CRLF.
            auto d = peek();
            if (!d) return d.error();
            // Back to the top of the loop, where the line end is consumed and reading finishes.
            if (*d == '\r' || *d == '\n') continue;
        }
        // Starts at depth 0, which is how read_value() recognises the FETCH item list; the body
        // flag is set only for values inside that list.
        auto v = read_value(0, sink, false);
        if (!v) return v.error();
        out.push_back(std::move(*v));
    }
}

// resp-text = ["[" resp-text-code "]" SP] text
Result<void> ResponseReader::read_resp_text(Response& r) {
    auto c = peek();
    if (!c) return c.error();
    // No text at all is valid and leaves code and text empty.
    if (*c == '\r' || *c == '\n') {
        auto rest = read_line_rest();
        return rest ? Result<void>{} : Result<void>{rest.error()};
    }
    if (*c == ' ') {
        ++m_pos;
        c = peek();
        if (!c) return c.error();
    }
    if (*c == '[') {
        ++m_pos;
        std::string code;
        for (;;) {
            auto d = get();
            if (!d) return d.error();
            if (*d == ']' || *d == ' ') {
                if (*d == ' ') {
                    // A ']' inside parentheses belongs to the arguments. "[PERMANENTFLAGS (A B)]"
                    // gives code PERMANENTFLAGS and code_args "(A B)".
                    int depth = 0;
                    for (;;) {
                        auto e = get();
                        if (!e) return e.error();
                        if (*e == '\r' || *e == '\n') {
                            return protocol("response code", "line ends before ']'");
                        }
                        if (*e == '(') ++depth;
                        if (*e == ')' && depth > 0) --depth;
                        if (*e == ']' && depth == 0) break;
                        if (r.code_args.size() >= m_limits.max_line) {
                            return protocol("response code", "too long");
                        }
                        r.code_args += *e;
                    }
                }
                break;
            }
            if (*d == '\r' || *d == '\n') return protocol("response code", "line ends before ']'");
            if (code.size() >= 256) return protocol("response code", "name too long");
            code += *d;
        }
        if (code.empty()) return protocol("response code", "empty");
        r.code = common::ascii_upper(code);
        auto d = peek();
        if (!d) return d.error();
        if (*d == ' ') ++m_pos;
    }
    auto rest = read_line_rest();
    if (!rest) return rest.error();
    r.text = std::move(*rest);
    return {};
}

// After an error the reader does not skip to the next line, so another call would begin in the
// middle of the failed response.
Result<Response> ResponseReader::next(BodySink* sink) {
    Response r;
    // Refers to this call's local, so it is meaningful only while next() runs. read_value() needs
    // it for the response name and for recording a sink's failure.
    m_current = &r;
    m_items = 0;
    m_held = 0;
    auto c = peek();
    if (!c) return c.error();
    if (*c == '+') {
        ++m_pos;
        r.kind = Response::Kind::Continuation;
        if (auto t = read_resp_text(r); !t) return t.error();
        return r;
    }
    if (*c == '*') {
        ++m_pos;
        if (auto e = expect(' ', "untagged response"); !e) return e.error();
        auto first = read_atom("untagged response");
        if (!first) return first.error();
        if (std::all_of(first->begin(), first->end(),
                        [](char ch) { return ch >= '0' && ch <= '9'; })) {
            // Ten digits are enough for 4294967295 and keep std::stoull in range; the next test
            // refuses 4294967296 and above.
            if (first->size() > 10) return protocol("message number", "too large");
            std::uint64_t n = std::stoull(*first);
            if (n > 0xFFFFFFFFull) return protocol("message number", "too large");
            r.number = static_cast<std::uint32_t>(n);
            if (auto e = expect(' ', "message data"); !e) return e.error();
            auto name = read_atom("message data");
            if (!name) return name.error();
            r.name = common::ascii_upper(*name);
        } else {
            r.name = common::ascii_upper(*first);
        }
        // Must come before the data branch, since free human text would not parse as a list of
        // values.
        if (r.is_status()) {
            if (auto t = read_resp_text(r); !t) return t.error();
            return r;
        }
        auto d = peek();
        if (!d) return d.error();
        // The space may be missing when nothing follows: "* SEARCH" with a bare line end gives
        // empty data.
        if (*d == ' ') {
            ++m_pos;
        } else if (*d != '\r' && *d != '\n') {
            return protocol(r.name + " response", "expected a space, got " + show(*d));
        }
        // r.name has to be set by now, or read_value() would not recognise a FETCH list and would
        // hold its bodies in memory.
        if (auto v = read_values_to_eol(r.data, sink, "untagged data"); !v) return v.error();
        if (r.name == "FETCH") {
            // These shape checks run after the values are read, so a sink may already have
            // received a whole body when one of them fails.
            if (!r.number) return protocol("FETCH response", "no message number");
            if (r.data.size() != 1 || r.data[0].type != Value::Type::List) {
                return protocol("FETCH response", "expected one parenthesised item list");
            }
            // An even count lets callers step through the list as key and value pairs.
            if (r.data[0].list.size() % 2 != 0) {
                return protocol("FETCH response", "an item without a value");
            }
        }
        return r;
    }
    auto tag = read_atom("tag");
    if (!tag) return tag.error();
    // A leading '+' was handled above as a continuation; this catches one further in, as in "A+1".
    if (tag->find('+') != std::string::npos) return protocol("tag", "holds '+'");
    r.kind = Response::Kind::Tagged;
    r.tag = std::move(*tag);
    if (auto e = expect(' ', "tagged response"); !e) return e.error();
    auto name = read_atom("tagged response");
    if (!name) return name.error();
    r.name = common::ascii_upper(*name);
    // BYE and PREAUTH are valid only in untagged responses, so is_status() would be too wide a
    // test here.
    if (r.name != "OK" && r.name != "NO" && r.name != "BAD") {
        return protocol("tagged response", "status is " + r.name + ", not OK, NO or BAD");
    }
    if (auto t = read_resp_text(r); !t) return t.error();
    return r;
}

std::optional<std::pair<std::int64_t, int>> parse_internal_date(std::string_view s) {
    // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (s.size() != 26 && s.size() != 25) return std::nullopt;
    if (s.size() == 25) {  // day without the leading blank some servers drop
        // `s` is pointed at this string and read after the block ends, so it must outlive the
        // block; the result holds no reference to it.
        static thread_local std::string padded;
        padded = " " + std::string(s);
        s = padded;
    }
    // Returns -1 for a non-digit, which the range checks below reject. One blank is allowed in the
    // first place, so " 6" reads as 6.
    auto num = [&](std::size_t at, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            char ch = s[i];
            if (ch == ' ' && i == at) continue;
            if (ch < '0' || ch > '9') return -1;
            v = v * 10 + (ch - '0');
        }
        return v;
    };
    int day = num(0, 2), year = num(7, 4), hh = num(12, 2), mm = num(15, 2), ss = num(18, 2);
    int zh = num(22, 2), zm = num(24, 2);
    // The fixed indexes up to 25 rely on the length having been brought to 26 above.
    if (s[2] != '-' || s[6] != '-' || s[11] != ' ' || s[14] != ':' || s[17] != ':' ||
        s[20] != ' ' || (s[21] != '+' && s[21] != '-')) {
        return std::nullopt;
    }
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (istarts_with(s.substr(3, 3), months[i])) month = i + 1;
    }
    // Second 60 admits a leap second. The lower bound on the year also keeps the divisions below
    // on positive numbers.
    if (day < 1 || day > 31 || month < 0 || year < 1900 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
        ss < 0 || ss > 60 || zh < 0 || zm < 0 || zm > 59) {
        return std::nullopt;
    }
    // Days from the civil date (H. Hinnant's algorithm), so no time-zone state is touched.
    int y = year - (month <= 2);
    // The year is counted from March, which puts the leap day last. For 06-Jan-2020: y 2019, era
    // 5, yoe 19, doy 311, doe 7250, and so 18267 days since 1970-01-01.
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    int offset = (zh * 60 + zm) * (s[21] == '-' ? -1 : 1);
    // Local time minus the offset gives UTC: "-0530" makes offset -330, so 19800 seconds are
    // added.
    std::int64_t t = days * 86400 + hh * 3600 + mm * 60 + ss - offset * 60;
    return std::make_pair(t, offset);
}

}  // namespace parcelo::imap
