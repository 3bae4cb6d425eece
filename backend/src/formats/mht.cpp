#include "formats/mht.hpp"

#include <gmime/gmime.h>

#include <algorithm>

#include "formats/message_file_writer.hpp"
#include "formats/render_html.hpp"
#include "mime/gmime.hpp"
#include "mime/streams.hpp"

namespace parcelo::formats {
namespace {

using mime::GRef;

// A leaf part holding `bytes`, base64-encoded as the archive is written. The bytes are viewed,
// not copied: the Document must outlive the part.
GMimePart* make_part(const std::string& type, std::string_view bytes) {
    auto slash = type.find('/');
    std::string media = slash == std::string::npos ? "application" : type.substr(0, slash);
    std::string sub = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
    GMimePart* part = g_mime_part_new_with_type(media.c_str(), sub.c_str());
    GRef<GMimeStream> stream = mime::view_stream(bytes);
    GRef<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.p);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// The list is built apart and handed over whole: the message writes its header again each
// time its list changes, and one address at a time that is the square of the list.
void add_addresses(GMimeMessage* msg, GMimeAddressType type,
                   const std::vector<mime::Mailbox>& list) {
    GRef<InternetAddressList> all(internet_address_list_new());
    for (const auto& m : list) {
        if (m.address.empty()) continue;
        GRef<InternetAddress> one(internet_address_mailbox_new(m.name.c_str(), m.address.c_str()));
        internet_address_list_add(all.p, one.p);
    }
    if (internet_address_list_length(all.p) > 0) {
        internet_address_list_append(g_mime_message_get_addresses(msg, type), all.p);
    }
}

// The archive: the page first (the root that browsers show), then each picture and
// attachment. Pictures keep their Content-ID, which the page refers to by "cid:". The message
// refers to the page's and the parts' bytes, which must outlive it.
GRef<GMimeMessage> build_archive(const mime::Document& doc, const std::string& page,
                                 const std::vector<const mime::Part*>& parts) {
    mime::ensure_initialized();
    GRef<GMimeMessage> msg(g_mime_message_new(TRUE));
    add_addresses(msg.p, GMIME_ADDRESS_TYPE_FROM, doc.from);
    add_addresses(msg.p, GMIME_ADDRESS_TYPE_TO, doc.to);
    add_addresses(msg.p, GMIME_ADDRESS_TYPE_CC, doc.cc);
    g_mime_message_set_subject(msg.p, doc.subject.c_str(), "utf-8");
    if (doc.date) {
        GDateTime* dt = g_date_time_new_from_unix_utc(*doc.date);
        GTimeZone* tz = g_time_zone_new_offset(doc.date_offset_minutes * 60);
        GDateTime* local = g_date_time_to_timezone(dt, tz);
        g_mime_message_set_date(msg.p, local);
        g_date_time_unref(local);
        g_time_zone_unref(tz);
        g_date_time_unref(dt);
    }
    if (!doc.message_id.empty()) g_mime_message_set_message_id(msg.p, doc.message_id.c_str());
    GMimeObject* top = GMIME_OBJECT(msg.p);
    g_mime_object_set_header(top, "Snapshot-Content-Location", "http://localhost/message.html",
                             nullptr);

    GRef<GMimeMultipart> related(g_mime_multipart_new_with_subtype("related"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.p), "type", "text/html");

    GRef<GMimeTextPart> root(g_mime_text_part_new_with_subtype("html"));
    g_mime_text_part_set_text(root.p, page.c_str());  // sets charset=utf-8
    g_mime_part_set_content_encoding(GMIME_PART(root.p), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_object_set_header(GMIME_OBJECT(root.p), "Content-Location",
                             "http://localhost/message.html", nullptr);
    g_mime_multipart_add(related.p, GMIME_OBJECT(root.p));

    int serial = 0;
    for (const mime::Part* p : parts) {
        GRef<GMimePart> part(make_part(p->content_type, p->data));
        GMimeObject* obj = GMIME_OBJECT(part.p);
        std::string id = p->content_id.empty()
                             ? "part" + std::to_string(++serial) + ".archive@parcelo.invalid"
                             : p->content_id;
        g_mime_object_set_content_id(obj, id.c_str());
        std::string location = "http://localhost/" + url_segment(p->filename);
        g_mime_object_set_header(obj, "Content-Location", location.c_str(), nullptr);
        if (!p->is_inline) {
            g_mime_object_set_disposition(obj, "attachment");
        }
        g_mime_part_set_filename(part.p, p->filename.c_str());
        g_mime_multipart_add(related.p, obj);
    }
    g_mime_message_set_mime_part(msg.p, GMIME_OBJECT(related.p));
    return msg;
}

// Writes `msg` to `fd` through a buffer, so that no part of the archive is held whole: the
// attachments are encoded on their way into the file.
common::Result<void> write_archive(GMimeMessage* msg, int fd, const std::filesystem::path& path) {
    GRef<GMimeStream> file(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.p), FALSE);  // fill_new_file closes it
    GRef<GMimeStream> out(g_mime_stream_buffer_new(file.p, GMIME_STREAM_BUFFER_BLOCK_WRITE));
    GMimeFormatOptions* fmt = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fmt, GMIME_NEWLINE_FORMAT_DOS);
    gssize written = g_mime_object_write_to_stream(GMIME_OBJECT(msg), fmt, out.p);
    g_mime_format_options_free(fmt);
    if (written < 0 || g_mime_stream_flush(out.p) != 0) return file_error("write", path);
    return {};
}

class MhtWriter : public MessageFileWriter {
public:
    MhtWriter(Output& out, const WriterOptions& options)
        : MessageFileWriter(out), m_options(options) {}

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        auto doc = mime::parse_document(body);
        if (!doc) return doc.error();
        std::vector<const mime::Part*> parts;
        PageOptions options;
        auto listed = listed_attachments(*doc);
        for (const auto& part : doc->attachments) {
            bool is_listed = std::find(listed.begin(), listed.end(), &part) != listed.end();
            if (!is_listed) {
                parts.push_back(&part);  // a picture of the body
                continue;
            }
            options.attachments.push_back({part.filename, {}, part.size});
            if (m_options.include_attachments) parts.push_back(&part);
        }
        options.resolve_cid = [&](std::string_view id) -> std::string {
            for (const mime::Part* p : parts) {
                if (p->content_id == id) return "cid:" + p->content_id;
            }
            return {};
        };
        const std::string page = render_page(*doc, options);
        GRef<GMimeMessage> archive = build_archive(*doc, page, parts);
        std::filesystem::path tmp = output().temp_name(dir());
        auto w = fill_new_file(tmp, [&](int fd) { return write_archive(archive.p, fd, tmp); });
        if (!w) return w;
        name_later(tmp, info, ".mht");
        return {};
    }

private:
    WriterOptions m_options;
};

}  // namespace

std::unique_ptr<Writer> make_mht_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<MhtWriter>(output, options);
}

}  // namespace parcelo::formats
