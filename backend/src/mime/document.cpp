#include "mime/document.hpp"

#include <gmime/gmime.h>

#include <cctype>
#include <common/ascii.hpp>

#include "mime/gmime.hpp"
#include "mime/streams.hpp"
#include "mime/utf8.hpp"

namespace parcelo::mime {
namespace {

// Owns a g_malloc'ed string; empty when GMime gave none.
std::string take(char* s) {
    // For strings whose ownership GMime hands over: the text is copied and the original freed, so
    // the pointer is dead afterwards. Strings that GMime keeps go through clean instead, which
    // does not free them.
    if (!s) return {};
    std::string out(s);
    g_free(s);
    return out;
}

bool valid_utf8(std::string_view s) {
    // The length is passed because a view need not end in a zero byte. With an explicit length
    // GLib also rejects text that contains a zero byte.
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// Text that GMime decoded already but that may still hold raw bytes of an unknown charset.
std::string clean(const char* s) {
    if (!s) return {};
    std::string_view v(s);
    if (valid_utf8(v)) return std::string(v);
    return to_utf8(v, "windows-1252");
}

// Folded header values unfolded, blanks at the ends gone.
std::string unfold(const char* s) {
    if (!s) return {};
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (*p == '\r' || *p == '\n') continue;
        out += *p;
    }
    return std::string(common::trim(out));
}

std::string strip_angles(std::string s) {
    s = std::string(common::trim(s));
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    return s;
}

// All or nothing: if GLib reports an error for any part of the input, the result is nullopt, and
// the caller can try another charset.
std::optional<std::string> iconv_convert(std::string_view bytes, const char* charset) {
    GError* err = nullptr;
    gsize written = 0;
    char* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset,
                          nullptr, &written, &err);
    if (err) {
        g_error_free(err);
        g_free(out);
        return std::nullopt;
    }
    // The reported length is used rather than the terminator, since converted text may contain
    // zero bytes.
    std::string s(out, written);
    g_free(out);
    return s;
}

void append_mailboxes(InternetAddressList* list, std::vector<Mailbox>& out) {
    if (!list) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            // Groups are flattened: a group with members a and b adds two mailboxes, and the
            // group's own name is dropped.
            append_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
            continue;
        }
        Mailbox m;
        m.name = clean(internet_address_get_name(ia));
        if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            m.address = clean(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
        }
        // An entry with neither a name nor an address would show as nothing, so it is left out.
        if (!m.name.empty() || !m.address.empty()) out.push_back(std::move(m));
    }
}

// The part's content, decoded, straight into the string: room for all of it is made first
// (from the encoded size, which bounds the decoded one), so a large attachment is held once
// and never regrown.
std::string decoded_bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    std::string out;
    if (GMimeStream* raw = g_mime_data_wrapper_get_stream(content)) {
        gint64 n = g_mime_stream_length(raw);
        if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
            n = n / 4 * 3 + 3;
        }
        if (n > 0) out.reserve(static_cast<std::size_t>(n));
    }
    GRef<GMimeStream> sink = string_sink(out);
    g_mime_data_wrapper_write_to_stream(content, sink.p);
    return out;
}

std::uint64_t decoded_size(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return 0;
    // The null stream discards what it is given and only counts it, so the decoded size is known
    // without holding the decoded bytes.
    GRef<GMimeStream> null(g_mime_stream_null_new());
    g_mime_data_wrapper_write_to_stream(content, null.p);
    return GMIME_STREAM_NULL(null.p)->written;
}

// <meta charset="x"> or <meta http-equiv="Content-Type" content="text/html; charset=x"> in the
// first few kilobytes of a page, for HTML parts whose content type names no charset.
std::string meta_charset(std::string_view html) {
    std::string head = common::ascii_lower(html.substr(0, 4096));
    std::size_t at = 0;
    while ((at = head.find("charset", at)) != std::string::npos) {
        std::size_t i = at + 7;
        while (i < head.size() &&
               (head[i] == ' ' || head[i] == '=' || head[i] == '"' || head[i] == '\'')) {
            ++i;
        }
        std::size_t j = i;
        while (j < head.size() && (std::isalnum(static_cast<unsigned char>(head[j])) ||
                                   head[j] == '-' || head[j] == '_' || head[j] == ':')) {
            ++j;
        }
        if (j > i && head.rfind("<meta", at) != std::string::npos) return head.substr(i, j - i);
        at = j;
    }
    return {};
}

