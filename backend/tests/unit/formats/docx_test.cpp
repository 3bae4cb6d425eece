/*
 * Writes messages as .docx packages and reads them back in two ways. A script using only Python's
 * standard library checks the archive and its XML and prints the core properties and text runs,
 * which the test searches; LibreOffice then extracts the text of the same files. The script's
 * dumps and LibreOffice's texts both follow the order of the sorted file list, so an index found
 * in one is valid in the other.
 */
#include "formats/docx.hpp"

#include <gtest/gtest.h>

#include "formats_office_messages.hpp"

namespace ot = office_test;

namespace {

// Every part must parse as XML; prints the core properties and the document's text runs.
const char* kDocxCheck = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
if z.testzip() is not None: sys.exit("bad CRC")
names = set(z.namelist())
for need in ["[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml", "docProps/core.xml"]:
    if need not in names: sys.exit("missing " + need)
for n in names:
    if n.endswith(".xml") or n.endswith(".rels"): ET.fromstring(z.read(n))
core = ET.fromstring(z.read("docProps/core.xml"))
ns = {"dc": "http://purl.org/dc/elements/1.1/", "dcterms": "http://purl.org/dc/terms/"}
print("title=" + core.find("dc:title", ns).text)
print("creator=" + (core.find("dc:creator", ns).text or ""))
print("created=" + core.find("dcterms:created", ns).text)
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
doc = ET.fromstring(z.read("word/document.xml"))
for r in doc.iter(W + "r"):
    bold = r.find(W + "rPr/" + W + "b") is not None
    print(("B:" if bold else "T:") + "".join(t.text or "" for t in r.iter(W + "t")))
)PY";

TEST(DocxWriter, PackagesParseAndLibreOfficeReadsTheText) {
    // The module is part of Python's standard library, so this really asks whether python3 is
    // there.
    if (!ot::have_python_module("zipfile")) GTEST_SKIP() << "python3 is missing";
    ot::ScratchDir dir;
    // A control character and a lone surrogate's bytes must not reach the XML.
    std::string hostile =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: Bell \x07 and "
        "=?UTF-8?B?7aCA?= end\r\nDate: Tue, 07 Jan 2020 08:00:00 +0000\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nBody with \x01 control & <angle>.\r\n";
    std::vector<std::string> messages = {ot::fixture_message(), hostile};
    const auto dingus = ot::python_mail("msg_07.txt");
    if (std::filesystem::exists(dingus)) messages.push_back(ot::slurp(dingus));
    auto root = ot::write_messages(dir.path(), parcelo::formats::make_docx_writer, messages);
    auto files = ot::files_with(root, ".docx");
    ASSERT_EQ(files.size(), messages.size());
    std::sort(files.begin(), files.end());  // by date: fixture, hostile (2020), then 2001 first
    ot::spit(dir.path() / "check.py", kDocxCheck);
    std::vector<std::string> dumps;
    for (const auto& f : files) {
        auto r = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "check.py").string()) + " " +
                         ot::quote(f.string()));
        // The XML parser rejects characters that XML forbids, so a control character left in any
        // part shows up here as a nonzero exit code.
        EXPECT_EQ(r.rc, 0) << f << "\n" << r.out;
        dumps.push_back(r.out);
    }
    // Gives the index of the first dump that contains the text, or -1 if none does.
    auto find = [&](const std::string& needle) {
        for (std::size_t i = 0; i < dumps.size(); ++i) {
            if (dumps[i].find(needle) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    const std::string subject =
        "Re: Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // The "title=" prefix and the newline make this match the whole title. The fixture must be
    // found before going on, since -1 is no valid index into the dumps.
    int fx = find("title=" + subject + "\n");
    ASSERT_GE(fx, 0);
    const std::string& d = dumps[fx];
    // "B:" marks a bold run and "T:" any other, and the closing newline requires the run to end
    // there. The created property is in UTC: 11:00:00Z is the same moment as the header's 12:00:00
    // +0100, which the text keeps as written.
    for (const std::string& s :
         {std::string("creator=J\xC3\xBCrgen M\xC3\xBCller <juergen@example.com>\n"),
          std::string("created=2020-01-06T11:00:00Z\n"), std::string("B:From:\n"),
          std::string("B:Subject:\n"), std::string("T:Mon, 06 Jan 2020 12:00:00 +0100\n"),
          std::string("T:Second line: caf\xC3\xA9 & <tags>.\n"), std::string("T:Apples\n"),
          std::string("T:data.bin (23 bytes)\n")}) {
        EXPECT_NE(d.find(s), std::string::npos) << s << "\n" << d;
    }
    EXPECT_EQ(d.find("p{color:red}"), std::string::npos) << "style sheet leaked into the text";
    // Two spaces remain where the control character stood between them; the ampersand and angle
    // brackets are back because the parser has undone the escaping.
    EXPECT_GE(find("T:Body with  control & <angle>.\n"), 0);

    // The package checks have already run at this point, so only the LibreOffice part is given up.
    if (!ot::have_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed";
    auto texts = ot::libreoffice_text(files, dir.path());
    const std::string& t = texts[fx];
    // Plain fragments without run markers, since LibreOffice returns running text.
    for (const std::string& s : {subject, std::string("From:"), std::string("juergen@example.com"),
                                 std::string("Cc:"), std::string("First paragraph of the body."),
                                 std::string("Pears"), std::string("Inner note.eml")}) {
        EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
    }
    // Both strings must occur in the same document, and the result must agree with whether the
    // sample message was there to be written.
    bool dingus_seen = false;
    for (const auto& txt : texts) {
        EXPECT_FALSE(txt.empty());
        dingus_seen |= txt.find("This is the dingus fish.") != std::string::npos &&
                       txt.find("dingusfish.gif") != std::string::npos;
    }
    EXPECT_EQ(dingus_seen, std::filesystem::exists(dingus));
}

}  // namespace
