// One message with a 40 MiB attachment through the writers that carry attachments as files or
// parts (PST, MHT, HTML): the reader of each format takes out the very bytes, and the writer's
// peak memory stays within a bound in the size of the attachment.
#include <gtest/gtest.h>

#include "formats/html.hpp"
#include "formats/mht.hpp"
#include "formats_office_messages.hpp"
#include "large_attachment.hpp"

namespace parcelo::formats {
std::unique_ptr<Writer> make_pst_writer(Output& output, const WriterOptions& options);
}

namespace ot = office_test;
using namespace parcelo;
namespace la = large_attachment;

namespace {

// Prints the length and SHA-256 of the attachment "big.bin" as the format's reader finds it:
// readpst's separate files for PST, Python's email for MHT, the page's "_files" folder for
// HTML. `root` is the backup's folder; `work` a scratch folder for readpst.
const char* kRead = R"PY(
import sys, os, hashlib, subprocess, email, email.policy
kind, root, work = sys.argv[1], sys.argv[2], sys.argv[3]
def files(ext):
    return [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(ext)]
if kind == "pst":
    subprocess.run(["readpst", "-q", "-S", "-o", work, files(".pst")[0]], check=True)
    found = [os.path.join(d, f) for d, _, fs in os.walk(work) for f in fs if f.endswith("big.bin")]
    data = open(found[0], "rb").read()
elif kind == "mht":
    msg = email.message_from_binary_file(open(files(".mht")[0], "rb"), policy=email.policy.default)
    data = [p for p in msg.walk() if p.get_filename() == "big.bin"][0].get_payload(decode=True)
else:
    page = files(".html")[0]
    data = open(os.path.join(page[:-len(".html")] + "_files", "big.bin"), "rb").read()
print(len(data), hashlib.sha256(data).hexdigest())
)PY";

struct Case {
    const char* kind;
    ot::MakeWriter make;
    const char* needs;  // the reader's program
    // Peak memory the writer may add, in attachments: the parsed message holds the decoded
    // bytes once, and each writer writes them from there; one more copy goes beyond.
    double peak_in_attachments;
};

class LargeAttachmentCarried : public ::testing::TestWithParam<Case> {};

TEST_P(LargeAttachmentCarried, ReaderGetsTheBytesAndMemoryStaysWithinBound) {
    const Case& c = GetParam();
    if (!ot::have(c.needs)) GTEST_SKIP() << c.needs << " is not installed";
    ot::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "backup");
    auto out = formats::Output::create(dir.path() / "backup", "user@example.com",
                                       std::chrono::system_clock::now());
    ASSERT_TRUE(out) << out.error().message;
    formats::WriterOptions opts;
    opts.account = "user@example.com";
    auto w = c.make(*out, opts);
    ASSERT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}));
    auto added = la::add_measured(*w, out->root(), /*with_sync=*/true);
    const std::size_t grown = added.grown_kb;
    ASSERT_TRUE(added.result) << added.result.error().message;
#ifndef __SANITIZE_ADDRESS__  // which holds freed blocks back on purpose
    EXPECT_LE(grown * 1024.0, c.peak_in_attachments * la::kAttachment)
        << c.kind << " peaked " << grown / 1024 << " MiB above where it started";
#else
    (void)grown;
#endif
    ASSERT_TRUE(w->end_folder());
    ASSERT_TRUE(w->finish());
    ASSERT_TRUE(w->sync());

    ot::spit(dir.path() / "read.py", kRead);
    std::filesystem::create_directories(dir.path() / "work");
    auto read = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "read.py").string()) + " " +
                        c.kind + " " + ot::quote(out->root().string()) + " " +
                        ot::quote((dir.path() / "work").string()));
    ASSERT_EQ(read.rc, 0) << read.out;
    EXPECT_EQ(read.out, std::to_string(la::kAttachment) + " " + added.sha + "\n");
}

INSTANTIATE_TEST_SUITE_P(Writers, LargeAttachmentCarried,
                         ::testing::Values(Case{"pst", formats::make_pst_writer, "readpst", 1.5},
                                           Case{"mht", formats::make_mht_writer, "python3", 1.5},
                                           Case{"html", formats::make_html_writer, "python3", 1.5}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
