// The DOC writer: a Word 97-2003 binary document (WordDocument and 1Table streams in a compound
// file) with the text stored as UTF-16 in one piece, default formatting only.
#include "formats/doc.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/container/compound_file.hpp"
#include "formats/office.hpp"

namespace parcelo::formats {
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
// Each pair is a 4-byte offset and a 4-byte length, so the array takes 744 of the FIB's 900 bytes.
constexpr int kFcLcbPairs = 93;
// Slots in the FIB's offset and length array, fixed by the file format. Slots that get no data
// stay 0/0, which marks the structure as absent.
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

// Builds two style definitions, Normal and Default Paragraph Font, and then the table that holds
// them by slot number. Each definition starts with five 16-bit words, which is the 10 given as
// cbSTDBaseInFile; a change to that base has to change both.
std::string style_sheet() {
    Bytes std_normal;
    std_normal.u16(0x0000);           // sti 0 (Normal)
    std_normal.u16(0x0FFF << 4 | 1);  // paragraph style, based on nothing
    std_normal.u16(0 << 4 | 2);       // next: Normal; two UPX
    std_normal.u16(0);                // bchUpe, set below
    std_normal.u16(0);                // grfstd
    // The name is stored with its length in characters in front and a zero unit behind; the length
    // does not count the zero.
    std_normal.u16(6);
    std_normal.utf16(u"Normal");
    std_normal.u16(0);
    std_normal.u16(2);  // paragraph UPX: istd only
    std_normal.u16(0);
    std_normal.u16(0);  // character UPX: empty
    // bchUpe is the fourth 16-bit word, so it starts at byte 6. It holds the size of the whole
    // definition, known only now. Writing the low byte is enough while the size stays below 256:
    // this one is 32 bytes, the next one 60.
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
    // A style's number is its position in this list, so unused slots must still be written, as a
    // zero length. Leaving them out would move the character style away from slot 10.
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

// The order of the fonts matters because they are referred to by index: the style sheet's default
// font 0 is the first entry here.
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
        // The length byte does not count itself. The fixed fields after it take 39 bytes, and the
        // name takes two bytes per character plus its zero unit: "Arial" gives 39 + 2 * 6 = 51.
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
    // 720 twips is 0x02D0, stored low byte first as D0 02.
    d.str()[10] = static_cast<char>(720 & 0xFF);  // default tab stop: half an inch
    d.str()[11] = static_cast<char>(720 >> 8);
    return d.str();
}

// The two streams belong together: the table stream holds offsets into the document stream, and
// the FIB there holds offsets into the table stream.
struct Built {
    std::string word_document;
    std::string table;
};

// Lays out the document stream first, then the table stream that points into it, and the FIB last,
// because it needs the offsets and page numbers of both. The list must hold at least one
// paragraph, since the FIB reads the first PAPX page, and no paragraph may contain 0x0D.
Built build_doc(const std::vector<std::u16string>& paragraphs) {
    std::u16string text;
    std::vector<std::uint32_t> para_end;  // CP after each paragraph mark
    for (const auto& p : paragraphs) {
        text += p;
        text.push_back(0x0D);
        para_end.push_back(static_cast<std::uint32_t>(text.size()));
    }
    const std::uint32_t ccp = static_cast<std::uint32_t>(text.size());
    // Character positions count UTF-16 units, file offsets count bytes. Paragraphs "ab" and ""
    // give the text "ab\r\r", ends 3 and 4, ccp 4 and fc_end 0x400 + 8 = 0x408.
    const std::uint32_t fc_end = kTextStart + 2 * ccp;

    Bytes w;
    // Keeps room for the FIB, so that text offsets are final from the start; the finished FIB is
    // copied over these zeros at the end.
    w.zeros(kTextStart);
    w.utf16(text);
    const std::uint32_t fc_sepx = w.size();
    // Byte length of the section properties: six entries of a 2-byte code and a 2-byte value. They
    // set an A4 page, 11906 by 16838 twips, with margins of 1440 twips, one inch.
    w.u16(24);
    for (auto [sprm, value] : {std::pair<std::uint16_t, std::uint16_t>{0xB01F, 11906},
                               {0xB020, 16838},
                               {0xB021, 1440},
                               {0xB022, 1440},
                               {0x9023, 1440},
                               {0x9024, 1440}}) {
        w.u16(sprm), w.u16(value);
    }
    // Property pages are addressed by number, offset / 512, so the first one must begin on a
    // 512-byte boundary.
    w.pad_to(512);

    // Character properties: one run over all text, default properties.
    const std::uint32_t pn_chpx = w.size() / 512;
    {
        std::size_t page = w.size();
        w.u32(kTextStart), w.u32(fc_end);
        // A zero offset means that the run has no properties of its own and takes the defaults.
        // The page's last byte, at 511, holds the number of runs.
        w.u8(0);
        w.zeros(page + 511 - w.size());
        w.u8(1);
    }
    // Paragraph properties: one entry per paragraph, all pointing at one PapxInFkp (style 0).
    constexpr std::size_t kPerPage = 29;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> papx_pages;  // first fc, pn
    // A page holds n + 1 offsets of 4 bytes and n entries of 13 bytes below byte 506, where the
    // shared properties sit. For 29 paragraphs that is 120 + 377 = 497 bytes; 30 would need 514. A
    // text of 70 paragraphs is split into pages of 29, 29 and 12.
    for (std::size_t first = 0; first < para_end.size(); first += kPerPage) {
        std::size_t n = std::min(kPerPage, para_end.size() - first);
        std::size_t page = w.size();
        // Each page begins at the offset where the one before it ended, so the pages cover the
        // text without a gap.
        std::uint32_t start_cp = first == 0 ? 0 : para_end[first - 1];
        papx_pages.emplace_back(kTextStart + 2 * start_cp, static_cast<std::uint32_t>(page / 512));
        w.u32(kTextStart + 2 * start_cp);
        for (std::size_t i = 0; i < n; ++i) w.u32(kTextStart + 2 * para_end[first + i]);
        for (std::size_t i = 0; i < n; ++i) {
            // The entry's offset is counted in 2-byte words, hence the halving: 253 stands for
            // byte 506. The 12 zeros are the rest of the 13-byte entry.
            w.u8(506 / 2);
            w.zeros(12);
        }
        w.zeros(page + 506 - w.size());
        w.u8(0), w.u8(1), w.u16(0);  // PapxInFkp: cb 0, cb' 1, istd 0
        // One filler byte brings the page to 511, and the paragraph count fills the last byte. The
        // page is then exactly 512 bytes long, so the next one starts aligned without padding.
        w.u8(0);
        w.u8(static_cast<std::uint8_t>(n));
    }

    Bytes t;
    std::pair<std::uint32_t, std::uint32_t> fclcb[kFcLcbPairs] = {};
    auto place = [&](int index, const std::string& data) {
        // The offset has to be taken before the append, while the stream's size is still the place
        // where the data will start.
        fclcb[index] = {t.size(), static_cast<std::uint32_t>(data.size())};
        t.append(data);
    };
    place(kStshf, style_sheet());
    fclcb[kStshfOrig] = fclcb[kStshf];
    {
        Bytes sed;
        // One section covering the whole text: its start and end positions, then a 12-byte
        // descriptor that points at the section properties in the document stream.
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
        // The format wants all offsets first, closed by the end of the text, and then all page
        // numbers, so the list is walked twice. Three pages give four offsets and three numbers,
        // 28 bytes.
        for (auto& [fc, pn] : papx_pages) papx.u32(fc);
        papx.u32(fc_end);
        for (auto& [fc, pn] : papx_pages) papx.u32(pn);
        place(kPlcfBtePapx, papx.str());
    }
    {
        Bytes clx;
        clx.u8(0x02);  // Pcdt
        // Length of what follows: two 4-byte character positions and one 8-byte piece descriptor.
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
    // A count of 16-bit values, followed by the 14 values themselves, all zero.
    f.u16(14);
    f.zeros(28);
    f.u16(22);
    // The first entry is the stream's length and must be read before the padding at the end of
    // this function. Next come the text length in characters and, for the CHPX and PAPX pages in
    // turn, the first page number twice and the number of pages.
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
    // Copies 900 bytes into the 1024 reserved at the front; the rest of that room stays zero and
    // the text behind it is untouched.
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
