// One message as the document writers (HTML, MHT, CSV, PDF, PST...) see it: decoded headers, the
// text and HTML bodies in UTF-8, and the attachments and inline parts with their decoded bytes.
//
// Ownership: a Document is a plain value. Everything in it is a copy owned by the Document; no
// GMime object escapes parse_document(), so a Document may outlive the message bytes, be moved
// to another thread, or be kept after the Spool it came from is reused.
//
// Strict where it matters, lenient for real mail: a message GMime cannot read at all is an
// error; anything else (unknown charsets, raw 8-bit headers, bad dates, missing content types,
// broken encodings) gives the best text it can, never invalid UTF-8 and never a crash.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/spool.hpp"

namespace parcelo::mime {

// One mailbox of an address header. Group syntax ("team: a@x, b@y;") is flattened into its
// members. Either field may be empty (a bare name with no address survives as a name).
struct Mailbox {
    std::string name;     // display name, decoded to UTF-8
    std::string address;  // "user@example.com", as written
};

// An attachment or an inline part (a picture the HTML body shows through "cid:").
struct Part {
    // Decoded (RFC 2231 and RFC 2047) to UTF-8. When the message names none, a name is made up
    // from the content type ("part3.png"); a nested message is named after its subject
    // ("<subject>.eml", "message.eml" without one). Not yet safe as a file name: use
    // formats::safe_component.
    std::string filename;
    std::string content_type;  // lower case, "type/subtype", no parameters
    std::string content_id;    // without the angle brackets; empty when absent
    std::string disposition;   // "attachment", "inline" or "" (lower case, as written)
    bool is_message = false;   // message/rfc822: `data` holds the whole nested message
    // Shown within the body rather than as an attachment: an inline part with a Content-ID,
    // or a part of multipart/related other than its root.
    bool is_inline = false;
    std::uint64_t size = 0;  // decoded size in bytes (set even when `data` is not kept)
    std::string data;        // decoded bytes (empty when ParseOptions::attachment_data is off)
};

struct Document {
    std::vector<Mailbox> from, sender, to, cc, bcc, reply_to;
    std::string subject;                  // decoded to UTF-8; empty when absent
    std::optional<std::int64_t> date;     // Date header, seconds since the epoch (UTC)
    int date_offset_minutes = 0;          // the Date header's own zone, east of UTC
    std::string date_text;                // the Date header as written (unfolded)
    std::string message_id;               // without the angle brackets
    std::string in_reply_to;              // without the angle brackets
    std::vector<std::string> references;  // message ids, without the angle brackets, in order

    // The text/plain body, decoded to UTF-8 from its charset, format=flowed lines joined, line
    // ends "\n". Several inline text parts (multipart/mixed) are joined with a blank line.
    std::string text;
    // The text/html body, decoded to UTF-8 (charset from the content type, else the page's own
    // <meta charset>). Unsafe as it stands: outside HTML, to be cleaned before it is shown.
    std::string html;

    std::vector<Part> attachments;  // attachments and inline parts, in the message's order
};

struct ParseOptions {
    // false: attachments keep their names and sizes but not their bytes (for writers that list
    // them only, like CSV), which keeps memory flat for large messages.
    bool attachment_data = true;
};

// Reads one message. An error only when GMime cannot make a message of the bytes at all.
// A leading mbox "From " line is skipped.
common::Result<Document> parse_document(std::string_view bytes, const ParseOptions& options = {});
common::Result<Document> parse_document(const Spool& message, const ParseOptions& options = {});

// `bytes` in `charset` as UTF-8. Unknown or wrong charsets fall back to valid UTF-8 as is, then
// windows-1252, then ISO-8859-1 (which cannot fail). An empty charset means US-ASCII/unknown.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// "Name <address>", or the one of them that is set.
std::string format_mailbox(const Mailbox& m);  // quotes a name holding , ; < > " @
// The mailboxes formatted and joined with ", ".
std::string format_mailboxes(const std::vector<Mailbox>& list);

// RFC 3676: joins the soft-broken lines of a format=flowed text (with DelSp when `delsp`),
// undoes space-stuffing and keeps quote depths apart. Line ends in the result are "\n".
std::string unflow(std::string_view text, bool delsp);

}  // namespace parcelo::mime
