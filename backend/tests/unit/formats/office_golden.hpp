// One message made by hand, without parsing, and the office writers (MSG, DOC, DOCX) writing it
// through a real Output. Shared by the Linux test that keeps the golden files in golden/ what
// the Linux writers make and the Windows build's test (windows/tests) that holds its own output
// to the same files, so that both sides write one file byte for byte.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "formats/doc.hpp"
#include "formats/docx.hpp"
#include "formats/msg.hpp"
#include "formats/office.hpp"
#include "formats/output.hpp"
#include "mime/document.hpp"
#include "mime/spool.hpp"

namespace office_golden {

namespace fs = std::filesystem;
using parcelo::formats::Output;

struct Format {
    const char* name;  // also the golden file's extension
    std::unique_ptr<parcelo::formats::Writer> (*make)(Output&,
                                                      const parcelo::formats::WriterOptions&);
};
inline constexpr Format kFormats[] = {{"msg", parcelo::formats::make_msg_writer},
                                      {"doc", parcelo::formats::make_doc_writer},
                                      {"docx", parcelo::formats::make_docx_writer}};

inline constexpr std::int64_t kDate = 1578312000;  // 2020-01-06 12:00:00 UTC

inline parcelo::formats::MessageInfo info() {
    parcelo::formats::MessageInfo i;
    i.uid = 7;
    i.internal_date = kDate + 60;
    i.header.subject = "Quarterly r\xC3\xA9sum\xC3\xA9";
    i.header.date = kDate;
    return i;
}

// The raw header holds one byte of 8-bit Latin-1 (0xE9): the MSG writer's transport headers.
inline const std::string kHeader =
    "From: Zo\xE9 <zoe@example.org>\r\nTo: Bob <bob@example.com>\r\n"
    "Subject: Quarterly\r\nDate: Mon, 06 Jan 2020 13:00:00 +0100\r\n\r\n";

inline parcelo::mime::Document document() {
    parcelo::mime::Document d;
    d.from = {{"Zo\xC3\xAB Durand", "zoe@example.org"}};
    d.to = {{"Bob, Jr.", "bob@example.com"}, {"", "carol@example.net"}};
    d.subject = info().header.subject;
    d.date = kDate;
    d.date_offset_minutes = 60;
    d.message_id = "abc@example.org";
    d.text =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x82\xAC 5\n\tline two\n";
    d.html =
        "<p>Gr\xC3\xBC\xC3\x9F"
        "e <b>aus</b> K\xC3\xB6ln</p><ul><li>one</li><li>two</li></ul>";
    parcelo::mime::Part a;
    a.filename = "notes.txt";
    a.content_type = "text/plain";
    a.disposition = "attachment";
    a.data = "line\none\r\ntwo\x1a end\n";
    a.size = a.data.size();
    parcelo::mime::Part b;
    b.filename =
        "\xC3\xBC"
        "bersicht \xE6\x97\xA5\xE6\x9C\xAC.pdf";
    b.content_type = "application/pdf";
    b.disposition = "attachment";
    b.data = std::string("%PDF-1.4\n\0\r\n\xff", 14);
    b.size = b.data.size();
    d.attachments = {a, b};
    return d;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the message as `format` into `folder` of `out` and syncs: the file's final name.
inline common::Result<fs::path> write(const Format& format, Output& out,
                                      const std::string& folder = "INBOX") {
    auto writer = format.make(out, {});
    auto* office = dynamic_cast<parcelo::formats::office::PerMessageWriter*>(writer.get());
    if (!office) return common::make_error("not an office writer");
    if (auto r = writer->begin_folder({folder, {folder}}); !r) return r.error();
    parcelo::mime::Spool body(out.root());
    if (auto r = body.begin(kHeader.size()); !r) return r.error();
    if (auto r = body.write(kHeader.data(), kHeader.size()); !r) return r.error();
    if (auto r = body.end(); !r) return r.error();
    auto doc = document();
    if (auto r = office->save_document(info(), doc, body); !r) return r.error();
    if (auto r = out.sync(); !r) return r.error();
    return out.named(writer->last_file());
}

}  // namespace office_golden
