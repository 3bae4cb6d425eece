// The shared per-message skeleton and document layout of the office writers, then the DOC
// writer: a Word 97-2003 binary document (WordDocument and 1Table streams in a compound file)
// with the text stored as UTF-16 in one piece, default formatting only.
#include "formats/doc.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/container/compound_file.hpp"
#include "formats/render_html.hpp"
#include "mime/utf8.hpp"

namespace parcelo::formats {
namespace office {
namespace {

std::string trim_blanks(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string human_size(std::uint64_t n) {
    if (n < 1024) return std::to_string(n) + " bytes";
    if (n < 1024 * 1024) return std::to_string((n + 512) / 1024) + " KB";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

namespace {

bool xml_char(std::int32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The entity for a character that element text and attribute values must not hold as is.
const char* xml_entity(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return nullptr;
    }
}

// Appends what XML can hold of `s`, with entities when `escape`. Mail text is mostly plain
// ASCII: runs of it are copied whole, and only other bytes are decoded one by one.
void append_xml(std::string& out, std::string_view s, bool escape) {
    out.reserve(out.size() + s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[run]);
            if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) break;
            if (escape && xml_entity(s[run])) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        if (const char* e = escape ? xml_entity(s[i]) : nullptr) {
            out += e;
            ++i;
            continue;
        }
        const std::int32_t cp = mime::next_utf8(s, i);
        if (xml_char(cp)) mime::append_utf8(out, static_cast<std::uint32_t>(cp));
    }
}

}  // namespace

std::string xml_safe(std::string_view s) {
    std::string out;
    append_xml(out, s, false);
    return out;
}

std::string xml_escape(std::string_view s) {
    std::string out;
    append_xml(out, s, true);
    return out;
}

void append_xml_escaped(std::string& out, std::string_view s) { append_xml(out, s, true); }

// UTF-8 as UTF-16 units handed to `unit`; ASCII, most of mail, takes the short way.
template <class Unit>
void each_utf16_unit(std::string_view s, Unit unit) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            unit(c);
            ++i;
            continue;
        }
        const std::int32_t cp = mime::next_utf8(s, i);
        if (cp == mime::kBadUtf8) continue;
        if (cp >= 0x10000) {
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
}

std::u16string utf16(std::string_view s) {
    // A UTF-8 byte gives at most one unit: the room is made once, then trimmed.
    std::u16string out(s.size(), u'\0');
    std::size_t n = 0;
    each_utf16_unit(s, [&](char16_t u) { out[n++] = u; });
    out.resize(n);
    return out;
}

std::string utf16le(std::string_view s) {
    std::string out(2 * s.size(), '\0');
    std::size_t n = 0;
    each_utf16_unit(s, [&](char16_t u) {
        out[n++] = static_cast<char>(u & 0xFF);
        out[n++] = static_cast<char>(u >> 8);
    });
    out.resize(n);
    return out;
}

std::vector<Paragraph> text_paragraphs(std::string_view text) {
    std::vector<Paragraph> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string clean(line);
        std::replace(clean.begin(), clean.end(), '\t', ' ');
        out.push_back({std::move(clean), false});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!out.empty() && trim_blanks(out.back().text).empty()) out.pop_back();
    return out;
}

std::vector<Paragraph> html_paragraphs(std::string_view html) {
    // One rule for HTML as text across the formats (render_html); its lines become
    // paragraphs and its "• " items bullets.
    std::vector<Paragraph> out;
    for (auto& p : text_paragraphs(html_to_text(html))) {
        std::string t = trim_blanks(p.text);
        if (t.empty()) continue;
        const std::string dot = "\xE2\x80\xA2 ";
        bool bullet = t.compare(0, dot.size(), dot) == 0;
        out.push_back({bullet ? trim_blanks(t.substr(dot.size())) : std::move(t), bullet});
    }
    return out;
}

std::string format_date(std::int64_t utc, int offset_minutes) {
    std::time_t t = static_cast<std::time_t>(utc + std::int64_t{offset_minutes} * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

MessageLayout layout_message(const mime::Document& doc, std::int64_t internal_date) {
    MessageLayout l;
    l.title = doc.subject.empty() ? "(no subject)" : doc.subject;
    l.header.emplace_back("From", mime::format_mailboxes(doc.from));
    l.header.emplace_back("To", mime::format_mailboxes(doc.to));
    if (!doc.cc.empty()) l.header.emplace_back("Cc", mime::format_mailboxes(doc.cc));
    if (!doc.bcc.empty()) l.header.emplace_back("Bcc", mime::format_mailboxes(doc.bcc));
    l.header.emplace_back("Date", doc.date ? format_date(*doc.date, doc.date_offset_minutes)
                                           : format_date(internal_date, 0));
    l.header.emplace_back("Subject", doc.subject);
    l.body = !doc.html.empty() ? html_paragraphs(doc.html) : text_paragraphs(doc.text);
    for (const auto& a : doc.attachments) {
        if (a.is_inline) continue;
        l.attachments.push_back(a.filename + " (" + human_size(a.size) + ")");
    }
    return l;
}

PerMessageWriter::PerMessageWriter(Output& out, WriterOptions options, std::string extension,
                                   bool attachment_data)
    : MessageFileWriter(out),
      m_options(std::move(options)),
      m_extension(std::move(extension)),
      m_attachment_data(attachment_data) {}

common::Result<void> PerMessageWriter::add_message(const MessageInfo& info, mime::Spool& body) {
    mime::ParseOptions parse;
    parse.attachment_data = m_attachment_data;
    auto doc = mime::parse_document(body, parse);
    if (!doc) {
        // Bytes GMime makes no message of (a bare digest body, a header line starting with a
        // blank) are still what the server holds: keep them as the text of an empty message.
        std::string raw;
        auto read = body.for_each_chunk([&](std::string_view chunk) -> common::Result<void> {
            raw.append(chunk);
            return {};
        });
        if (!read) return common::make_error("cannot read the message: " + read.error().message);
        mime::Document plain;
        plain.text = mime::to_utf8(raw, "");
        doc = std::move(plain);
    }
    auto w = save(info, m_extension, [&](int fd) { return write_file(fd, info, *doc, body); });
    if (!w) {
        return common::make_error("cannot write " + m_extension + " file: " + w.error().message);
    }
    return {};
}

}  // namespace office

namespace {

// The binary layout below follows the Word 97 file format: a FIB at the start of the
// WordDocument stream, the text as one UTF-16 piece, one CHPX page (default character
// properties), PAPX pages (one entry per paragraph, style Normal), one section with its SEPX,
// and in the 1Table stream the piece table, bin tables, style sheet, font table and DOP.
class Bytes {
public:
    void u8(std::uint8_t v) { m_b.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void utf16(const std::u16string& s) {
        std::size_t at = m_b.size();
        m_b.resize(at + 2 * s.size());
        for (char16_t c : s) {
            m_b[at++] = static_cast<char>(c & 0xFF);
            m_b[at++] = static_cast<char>(c >> 8);
        }
    }
    void zeros(std::size_t n) { m_b.append(n, '\0'); }
    void pad_to(std::size_t multiple) {
        if (m_b.size() % multiple) zeros(multiple - m_b.size() % multiple);
    }
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) m_b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void append(const std::string& s) { m_b += s; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_b.size()); }
    std::string& str() { return m_b; }

private:
    std::string m_b;
};

constexpr std::uint32_t kTextStart = 0x400;  // the FIB (900 bytes) fits before it
constexpr int kFcLcbPairs = 93;
enum FcLcb {
    kStshfOrig = 0,
    kStshf = 1,
    kPlcfSed = 6,
    kPlcfBteChpx = 12,
    kPlcfBtePapx = 13,
    kSttbfFfn = 15,
    kDop = 31,
    kClx = 33,
};

// A paragraph's text as Word holds it: no control characters except the tab.
std::u16string word_text(const std::string& utf8) {
    std::u16string out = office::utf16(utf8);
    std::erase_if(out, [](char16_t c) { return c < 0x20 && c != 0x09; });
    return out;
}

std::string style_sheet() {
    Bytes std_normal;
    std_normal.u16(0x0000);           // sti 0 (Normal)
    std_normal.u16(0x0FFF << 4 | 1);  // paragraph style, based on nothing
    std_normal.u16(0 << 4 | 2);       // next: Normal; two UPX
    std_normal.u16(0);                // bchUpe, set below
    std_normal.u16(0);                // grfstd
    std_normal.u16(6);
    std_normal.utf16(u"Normal");
    std_normal.u16(0);
    std_normal.u16(2);  // paragraph UPX: istd only
    std_normal.u16(0);
    std_normal.u16(0);  // character UPX: empty
    std_normal.str()[6] = static_cast<char>(std_normal.size());

    Bytes std_dpf;
    std_dpf.u16(65);               // sti 65 (Default Paragraph Font)
    std_dpf.u16(0x0FFF << 4 | 2);  // character style
    std_dpf.u16(10 << 4 | 1);
    std_dpf.u16(0);
    std_dpf.u16(0);
    std_dpf.u16(22);
    std_dpf.utf16(u"Default Paragraph Font");
    std_dpf.u16(0);
    std_dpf.u16(0);  // character UPX: empty
    std_dpf.str()[6] = static_cast<char>(std_dpf.size());

    Bytes s;
    s.u16(18);                     // cbStshi
    s.u16(15);                     // cstd: the fixed built-in slots
    s.u16(10);                     // cbSTDBaseInFile
    s.u16(1);                      // fStdStylenamesWritten
    s.u16(0x5B);                   // stiMaxWhenSaved
    s.u16(15);                     // istdMaxFixedWhenSaved
    s.u16(0);                      // nVerBuiltInNamesWhenSaved
    s.u16(0), s.u16(0), s.u16(0);  // default fonts: font 0
    for (int istd = 0; istd < 15; ++istd) {
        Bytes* one = istd == 0 ? &std_normal : istd == 10 ? &std_dpf : nullptr;
        if (!one) {
            s.u16(0);
            continue;
        }
        s.u16(static_cast<std::uint16_t>(one->size()));
        s.append(one->str());
    }
    return s.str();
}

std::string font_table() {
    struct Font {
        const char16_t* name;
        std::uint8_t ffid;
    } fonts[] = {{u"Times New Roman", 0x16}, {u"Symbol", 0x17}, {u"Arial", 0x26}};
    Bytes s;
    s.u16(static_cast<std::uint16_t>(std::size(fonts)));
    s.u16(0);  // cbExtra
    for (const auto& f : fonts) {
        std::u16string name(f.name);
        s.u8(static_cast<std::uint8_t>(39 + 2 * (name.size() + 1)));
        s.u8(f.ffid);
        s.u16(400);                    // weight
        s.u8(f.ffid == 0x17 ? 2 : 0);  // charset: symbol, else ANSI
        s.u8(0);
        s.zeros(10 + 24);  // panose, font signature
        s.utf16(name);
        s.u16(0);
    }
    return s.str();
}

std::string dop() {
    Bytes d;
    d.zeros(500);
    d.str()[0] = 0x02;                            // widow control
    d.str()[10] = static_cast<char>(720 & 0xFF);  // default tab stop: half an inch
    d.str()[11] = static_cast<char>(720 >> 8);
    return d.str();
}

struct Built {
    std::string word_document;
    std::string table;
};

Built build_doc(const std::vector<std::u16string>& paragraphs) {
    std::u16string text;
    std::vector<std::uint32_t> para_end;  // CP after each paragraph mark
    for (const auto& p : paragraphs) {
        text += p;
        text.push_back(0x0D);
        para_end.push_back(static_cast<std::uint32_t>(text.size()));
    }
    const std::uint32_t ccp = static_cast<std::uint32_t>(text.size());
    const std::uint32_t fc_end = kTextStart + 2 * ccp;

    Bytes w;
    w.zeros(kTextStart);
    w.utf16(text);
    const std::uint32_t fc_sepx = w.size();
    w.u16(24);
    for (auto [sprm, value] : {std::pair<std::uint16_t, std::uint16_t>{0xB01F, 11906},
                               {0xB020, 16838},
                               {0xB021, 1440},
                               {0xB022, 1440},
                               {0x9023, 1440},
                               {0x9024, 1440}}) {
        w.u16(sprm), w.u16(value);
    }
    w.pad_to(512);

    // Character properties: one run over all text, default properties.
    const std::uint32_t pn_chpx = w.size() / 512;
    {
        std::size_t page = w.size();
        w.u32(kTextStart), w.u32(fc_end);
        w.u8(0);
        w.zeros(page + 511 - w.size());
        w.u8(1);
    }
    // Paragraph properties: one entry per paragraph, all pointing at one PapxInFkp (style 0).
    constexpr std::size_t kPerPage = 29;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> papx_pages;  // first fc, pn
    for (std::size_t first = 0; first < para_end.size(); first += kPerPage) {
        std::size_t n = std::min(kPerPage, para_end.size() - first);
        std::size_t page = w.size();
        std::uint32_t start_cp = first == 0 ? 0 : para_end[first - 1];
        papx_pages.emplace_back(kTextStart + 2 * start_cp, static_cast<std::uint32_t>(page / 512));
        w.u32(kTextStart + 2 * start_cp);
        for (std::size_t i = 0; i < n; ++i) w.u32(kTextStart + 2 * para_end[first + i]);
        for (std::size_t i = 0; i < n; ++i) {
            w.u8(506 / 2);
            w.zeros(12);
        }
        w.zeros(page + 506 - w.size());
        w.u8(0), w.u8(1), w.u16(0);  // PapxInFkp: cb 0, cb' 1, istd 0
        w.u8(0);
        w.u8(static_cast<std::uint8_t>(n));
    }

    Bytes t;
    std::pair<std::uint32_t, std::uint32_t> fclcb[kFcLcbPairs] = {};
    auto place = [&](int index, const std::string& data) {
        fclcb[index] = {t.size(), static_cast<std::uint32_t>(data.size())};
        t.append(data);
    };
    place(kStshf, style_sheet());
    fclcb[kStshfOrig] = fclcb[kStshf];
    {
        Bytes sed;
        sed.u32(0), sed.u32(ccp);
        sed.u16(0), sed.u32(fc_sepx), sed.u16(0), sed.u32(0xFFFFFFFF);
        place(kPlcfSed, sed.str());
    }
    {
        Bytes chpx;
        chpx.u32(kTextStart), chpx.u32(fc_end), chpx.u32(pn_chpx);
        place(kPlcfBteChpx, chpx.str());
    }
    {
        Bytes papx;
        for (auto& [fc, pn] : papx_pages) papx.u32(fc);
        papx.u32(fc_end);
        for (auto& [fc, pn] : papx_pages) papx.u32(pn);
        place(kPlcfBtePapx, papx.str());
    }
    {
        Bytes clx;
        clx.u8(0x02);  // Pcdt
        clx.u32(4 * 2 + 8);
        clx.u32(0), clx.u32(ccp);
        clx.u16(0);
        clx.u32(kTextStart);  // fCompressed clear: UTF-16 text
        clx.u16(0);
        place(kClx, clx.str());
    }
    place(kSttbfFfn, font_table());
    place(kDop, dop());

    // The FIB.
    Bytes f;
    f.u16(0xA5EC);  // wIdent
    f.u16(0x00C1);  // nFib
    f.u16(0);
    f.u16(0x0409);  // lid
    f.u16(0);       // pnNext
    f.u16(0x1200);  // fWhichTblStm (1Table), fExtChar
    f.u16(0x00BF);  // nFibBack
    f.u32(0);       // lKey
    f.u8(0), f.u8(0);
    f.u16(0), f.u16(0);
    f.u32(kTextStart), f.u32(fc_end);  // where older readers look for the text
    f.u16(14);
    f.zeros(28);
    f.u16(22);
    const std::uint32_t lw[22] = {w.size(),
                                  0,
                                  0,
                                  ccp,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  pn_chpx,
                                  pn_chpx,
                                  1,
                                  papx_pages.front().second,
                                  papx_pages.front().second,
                                  static_cast<std::uint32_t>(papx_pages.size()),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
    for (auto v : lw) f.u32(v);
    f.u16(kFcLcbPairs);
    for (auto& [fc, lcb] : fclcb) f.u32(fc), f.u32(lcb);
    f.u16(0);  // cswNew
    std::memcpy(w.str().data(), f.str().data(), f.size());
    // Some readers take the text only from a stream outside the mini stream (4096 bytes and
    // more); the FIB's cbMac still ends at the real data.
    if (w.size() < 4096) w.zeros(4096 - w.size());
    return {std::move(w.str()), std::move(t.str())};
}

class DocWriter : public office::PerMessageWriter {
public:
    DocWriter(Output& out, const WriterOptions& options)
        : PerMessageWriter(out, options, ".doc", false) {}

protected:
    common::Result<void> write_file(int fd, const MessageInfo& info, mime::Document& doc,
                                    const mime::Spool&) override {
        const office::MessageLayout l = office::layout_message(doc, info.internal_date);
        std::vector<std::u16string> paras;
        paras.push_back(word_text(l.title));
        for (const auto& [label, value] : l.header)
            paras.push_back(word_text(label + ": " + value));
        paras.emplace_back();
        for (const auto& p : l.body) {
            paras.push_back(word_text((p.bullet ? "\xE2\x80\xA2 " : "") + p.text));
        }
        if (!l.attachments.empty()) {
            paras.emplace_back();
            paras.push_back(u"Attachments:");
            for (const auto& a : l.attachments) paras.push_back(word_text("\xE2\x80\xA2 " + a));
        }
        Built b = build_doc(paras);
        container::CompoundFile cf;
        cf.set_clsid(container::CompoundFile::kRoot,
                     {0x06, 0x09, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
        cf.add_stream(container::CompoundFile::kRoot, "WordDocument", std::move(b.word_document));
        cf.add_stream(container::CompoundFile::kRoot, "1Table", std::move(b.table));
        return cf.write(fd);
    }
};

}  // namespace

std::unique_ptr<Writer> make_doc_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<DocWriter>(output, options);
}

}  // namespace parcelo::formats
