// One message with a 40 MiB attachment through the office writers: what a reader takes out of
// the file is the attachment's very bytes (where the format keeps them) or its listed size,
// and the writer's peak memory stays within a bound in the size of the attachment.
#include <gtest/gtest.h>

#include "formats/doc.hpp"
#include "formats/docx.hpp"
#include "formats/msg.hpp"
#include "formats_office_messages.hpp"
#include "large_attachment.hpp"

namespace ot = office_test;
using namespace parcelo;

namespace {

using large_attachment::kAttachment;

// Prints what the reader finds: for MSG the first attachment's length and SHA-256 (olefile in
// strict mode), for DOCX and DOC the document's text.
const char* kRead = R"PY(
import sys, hashlib, zipfile, subprocess
kind, path = sys.argv[1], sys.argv[2]
if kind == "msg":
    import olefile
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    data = ole.openstream(["__attach_version1.0_#00000000", "__substg1.0_37010102"]).read()
    print(len(data), hashlib.sha256(data).hexdigest())
elif kind == "docx":
    z = zipfile.ZipFile(path)
    if z.testzip() is not None: sys.exit("bad CRC")
    print(z.read("word/document.xml").decode("utf-8"))
else:
    print(subprocess.run(["antiword", "-m", "UTF-8.txt", path], capture_output=True,
                         text=True, check=True).stdout)
)PY";

struct Case {
    const char* kind;
    ot::MakeWriter make;
    const char* needs;  // the reader's Python module or program
    // Peak memory the writer may add, in attachments: MSG keeps the bytes once (the compound
    // file holds its streams until written), DOCX and DOC list the attachment only; one more
    // copy of the message or of the attachment goes beyond.
    double peak_in_attachments;
};

class LargeAttachment : public ::testing::TestWithParam<Case> {};

TEST_P(LargeAttachment, ReadersFindItAndMemoryStaysWithinBound) {
    const Case& c = GetParam();
    const bool module = std::string(c.kind) == "msg";
    if (module ? !ot::have_python_module(c.needs) : !ot::have(c.needs)) {
        GTEST_SKIP() << c.needs << " is not installed";
    }
    ot::ScratchDir dir;
    auto out =
        formats::Output::create(dir.path(), "user@example.com", std::chrono::system_clock::now());
    ASSERT_TRUE(out) << out.error().message;
    formats::WriterOptions opts;
    opts.account = "user@example.com";
    auto w = c.make(*out, opts);
    ASSERT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}));
    auto added = large_attachment::add_measured(*w, out->root(), /*with_sync=*/false);
    const std::size_t grown = added.grown_kb;
    ASSERT_TRUE(added.result) << added.result.error().message;
    EXPECT_LE(grown * 1024.0, c.peak_in_attachments * kAttachment)
        << c.kind << " peaked " << grown / 1024 << " MiB above where it started";
    ASSERT_TRUE(w->end_folder());
    ASSERT_TRUE(w->finish());
    ASSERT_TRUE(w->sync());

    auto files = ot::files_with(out->root(), std::string(".") + c.kind);
    ASSERT_EQ(files.size(), 1u);
    ot::spit(dir.path() / "read.py", kRead);
    auto read = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "read.py").string()) + " " +
                        c.kind + " " + ot::quote(files[0].string()));
    ASSERT_EQ(read.rc, 0) << read.out;
    if (module) {
        EXPECT_EQ(read.out, std::to_string(kAttachment) + " " + added.sha + "\n");
    } else {
        EXPECT_NE(read.out.find("big.bin (40.0 MB)"), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("See the file."), std::string::npos) << read.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, LargeAttachment,
                         ::testing::Values(Case{"msg", formats::make_msg_writer, "olefile", 1.5},
                                           Case{"docx", formats::make_docx_writer, "python3", 0.25},
                                           Case{"doc", formats::make_doc_writer, "antiword", 0.25}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