// Expects the type in lower case, since the comparison is exact. The table is tried before the
// prefixes, so message/rfc822 gets .eml and not the .txt of other message types.
const char* extension_for(const std::string& type) {
    static const std::pair<const char*, const char*> table[] = {
        {"image/png", ".png"},          {"image/jpeg", ".jpg"},
        {"image/gif", ".gif"},          {"image/webp", ".webp"},
        {"image/bmp", ".bmp"},          {"image/svg+xml", ".svg"},
        {"image/tiff", ".tif"},         {"application/pdf", ".pdf"},
        {"application/zip", ".zip"},    {"text/plain", ".txt"},
        {"text/html", ".html"},         {"text/calendar", ".ics"},
        {"text/csv", ".csv"},           {"message/rfc822", ".eml"},
        {"audio/mpeg", ".mp3"},         {"application/pgp-signature", ".asc"},
        {"application/msword", ".doc"},
    };
    for (auto& [t, e] : table) {
        if (type == t) return e;
    }
    // Reports and headers (message/delivery-status, text/rfc822-headers) read as text.
    if (type.rfind("text/", 0) == 0 || type.rfind("message/", 0) == 0) return ".txt";
    return ".bin";
}

class Walker {
public:
    Walker(Document& doc, const ParseOptions& opt) : m_doc(doc), m_opt(opt) {}

    void walk(GMimeObject* obj, GMimeObject* parent, bool in_alternative) {
        if (GMIME_IS_MULTIPART(obj)) {
            walk_multipart(GMIME_MULTIPART(obj), in_alternative);
        } else if (GMIME_IS_MESSAGE_PART(obj)) {
            // An embedded message is added as one attachment and not descended into, so its text
            // and files do not mix with those of the outer message.
            add_message(GMIME_MESSAGE_PART(obj));
        } else if (GMIME_IS_PART(obj)) {
            leaf(GMIME_PART(obj), parent);
        }
    }

    void finish() {
        // Without any text body the field is left untouched, which keeps "no body" apart from a
        // joined one. The HTML below works the same way.
        if (!m_text.empty()) m_doc.text = join(m_text, "\n\n");
        if (!m_html.empty()) m_doc.html = join(m_html, "\n<hr>\n");
    }

private:
    static std::string join(const std::vector<std::string>& v, const char* sep) {
        std::string out;
        for (const auto& s : v) {
            if (!out.empty()) out += sep;
            out += s;
        }
        return out;
    }

