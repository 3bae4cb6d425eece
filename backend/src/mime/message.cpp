#include "mime/message.hpp"

#include <gmime/gmime.h>

#include <common/ascii.hpp>
#include <vector>

#include "mime/gmime.hpp"
#include "mime/streams.hpp"

namespace parcelo::mime {
namespace {

// The address inside <...>, else the first word holding an '@'.
std::string address_of(const std::string& v) {
    // The search for ">" starts at "<", so a stray ">" earlier in the value is ignored. An empty
    // pair "<>", the Return-Path of a bounce, fails the length test and ends as an empty result,
    // which lets parse_header_info turn to From.
    auto lt = v.find('<');
    auto gt = v.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos && gt > lt + 1) {
        return v.substr(lt + 1, gt - lt - 1);
    }
    std::size_t i = 0;
    while (i < v.size()) {
        auto j = v.find_first_of(" \t,;", i);
        std::string w = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (w.find('@') != std::string::npos) return w;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return {};
}

bool is_attachment(GMimeObject* part, GMimeObject* parent) {
    const char* disp = g_mime_object_get_disposition(part);
    if (disp && common::ascii_iequals(disp, "attachment")) return true;
    if (!GMIME_IS_PART(part)) return false;  // multiparts and embedded messages stay
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    if (!name || !*name) return false;
    // Inline pictures of an HTML body belong to the text.
    if (parent && GMIME_IS_MULTIPART(parent)) {
        GMimeContentType* ct = g_mime_object_get_content_type(parent);
        if (ct && g_mime_content_type_is_type(ct, "multipart", "related") &&
            g_mime_object_get_content_id(part)) {
            return false;
        }
    }
    return true;
}

// Removes attachment parts below `obj`; returns how many went.
int strip(GMimeObject* obj) {
    // Tests only what lies below `obj`, never `obj` itself, so the caller must judge the root. A
    // removed child counts as one, whatever it contains, and a multipart that loses all its
    // children stays in place.
    int removed = 0;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        // Runs backwards because removing a child shifts the later ones down; going forwards would
        // skip the one after each removal.
        for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            if (is_attachment(child, obj)) {
                g_mime_multipart_remove_at(mp, i);
                ++removed;
            } else {
                removed += strip(child);
            }
        }
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        // An embedded message is not a multipart, so its body is reached through the inner
        // message, either of which may be absent.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner && g_mime_message_get_mime_part(inner)) {
            removed += strip(g_mime_message_get_mime_part(inner));
        }
    }
    return removed;
}

// The unfolded value of a field: the rest of its first line (`first`), then each of its
// continuation lines (`more`, each starting with a blank), trimmed and joined by one space.
std::string unfold(std::string_view first, std::string_view more) {
    std::string value(first);
    std::size_t j = 0;
    while (j < more.size()) {
        std::size_t e = more.find('\n', j);
        if (e == std::string_view::npos) e = more.size();
        value += ' ';
        value += common::trim(more.substr(j, e - j));
        j = e + 1;
    }
    return std::string(common::trim(value));
}

}  // namespace

// Calls `each(name, value)` for every field of a header block, in order, where `value()`
// unfolds the field's value: only the fields a caller wants cost a string. Stops when `each`
// returns false.
template <class F>
void for_each_field(std::string_view header, F each) {
    std::size_t i = 0;
    while (i < header.size()) {
        std::size_t eol = header.find('\n', i);
        if (eol == std::string_view::npos) eol = header.size();
        std::string_view line = header.substr(i, eol - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;  // the end of the header
        std::size_t j = eol + 1;
        std::size_t k = j;  // past the field's continuation lines
        while (k < header.size() && (header[k] == ' ' || header[k] == '\t')) {
            std::size_t e = header.find('\n', k);
            k = e == std::string_view::npos ? header.size() + 1 : e + 1;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t') {
            i = j;
            continue;
        }
        std::string_view name = common::trim_end(line.substr(0, colon), " \t");
        auto value = [&] {
            return unfold(line.substr(colon + 1), j < header.size() ? header.substr(j, k - j) : "");
        };
        if (!each(name, value)) return;
        i = k;
    }
}

std::optional<std::string> header_field(std::string_view header, std::string_view name) {
    std::optional<std::string> out;
    for_each_field(header, [&](std::string_view n, const auto& value) {
        if (!common::ascii_iequals(n, name)) return true;
        out = value();
        return false;
    });
    return out;
}

HeaderInfo parse_header_info(std::string_view header) {
    ensure_initialized();
    HeaderInfo info;
    std::optional<std::string> subject, date, message_id, return_path, from;
    for_each_field(header, [&](std::string_view n, const auto& value) {
        std::optional<std::string>* slot = nullptr;
        if (common::ascii_iequals(n, "Subject"))
            slot = &subject;
        else if (common::ascii_iequals(n, "Date"))
            slot = &date;
        else if (common::ascii_iequals(n, "Message-ID"))
            slot = &message_id;
        else if (common::ascii_iequals(n, "Return-Path"))
            slot = &return_path;
        else if (common::ascii_iequals(n, "From"))
            slot = &from;
        if (slot && !*slot) *slot = value();
        return true;
    });
    if (subject) {
        char* decoded = g_mime_utils_header_decode_text(nullptr, subject->c_str());
        if (decoded) {
            info.subject = decoded;
            g_free(decoded);
        }
        // GMime gives UTF-8, but raw 8-bit text in an unknown charset may survive as is.
        if (!g_utf8_validate(info.subject.data(), static_cast<gssize>(info.subject.size()),
                             nullptr)) {
            char* fixed =
                g_utf8_make_valid(info.subject.data(), static_cast<gssize>(info.subject.size()));
            info.subject = fixed;
            g_free(fixed);
        }
    }
    if (date) {
        GDateTime* dt = g_mime_utils_header_decode_date(date->c_str());
        if (dt) {
            info.date = g_date_time_to_unix(dt);
            g_date_time_unref(dt);
        }
    }
    if (message_id) info.message_id = *message_id;
    if (return_path) info.sender = address_of(*return_path);
    if (info.sender.empty() && from) info.sender = address_of(*from);
    return info;
}

common::Result<std::optional<std::string>> strip_attachments(const Spool& message) {
    auto stream = spool_stream(message);
    if (!stream) return common::make_error("cannot read the message: " + stream.error().message);
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream->p));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.p, nullptr));
    if (!msg.p) return common::make_error("the message could not be parsed as MIME");
    GMimeObject* root = g_mime_message_get_mime_part(msg.p);
    if (!root) return std::optional<std::string>{};
    int removed = 0;
    if (is_attachment(root, nullptr)) {
        // The whole body is the attachment: what is left is the header and an empty text.
        GRef<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
        g_mime_text_part_set_text(text.p, "");
        g_mime_message_set_mime_part(msg.p, GMIME_OBJECT(text.p));
        removed = 1;
    } else {
        removed = strip(root);
    }
    if (removed == 0) return std::optional<std::string>{};
    std::string out;
    GRef<GMimeStream> sink = string_sink(out);
    // Mail on the wire and in .eml files ends its lines with CRLF.
    GMimeFormatOptions* fmt = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_DOS);
    gssize written = g_mime_object_write_to_stream(GMIME_OBJECT(msg.p), fmt, sink.p);
    g_mime_format_options_free(fmt);
    if (written < 0) {
        return common::make_error("the message could not be written back");
    }
    return std::optional<std::string>(std::move(out));
}

}  // namespace parcelo::mime
