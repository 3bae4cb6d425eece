// IMAP server responses (RFC 3501 section 7 and 9), read incrementally from a byte source.
//
// The reader is strict: anything that does not follow the grammar is an error whose message
// names the part that is wrong. Message bodies (a literal that follows a BODY[...] key in a
// FETCH response) are not held in memory: they are handed to a BodySink in chunks as they
// arrive. Every other literal is read into memory up to a limit.
#pragma once

#include <common/result.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::imap {

// Error codes of the IMAP side, carried in common::Error::code.
enum ErrorCode : int {
    kIoError = 1,        // connection lost, reset or closed: worth a reconnect
    kProtocolError = 2,  // the server sent something the grammar does not allow
    kTimeout = 3,
    kCancelled = 4,
    kServerRefused = 5,  // tagged NO/BAD
    kBye = 6,            // the server ended the session (* BYE)
    kThrottled = 7,      // the server asked us to slow down
    kAuthFailed = 8,
    kTlsError = 9,
    kResolveError = 10,
    kConnectError = 11,
    kNotTls = 12,  // the peer does not speak TLS on this port (a plain IMAP greeting)
};

// Where the reader gets its bytes from: a connection, or a buffer in tests and the fuzzer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most `cap` bytes into `buf`; 0 bytes means the peer closed the stream.
    virtual common::Result<std::size_t> read_some(char* buf, std::size_t cap) = 0;
};

// Receives one message body as it streams in. begin() is told the size the server announced.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual common::Result<void> begin(std::uint64_t size) = 0;
    virtual common::Result<void> write(const char* data, std::size_t n) = 0;
    virtual common::Result<void> end() = 0;
};

struct Value {
    enum class Type { Atom, Number, String, Nil, List, Body };
    Type type = Type::Nil;
    std::string str;          // Atom, Number (its digits), String
    std::uint64_t num = 0;    // Number; Body: the size streamed to the sink
    std::vector<Value> list;  // List

    bool is_atom(std::string_view upper) const;  // case-insensitive
    bool is_string_like() const {
        return type == Type::Atom || type == Type::String || type == Type::Number;
    }
};

struct Response {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;                      // Tagged only
    std::optional<std::uint32_t> number;  // "* 12 FETCH ...", "* 3 EXISTS"
    std::string name;                     // upper case: OK, NO, BAD, BYE, PREAUTH, LIST, FETCH...
    // Status responses (OK/NO/BAD/BYE/PREAUTH) and continuations: the optional response code
    // in brackets and the human-readable text.
    std::string code;       // upper case, e.g. "CAPABILITY", "UIDVALIDITY", "ALERT"
    std::string code_args;  // the rest inside the brackets, as sent
    std::string text;
    // Data responses: everything after the name (for FETCH: one List).
    std::vector<Value> data;
    // A body whose sink failed: the bytes were read and dropped; this says why.
    std::string body_error;

    bool is_status() const;
};

struct ReaderLimits {
    std::size_t max_line = 1 << 20;       // bytes of one line outside literals
    std::size_t max_literal = 16u << 20;  // an in-memory literal
    std::size_t max_depth = 64;           // nested parentheses
    std::size_t max_items = 1u << 20;     // values in one response
    std::size_t max_held = 64u << 20;     // text bytes one response may hold in memory
};

class ResponseReader {
public:
    explicit ResponseReader(ByteSource& source, ReaderLimits limits = {});

    // Reads one whole response. Bodies in FETCH responses go to `sink` when it is given;
    // without a sink they are read into memory like any literal.
    common::Result<Response> next(BodySink* sink = nullptr);

    // Bytes buffered but not yet parsed (after STARTTLS this must be empty).
    std::size_t buffered() const { return m_end - m_pos; }

private:
    struct Failure;
    common::Result<char> peek();
    common::Result<char> get();
    common::Result<void> expect(char c, const char* what);
    common::Result<void> fill();
    common::Result<std::string> read_line_rest();
    common::Result<std::string> read_atom(const char* what);
    common::Result<Value> read_value(std::size_t depth, BodySink* sink, bool body_key);
    common::Result<void> read_values_to_eol(std::vector<Value>& out, BodySink* sink,
                                            const char* what);
    common::Result<std::string> read_quoted(const char* what);
    common::Result<std::uint64_t> read_literal_size(const char* what);
    common::Result<std::string> read_literal(std::uint64_t size, const char* what);
    common::Result<void> stream_literal(std::uint64_t size, BodySink* sink, Response& r);
    common::Result<void> read_resp_text(Response& r);

    ByteSource& m_source;
    ReaderLimits m_limits;
    std::vector<char> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_items = 0;
    std::size_t m_held = 0;  // bytes of strings and atoms in the current response
    Response* m_current = nullptr;
};

// Parses an INTERNALDATE ("06-Jan-2020 12:00:00 +0000") into seconds since the epoch (UTC)
// and the zone offset in minutes.
std::optional<std::pair<std::int64_t, int>> parse_internal_date(std::string_view s);

}  // namespace parcelo::imap