    void walk_multipart(GMimeMultipart* mp, bool in_alternative) {
        GMimeContentType* ct = g_mime_object_get_content_type(GMIME_OBJECT(mp));
        bool alternative = ct && g_mime_content_type_is_type(ct, "multipart", "alternative");
        bool related = ct && g_mime_content_type_is_type(ct, "multipart", "related");
        int n = g_mime_multipart_get_count(mp);
        if (n == 0) {
            // A multipart without a usable boundary (lost in transit, or never written): GMime
            // keeps the whole body as the prologue. Show it as the text it most likely is.
            const char* prologue = g_mime_multipart_get_prologue(mp);
            std::string body(common::trim(prologue ? prologue : ""));
            if (!body.empty()) m_text.push_back(unflow_crlf(to_utf8(body, "")) + "\n");
            return;
        }
        // In multipart/alternative each kind of body is taken from the first part that has it;
        // later alternatives of the same kind are the same text again.
        std::size_t text_before = m_text.size(), html_before = m_html.size();
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            if (alternative && is_body(child)) {
                bool html = is_html(child);
                if ((html ? m_html.size() > html_before : m_text.size() > text_before)) continue;
            }
            bool saved = m_related;
            m_related = related && i > 0;
            walk(child, GMIME_OBJECT(mp), alternative || in_alternative);
            m_related = saved;
        }
    }

    static bool is_html(GMimeObject* obj) {
        GMimeContentType* ct = g_mime_object_get_content_type(obj);
        return ct && g_mime_content_type_is_type(ct, "text", "html");
    }

    // A text/plain or text/html part that is a body, not an attachment.
    static bool is_body(GMimeObject* obj) {
        if (!GMIME_IS_PART(obj)) return false;
        GMimeContentType* ct = g_mime_object_get_content_type(obj);
        bool text = !ct || g_mime_content_type_is_type(ct, "text", "plain") ||
                    g_mime_content_type_is_type(ct, "text", "html");
        if (!text) return false;
        std::string disp = common::ascii_lower(
            g_mime_object_get_disposition(obj) ? g_mime_object_get_disposition(obj) : "");
        if (disp == "attachment") return false;
        // A named text part without a disposition is a file sent along ("notes.txt").
        const char* name = g_mime_part_get_filename(GMIME_PART(obj));
        if (name && *name && disp != "inline") return false;
        return true;
    }

    void leaf(GMimePart* part, GMimeObject* parent) {
        (void)parent;
        GMimeObject* obj = GMIME_OBJECT(part);
        if (is_body(obj) && !m_related) {
            std::string bytes = decoded_bytes(part);
            const char* cs = g_mime_object_get_content_type_parameter(obj, "charset");
            std::string charset = cs ? cs : "";
            if (is_html(obj)) {
                if (charset.empty()) charset = meta_charset(bytes);
                m_html.push_back(to_utf8(bytes, charset));
            } else {
                std::string text = to_utf8(bytes, charset);
                const char* format = g_mime_object_get_content_type_parameter(obj, "format");
                if (format && common::ascii_lower(format) == "flowed") {
                    const char* delsp = g_mime_object_get_content_type_parameter(obj, "delsp");
                    text = unflow(text, delsp && common::ascii_lower(delsp) == "yes");
                } else {
                    text = unflow_crlf(std::move(text));
                }
                m_text.push_back(std::move(text));
            }
            return;
        }
        Part p;
        GMimeContentType* ct = g_mime_object_get_content_type(obj);
        p.content_type = ct ? common::ascii_lower(take(g_mime_content_type_get_mime_type(ct))) : "";
        if (p.content_type.empty()) p.content_type = "application/octet-stream";
        p.content_id = clean(g_mime_object_get_content_id(obj));
        p.disposition = common::ascii_lower(clean(g_mime_object_get_disposition(obj)));
        p.filename = clean(g_mime_part_get_filename(part));
        if (p.filename.empty()) {
            p.filename = "part" + std::to_string(++m_unnamed) + extension_for(p.content_type);
        }
        p.is_inline = p.disposition != "attachment" &&
                      (m_related || (!p.content_id.empty() && p.disposition == "inline"));
        if (m_opt.attachment_data) {
            p.data = decoded_bytes(part);
            p.size = p.data.size();
        } else {
            p.size = decoded_size(part);
        }
        m_doc.attachments.push_back(std::move(p));
    }

    void add_message(GMimeMessagePart* mp) {
        GMimeObject* obj = GMIME_OBJECT(mp);
        Part p;
        p.content_type = "message/rfc822";
        p.is_message = true;
        p.content_id = clean(g_mime_object_get_content_id(obj));
        p.disposition = common::ascii_lower(clean(g_mime_object_get_disposition(obj)));
        GMimeMessage* inner = g_mime_message_part_get_message(mp);
        std::string subject =
            inner ? std::string(common::trim(clean(g_mime_message_get_subject(inner)))) : "";
        p.filename = (subject.empty() ? std::string("message") : subject) + ".eml";
        if (inner) {
            GMimeFormatOptions* fmt = g_mime_format_options_new();
            g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_DOS);
            // Counted first, so the bytes (when kept) are written once into room of their size.
            GRef<GMimeStream> null(g_mime_stream_null_new());
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), fmt, null.p);
            p.size = GMIME_STREAM_NULL(null.p)->written;
            if (m_opt.attachment_data) {
                p.data.reserve(p.size);
                GRef<GMimeStream> sink = string_sink(p.data);
                g_mime_object_write_to_stream(GMIME_OBJECT(inner), fmt, sink.p);
            }
            g_mime_format_options_free(fmt);
        }
        m_doc.attachments.push_back(std::move(p));
    }

    // Text bodies get "\n" line ends, whatever the message used. In place: the text only
    // shrinks.
    static std::string unflow_crlf(std::string s) {
        std::size_t at = s.find('\r');
        if (at == std::string::npos) return s;
        for (std::size_t i = at; i < s.size(); ++i) {
            if (s[i] == '\r') {
                s[at++] = '\n';
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                s[at++] = s[i];
            }
        }
        s.resize(at);
        return s;
    }

    Document& m_doc;
    const ParseOptions& m_opt;
    // One entry per body in the order of the walk. walk_multipart also compares their sizes to see
    // which kinds it has found, so nothing may be removed during the walk.
    std::vector<std::string> m_text, m_html;
    bool m_related = false;  // below a multipart/related, not its root part
    int m_unnamed = 0;
};

