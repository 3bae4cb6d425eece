// Every message of two real-mail corpora (broken ones included) through the MSG, DOCX and DOC
// writers: each message gives one file, and each file passes its container's
// reader (olefile in strict mode, zipfile with every part parsed as XML).
#include <gtest/gtest.h>

#include "formats/doc.hpp"
#include "formats/docx.hpp"
#include "formats/msg.hpp"
#include "formats_office_messages.hpp"

namespace ot = office_test;

namespace {

const char* kCheckAll = R"PY(
import sys, zipfile, olefile, xml.etree.ElementTree as ET
bad = 0
for p in sys.argv[1:]:
    try:
        if p.endswith(".docx"):
            z = zipfile.ZipFile(p)
            if z.testzip() is not None: raise Exception("CRC")
            for n in z.namelist(): ET.fromstring(z.read(n))
        else:
            o = olefile.OleFileIO(p, raise_defects=olefile.DEFECT_INCORRECT)
            for e in o.listdir(): o.openstream(e).read()
    except Exception as e:
        bad += 1
        print(p + ": " + str(e))
print("checked %d bad %d" % (len(sys.argv) - 1, bad))
)PY";

std::vector<std::string> corpus() {
    std::vector<std::string> out;
    for (const auto& dir :
         {ot::python_mail(""), ot::enmime_mail("mail"), ot::enmime_mail("low-quality")}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            auto ext = e.path().extension();
            if (ext == ".txt" || ext == ".raw") out.push_back(ot::slurp(e.path()));
        }
    }
    return out;
}

struct Format {
    const char* ext;
    ot::MakeWriter make;
};

class OfficeCorpus : public ::testing::TestWithParam<Format> {};

TEST_P(OfficeCorpus, EveryMessageGivesAValidFile) {
    if (!ot::have_python_module("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
    auto messages = corpus();
    if (messages.size() < 40) GTEST_SKIP() << "test mail packages are missing";
    ot::ScratchDir dir;
    std::vector<std::string> errors;
    auto root = ot::write_messages(dir.path(), GetParam().make, messages, &errors);
    auto files = ot::files_with(root, GetParam().ext);
    // Even bytes GMime cannot read as a message (three in these corpora) are saved, as text.
    EXPECT_EQ(files.size(), messages.size());
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_TRUE(ot::files_with(root, ".part").empty());
    ot::spit(dir.path() / "check.py", kCheckAll);
    std::string cmd = "/usr/bin/python3 " + ot::quote((dir.path() / "check.py").string());
    for (const auto& f : files) cmd += " " + ot::quote(f.string());
    auto r = ot::run(cmd);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("checked " + std::to_string(files.size()) + " bad 0"), std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Writers, OfficeCorpus,
                         ::testing::Values(Format{".msg", parcelo::formats::make_msg_writer},
                                           Format{".docx", parcelo::formats::make_docx_writer},
                                           Format{".doc", parcelo::formats::make_doc_writer}),
                         [](const auto& info) { return std::string(info.param.ext + 1); });

}  // namespace
