/*
 * Writes a message as a DOCX package, a ZIP archive of XML parts. For each message the writer lays
 * out the content, renders the document and the core properties into strings, and adds them to the
 * archive beside five fixed parts that are packed once and shared. The parts refer to each other
 * by name: content types and relationships name the files, and the document's paragraphs name
 * style ids and a list number defined in the styles and numbering parts. A change to one of these
 * names must be made on both sides. The first error ends the file and is returned.
 */
#include "formats/docx.hpp"

#include <common/date_text.hpp>
#include <ctime>

#include "formats/container/zip.hpp"
#include "formats/markup_escape.hpp"
#include "formats/office.hpp"

namespace parcelo::formats {
namespace {

constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Two similar prefixes that are not interchangeable: this one is the namespace of the .rels files
// and the stem of the core-properties type, while kDocRel is the stem of the document, styles and
// numbering types.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kDocRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Part names here start with a slash, unlike the entry names in the archive. A part with a type of
// its own needs an Override here as well as an entry in write_file's list; otherwise it falls back
// to plain application/xml.
std::string content_types() {
    return std::string(kXmlDecl) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
           "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "</Types>";
}

// The entry point of the package: a reader finds the main document and the properties through
// these targets, which are relative to the package root.
std::string package_rels() {
    return std::string(kXmlDecl) + "<Relationships xmlns=\"" + kRelNs + "\">" +
           "<Relationship Id=\"rId1\" Type=\"" + kDocRel +
           "/officeDocument\" Target=\"word/document.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           kRelNs +
           "/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
           "</Relationships>";
}

// Targets are relative to word/, so "styles.xml" means word/styles.xml. The document never
// mentions these ids; readers find both parts by relationship type.
std::string document_rels() {
    return std::string(kXmlDecl) + "<Relationships xmlns=\"" + kRelNs + "\">" +
           "<Relationship Id=\"rId1\" Type=\"" + kDocRel + "/styles\" Target=\"styles.xml\"/>" +
           "<Relationship Id=\"rId2\" Type=\"" + kDocRel +
           "/numbering\" Target=\"numbering.xml\"/>"
           "</Relationships>";
}

// Font sizes are in half-points, so 22 is 11 pt and the title's 36 is 18 pt. Spacing is in
// twentieths of a point, so 120 is 6 pt, and the automatic line value counts 240ths of a line, so
// 264 is 1.1 lines. The outline level counts from zero: 1 is the second level.
std::string styles() {
    return std::string(kXmlDecl) + "<w:styles xmlns:w=\"" + kW + "\">" +
           "<w:docDefaults><w:rPrDefault><w:rPr>"
           "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" "
           "w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"
           "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
           "<w:spacing w:after=\"120\" w:line=\"264\" w:lineRule=\"auto\"/>"
           "</w:pPr></w:pPrDefault></w:docDefaults>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
           "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
           "<w:pPr><w:spacing w:after=\"240\"/></w:pPr>"
           "<w:rPr><w:b/><w:sz w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
           "<w:pPr><w:keepNext/><w:spacing w:before=\"240\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
           "<w:rPr><w:b/><w:sz w:val=\"26\"/><w:szCs w:val=\"26\"/></w:rPr></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\">"
           "<w:name w:val=\"List Paragraph\"/><w:basedOn w:val=\"Normal\"/>"
           "<w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
           "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\">"
           "<w:name w:val=\"Normal Table\"/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
           "<w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" "
           "w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
           "</w:styles>";
}

// Defines the single bullet list, which paragraph() refers to as numId 1. The text is indented by
// 720 twips and the bullet hangs 360 to its left, so it stands at 360.
std::string numbering() {
    return std::string(kXmlDecl) + "<w:numbering xmlns:w=\"" + kW + "\">" +
           "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/>"
           "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/>"
           "<w:lvlText w:val=\"\xE2\x80\xA2\"/><w:lvlJc w:val=\"left\"/>"
           "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
           "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
           "</w:numbering>";
}

// Title and creator come from the message, so both are escaped; the date must be in the W3CDTF
// form that its xsi:type declares.
std::string core(const std::string& title, const std::string& creator, std::int64_t created) {
    return std::string(kXmlDecl) +
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:title>" +
           xml_escape(title) +
           "</dc:title>"
           "<dc:creator>" +
           xml_escape(creator) +
           "</dc:creator>"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
           common::w3c_date(created) + "</dcterms:created></cp:coreProperties>";
}

// The document is built in one string: its paragraphs append to it rather than make pieces.
void run(std::string& d, std::string_view text, bool bold = false) {
    d += "<w:r>";
    // The second flag, bCs, makes complex scripts such as Arabic and Hebrew bold as well.
    if (bold) d += "<w:rPr><w:b/><w:bCs/></w:rPr>";
    // Without xml:space a reader may drop the spaces at either end of the text.
    d += "<w:t xml:space=\"preserve\">";
    append_xml_escaped(d, text);
    d += "</w:t></w:r>";
}

// The schema wants the properties before the runs, and the style before the numbering. The style
// id goes in unescaped, so it must be a constant from styles(). Empty text gives a paragraph
// without a run, which shows as a blank line.
void paragraph(std::string& d, std::string_view text, const char* style = nullptr,
               bool bullet = false) {
    d += "<w:p>";
    if (style || bullet) {
        d += "<w:pPr>";
        if (style) d.append("<w:pStyle w:val=\"").append(style).append("\"/>");
        if (bullet) d += "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
        d += "</w:pPr>";
    }
    if (!text.empty()) run(d, text);
    d += "</w:p>";
}

// The width of 5000 is in fiftieths of a percent, hence 100%. The columns add up to 1500 + 7860 =
// 9360 twips, just inside the 11906 - 2 * 1270 = 9366 between the page margins set in document().
void header_table(std::string& d, const office::MessageLayout& l) {
    d += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableNormal\"/><w:tblW w:w=\"5000\" "
         "w:type=\"pct\"/><w:tblBorders>"
         "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A0A0A0\"/>"
         "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A0A0A0\"/>"
         "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"D0D0D0\"/>"
         "</w:tblBorders><w:tblLook w:val=\"0000\"/></w:tblPr>"
         "<w:tblGrid><w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"7860\"/></w:tblGrid>";
    for (const auto& [label, value] : l.header) {
        d += "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"1500\" w:type=\"dxa\"/></w:tcPr><w:p>";
        run(d, label + ":", true);
        d += "</w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"7860\" w:type=\"dxa\"/></w:tcPr><w:p>";
        // An empty value still leaves its <w:p> in place, since a table cell must contain a
        // paragraph.
        if (!value.empty()) run(d, value);
        d += "</w:p></w:tc></w:tr>";
    }
    d += "</w:tbl>";
}

std::string document(const office::MessageLayout& l) {
    std::size_t text = 0;
    // An estimate that spares reallocations, not a limit: ten paragraphs of 100 bytes reserve 10 *
    // 196 + 4096 = 6056 bytes, and the string still grows if escaping needs more.
    for (const auto& p : l.body) text += p.text.size() + 96;  // markup around each paragraph
    std::string d;
    d.reserve(text + 4096);
    d.append(kXmlDecl).append("<w:document xmlns:w=\"").append(kW);
    d.append("\" xmlns:r=\"").append(kDocRel).append("\"><w:body>");
    paragraph(d, l.title, "Title");
    header_table(d, l);
    // An empty paragraph keeps the body apart from the table.
    paragraph(d, "");
    for (const auto& p : l.body) {
        paragraph(d, p.text, p.bullet ? "ListParagraph" : nullptr, p.bullet);
    }
    if (!l.attachments.empty()) {
        paragraph(d, "Attachments", "Heading2");
        for (const auto& a : l.attachments) paragraph(d, a, "ListParagraph", true);
    }
    // Section properties must be the last child of the body. The page is A4 in twips, with 1440
    // (one inch) at top and bottom.
    d += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1440\" w:right=\"1270\" w:bottom=\"1440\" w:left=\"1270\" "
         "w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";
    d += "</w:body></w:document>";
    return d;
}

// The parts every package holds unchanged, deflated once per process (the first writer to
// need them builds them; C++ makes that safe across threads) and shared read-only after.
struct ConstantParts {
    using Packed = common::Result<container::PackedEntry>;
    // The whole Result is kept, so a failed packing is not lost here but reported by write_file.
    Packed content_types_part = container::ZipWriter::pack(content_types());
    Packed package_rels_part = container::ZipWriter::pack(package_rels());
    Packed document_rels_part = container::ZipWriter::pack(document_rels());
    Packed styles_part = container::ZipWriter::pack(styles());
    Packed numbering_part = container::ZipWriter::pack(numbering());
};

// Initialised on the first call only: a packing error is kept as well and meets each later
// message.
const ConstantParts& constant_parts() {
    static const ConstantParts parts;
    return parts;
}

// Keeps no state of its own: what belongs to one message lives in locals of write_file, and the
// shared parts are const.
class DocxWriter : public office::PerMessageWriter {
public:
    DocxWriter(Output& out, const WriterOptions& options)
        : PerMessageWriter(out, options, ".docx", false) {}

protected:
    common::Result<void> write_file(int fd, const MessageInfo& info, mime::Document& doc,
                                    const mime::Spool&) override {
        const office::MessageLayout l = office::layout_message(doc, info.internal_date);
        // The message's own date, or the internal date when it has none; the core properties and
        // the archive get the same value.
        const std::int64_t when = doc.date.value_or(info.internal_date);
        const ConstantParts& fixed = constant_parts();
        const std::string document_xml = document(l);
        const std::string core_xml = core(l.title, mime::format_mailboxes(doc.from), when);
        // A part is either one of the fixed ones or this message's own.
        struct Part {
            const char* name;
            const ConstantParts::Packed* fixed;
            const std::string* own;
        };
        const Part parts[] = {
            {"[Content_Types].xml", &fixed.content_types_part, nullptr},
            {"_rels/.rels", &fixed.package_rels_part, nullptr},
            {"word/document.xml", nullptr, &document_xml},
            {"word/_rels/document.xml.rels", &fixed.document_rels_part, nullptr},
            {"word/styles.xml", &fixed.styles_part, nullptr},
            {"word/numbering.xml", &fixed.numbering_part, nullptr},
            {"docProps/core.xml", nullptr, &core_xml},
        };
        container::ZipWriter z(fd, static_cast<std::time_t>(when));
        for (const Part& p : parts) {
            // This check must come before the double dereference below, which goes through the
            // pointer and then takes the packed entry out of the Result.
            if (p.fixed && !*p.fixed) return p.fixed->error();
            auto r = p.fixed ? z.add(p.name, **p.fixed) : z.add(p.name, *p.own);
            if (!r) return r;
        }
        // Comes after the last part because a ZIP archive ends with the directory of its entries;
        // without it readers cannot open the file.
        return z.finish();
    }
};

}  // namespace

std::unique_ptr<Writer> make_docx_writer(Output& output, const WriterOptions& options) {
    return std::make_unique<DocxWriter>(output, options);
}

}  // namespace parcelo::formats