// Owns the GMime options for one parse. Copying is disabled because two owners would free the same
// pointer. The loose modes let GMime accept headers that break the standards, as real mail often
// does.
struct ParserOptions {
    GMimeParserOptions* p;
    ParserOptions() : p(g_mime_parser_options_new()) {
        g_mime_parser_options_set_rfc2047_compliance_mode(p, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(p, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(p, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_allow_addresses_without_domain(p, TRUE);
        // Raw 8-bit header text: UTF-8 when it is valid, else the usual Western mail charset.
        const char* fallback[] = {"UTF-8", "windows-1252", "iso-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(p, fallback);
    }
    ~ParserOptions() { g_mime_parser_options_free(p); }
    ParserOptions(const ParserOptions&) = delete;
    ParserOptions& operator=(const ParserOptions&) = delete;
};

void read_header(GMimeMessage* msg, GMimeParserOptions* popt, Document& doc) {
    append_mailboxes(g_mime_message_get_from(msg), doc.from);
    append_mailboxes(g_mime_message_get_sender(msg), doc.sender);
    append_mailboxes(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_TO), doc.to);
    append_mailboxes(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_CC), doc.cc);
    append_mailboxes(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_BCC), doc.bcc);
    append_mailboxes(g_mime_message_get_reply_to(msg), doc.reply_to);
    doc.subject = common::trim(clean(g_mime_message_get_subject(msg)));
    GMimeObject* obj = GMIME_OBJECT(msg);
    doc.date_text = clean(unfold(g_mime_object_get_header(obj, "Date")).c_str());
    if (GDateTime* dt = g_mime_message_get_date(msg)) {  // owned by the message
        doc.date = g_date_time_to_unix(dt);
        doc.date_offset_minutes = static_cast<int>(g_date_time_get_utc_offset(dt) / 60000000);
    }
    doc.message_id = clean(g_mime_message_get_message_id(msg));
    if (doc.message_id.empty()) {
        // GMime gives up on ids without an "@"; keep what was written.
        doc.message_id =
            strip_angles(clean(unfold(g_mime_object_get_header(obj, "Message-ID")).c_str()));
    }
    if (const char* irt = g_mime_object_get_header(obj, "In-Reply-To")) {
        std::string id = take(g_mime_utils_decode_message_id(irt));
        doc.in_reply_to = id.empty() ? strip_angles(unfold(irt)) : clean(id.c_str());
    }
    if (const char* refs = g_mime_object_get_header(obj, "References")) {
        if (GMimeReferences* r = g_mime_references_parse(popt, refs)) {
            for (int i = 0; i < g_mime_references_length(r); ++i) {
                doc.references.push_back(clean(g_mime_references_get_message_id(r, i)));
            }
            g_mime_references_free(r);
        }
    }
}

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view charset) {
    std::string cs = common::ascii_lower(common::trim(charset));
    if (cs.size() >= 2 && (cs.front() == '"' || cs.front() == '\''))
        cs = cs.substr(1, cs.size() - 2);
    bool ascii_or_utf8 =
        cs.empty() || cs == "us-ascii" || cs == "ascii" || cs == "utf-8" || cs == "utf8";
    if (ascii_or_utf8 && valid_utf8(bytes)) return std::string(bytes);
    // Mail labelled Latin-1 or ASCII that holds bytes 0x80-0x9F means windows-1252 (its quotes
    // and dashes), as browsers read it too.
    bool western = cs == "iso-8859-1" || cs == "latin1" || cs == "iso_8859-1" || cs == "l1" ||
                   cs == "us-ascii" || cs == "ascii";
    if (western) {
        if (auto s = iconv_convert(bytes, "WINDOWS-1252")) return *s;
    } else if (!ascii_or_utf8) {
        ensure_initialized();
        const char* name = g_mime_charset_iconv_name(cs.c_str());
        if (auto s = iconv_convert(bytes, name ? name : cs.c_str()); s && valid_utf8(*s)) {
            return *s;
        }
        // A wrong label on UTF-8 text (common with "us-ascii" and made-up names).
        if (valid_utf8(bytes)) return std::string(bytes);
    }
    if (auto s = iconv_convert(bytes, "WINDOWS-1252")) return *s;
    // ISO-8859-1 maps every byte, so this cannot fail.
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
}

// Joins the soft-broken lines of format=flowed text, so that each paragraph becomes one line. "> a
// \n> b\n" becomes "> a b\n": both lines have depth 1, the first ends in a blank and stays open,
// the second closes it. With delsp the blank at the break goes too, so "ab \ncd" becomes "abcd\n".
std::string unflow(std::string_view text, bool delsp) {
    std::string out;
    std::string pending;  // the paragraph being joined
    int pending_depth = -1;
    bool open = false;  // the last line was soft-broken
    auto flush = [&] {
        // A depth of -1 means that no paragraph was started. Empty text at depth 0 is different:
        // it is a blank line and must still be written.
        if (pending_depth < 0) return;
        out.append(static_cast<std::size_t>(pending_depth), '>');
        if (pending_depth > 0 && !pending.empty()) out += ' ';
        out += pending;
        out += '\n';
        pending.clear();
        pending_depth = -1;
        open = false;
    };
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t eol = text.find('\n', i);
        bool last = eol == std::string_view::npos;
        std::string_view line = text.substr(i, last ? std::string_view::npos : eol - i);
        // Text that ends in a line break leaves an empty rest, which is not a line of its own. A
        // last line without a break is processed and gains one.
        if (last && line.empty()) break;
        // The carriage return has to go first, or it would hide the trailing blank that marks a
        // soft break.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        int depth = 0;
        while (static_cast<std::size_t>(depth) < line.size() && line[depth] == '>') ++depth;
        line.remove_prefix(static_cast<std::size_t>(depth));
        // One blank is removed after the quote marks are counted, so a stuffed " >x" is the text
        // ">x" and not a quote.
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);  // stuffing
        // The signature separator ends in a blank but is a complete line; treated as soft it would
        // swallow the first line of the signature.
        bool signature = line == "-- ";
        bool soft = !signature && !line.empty() && line.back() == ' ';
        // A change of quote depth ends the paragraph even after a soft break, so a reply is never
        // joined to the text it quotes.
        if (open && depth != pending_depth) flush();
        if (!open) flush();
        if (pending_depth < 0) pending_depth = depth;
        if (soft && delsp) line.remove_suffix(1);
        pending += line;
        open = soft;
        if (!soft) flush();
        if (last) break;
        i = eol + 1;
    }
    // Writes a paragraph whose last line was soft but had nothing after it.
    flush();
    return out;
}

namespace {

// The length of a leading mbox "From " line with its line end (all of `bytes` without one);
// 0 when there is none. Files from mbox archives start with one; a message from IMAP never does.
std::size_t envelope_length(std::string_view bytes) {
    if (bytes.substr(0, 5) != "From ") return 0;
    auto eol = bytes.find('\n');
    return eol == std::string_view::npos ? bytes.size() : eol + 1;
}

// Parses the message `stream` holds. `blank` tells, when GMime finds no message, whether there
// was nothing but white space to find.
template <class Blank>
common::Result<Document> parse_stream(GMimeStream* stream, const ParseOptions& options,
                                      Blank blank) {
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    ParserOptions popt;
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.p, popt.p));
    Document doc;
    if (!msg.p) {
        // An empty message (servers do hold them) is an empty document; anything else that
        // GMime cannot read is an error for this message.
        if (blank()) return doc;
        return common::make_error("the message could not be parsed as MIME");
    }
    read_header(msg.p, popt.p, doc);
    Walker walker(doc, options);
    if (GMimeObject* root = g_mime_message_get_mime_part(msg.p)) {
        walker.walk(root, nullptr, false);
    }
    walker.finish();
    return doc;
}

}  // namespace

common::Result<Document> parse_document(std::string_view bytes, const ParseOptions& options) {
    bytes.remove_prefix(envelope_length(bytes));
    GRef<GMimeStream> stream = view_stream(bytes);
    return parse_stream(stream.p, options, [&] { return common::trim(bytes).empty(); });
}

common::Result<Document> parse_document(const Spool& message, const ParseOptions& options) {
    // The parser reads the spool where it lies: its memory, or its file bit by bit.
    const std::uint64_t skip = envelope_length(
        message.in_memory() ? std::string_view(message.data()) : message.header(64 * 1024));
    auto stream = spool_stream(message, skip);
    if (!stream) return common::make_error("cannot read the message: " + stream.error().message);
    return parse_stream(stream->p, options, [&] {
        // The envelope line lies within the first chunk, whichever way the spool holds it.
        bool blank = true;
        std::size_t from = static_cast<std::size_t>(skip);
        (void)message.for_each_chunk([&](std::string_view chunk) -> common::Result<void> {
            blank = blank && chunk.find_first_not_of(" \t\r\n", from) == std::string_view::npos;
            from = 0;
            return {};
        });
        return blank;
    });
}

}  // namespace parcelo::mime
