/*
 * Feeds mail to the MSG writer and has outside readers, olefile and where installed msgconvert,
 * say what the saved files hold, so no check rests on the writer's own view. Messages go in as raw
 * text, the writer leaves .msg files under an output root, and an embedded Python script turns
 * each file into JSON or lists that are compared with literals. The other tests cover a writer
 * that must go on after a failed save, and the cost of very large recipient lists. The fixture
 * skips its tests when olefile is missing.
 */
#include "formats/msg.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "formats_office_messages.hpp"
#include "formats/container/compound_file.hpp"

namespace ot = office_test;
using nlohmann::json;

namespace {

// Dumps a .msg as JSON through olefile in strict mode: for the message and each recipient and
// attachment, every property by tag (strings decoded from UTF-16, binaries as length and hex,
// fixed values as numbers). It fails when a string's recorded size is not its stream's + 2.
const char* kMsgDump = R"PY(
import sys, json, struct, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
def props(prefix, header):
    out = {}
    raw = ole.openstream(prefix + ["__properties_version1.0"]).read()
    for off in range(header, len(raw), 16):
        tag, flags, value = struct.unpack("<IIQ", raw[off:off + 16])
        ptype, name = tag & 0xFFFF, "%08X" % tag
        if ptype in (0x001F, 0x0102):
            data = ole.openstream(prefix + ["__substg1.0_" + name]).read()
            size = value & 0xFFFFFFFF
            if ptype == 0x001F:
                if size != len(data) + 2: sys.exit("size of %s: %d for %d bytes" % (name, size, len(data)))
                out[name] = data.decode("utf-16-le")
            else:
                if size != len(data): sys.exit("size of %s" % name)
                out[name] = {"len": len(data), "hex": data[:64].hex()}
        else:
            out[name] = value
    return out
res = {"message": props([], 32), "recipients": [], "attachments": [],
       "nameid": sorted("/".join(e) for e in ole.listdir() if e[0] == "__nameid_version1.0")}
for e in sorted(ole.listdir(streams=False, storages=True)):
    if e[0].startswith("__recip_version1.0_#"): res["recipients"].append(props([e[0]], 8))
    if e[0].startswith("__attach_version1.0_#"): res["attachments"].append(props([e[0]], 8))
print(json.dumps(res))
)PY";

// The script is written into `scratch` again on each call, so that directory must exist and be
// writable. A failed run records a failure without ending the test and gives an empty object; the
// subject search in RealMessagesReadBack then reads null from it, which matches no subject.
json dump(const std::filesystem::path& msg, const std::filesystem::path& scratch) {
    ot::spit(scratch / "dump.py", kMsgDump);
    auto r = ot::run("/usr/bin/python3 " + ot::quote((scratch / "dump.py").string()) + " " +
                     ot::quote(msg.string()));
    EXPECT_EQ(r.rc, 0) << r.out;
    if (r.rc != 0) return json::object();
    return json::parse(r.out);
}

// Two lowercase digits for each byte, the form Python's bytes.hex() prints, so the result compares
// directly with the "hex" fields of the dump: byte 0xFE gives d[15] and d[14], "fe".
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    // The loop variable is unsigned because a signed char of 0x80 or more would be negative, and
    // the shift would then index before the start of the digits.
    for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
    return h;
}

class MsgWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so the tests below can call olefile
        // without asking again.
        if (!ot::have_python_module("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
    }
    // GoogleTest builds a new fixture object for each test, so tests do not see each other's
    // files.
    ot::ScratchDir m_dir;
};

TEST_F(MsgWriter, FixtureKeepsUnicodeRecipientsAndAttachmentBytes) {
    auto root = ot::write_messages(m_dir.path(), parcelo::formats::make_msg_writer,
                                   {ot::fixture_message()});
    auto files = ot::files_with(root, ".msg");
    ASSERT_EQ(files.size(), 1u);
    // The name is the UTC date and time followed by the subject, with the colon of "Re:" turned
    // into an underscore. The literal is split before "e" because a hex escape takes in every hex
    // digit that follows: "\x9Fe" would be read as one escape.
    EXPECT_EQ(files[0].filename().string(),
              "2020-01-06 110000 Re_ Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.msg");
    json j = dump(files[0], m_dir.path());
    // Keys are property tags in hex: the first four digits name the property, the last four its
    // type, such as 001F for UTF-16 text, 0102 for binary, 0003 for a 32-bit integer and 0040 for
    // a FILETIME.
    const json& m = j["message"];
    EXPECT_EQ(m["001A001F"], "IPM.Note");
    EXPECT_EQ(m["0037001F"],
              "Re: Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    // The subject is stored whole and also in two pieces, the reply prefix with its trailing space
    // and the rest; put together, the pieces must give the whole again.
    EXPECT_EQ(m["003D001F"], "Re: ");
    EXPECT_EQ(m["0E1D001F"],
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(m["0042001F"], "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(m["0065001F"], "juergen@example.com");
    EXPECT_EQ(m["0C1F001F"], "juergen@example.com");
    EXPECT_EQ(m["0C1E001F"], "SMTP");
    EXPECT_EQ(m["0E04001F"], "Ann Example; bob@example.org");
    EXPECT_EQ(m["0E03001F"], "Carol");
    EXPECT_EQ(m["1035001F"], "<fixture-1@example.com>");
    // 2020-01-06 11:00:00 UTC as a FILETIME.
    EXPECT_EQ(m["00390040"], 132227820000000000ull);
    EXPECT_EQ(m["0E070003"], 0x11u);  // read, has attachments
    EXPECT_NE(m["1000001F"].get<std::string>().find("Second line: caf\xC3\xA9 & <tags>."),
              std::string::npos);
    EXPECT_NE(m["007D001F"].get<std::string>().find("Message-ID: <fixture-1@example.com>"),
              std::string::npos);
    ASSERT_TRUE(m.contains("10130102"));  // the HTML body
    EXPECT_EQ(j["message"]["3FDE0003"], 65001u);

    ASSERT_EQ(j["recipients"].size(), 3u);
    // The number is the MAPI recipient type, 1 for To and 2 for Cc. The dump sorts storages by
    // name, so the index follows the number in the storage name and this table must keep that
    // order.
    const std::pair<std::string, unsigned> want[] = {
        {"ann@example.com", 1}, {"bob@example.org", 1}, {"carol@example.net", 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(j["recipients"][i]["3003001F"], want[i].first);
        EXPECT_EQ(j["recipients"][i]["39FE001F"], want[i].first);
        EXPECT_EQ(j["recipients"][i]["3002001F"], "SMTP");
        EXPECT_EQ(j["recipients"][i]["0C150003"], want[i].second);
    }
    EXPECT_EQ(j["recipients"][0]["3001001F"], "Ann Example");

    ASSERT_EQ(j["attachments"].size(), 2u);
    const json& a = j["attachments"][0];
    EXPECT_EQ(a["3707001F"], "data.bin");
    EXPECT_EQ(a["370E001F"], "application/octet-stream");
    EXPECT_EQ(a["37050003"], 1u);
    // The dump holds hex for the first 64 bytes only, so this comparison covers the whole
    // attachment just as long as the fixture's is no longer than that.
    EXPECT_EQ(a["37010102"]["hex"], hex(ot::fixture_attachment()));
    // An attached mail is listed as an attachment with an .eml name and its own MIME type; its
    // bytes are not compared here.
    const json& nested = j["attachments"][1];
    EXPECT_EQ(nested["3707001F"], "Inner note.eml");
    EXPECT_EQ(nested["370E001F"], "message/rfc822");
    // The dump sorts these paths, so the order of the directory entries does not matter. Only the
    // names of the streams are compared, not their contents.
    EXPECT_EQ(j["nameid"], json::array({"__nameid_version1.0/__substg1.0_00020102",
                                        "__nameid_version1.0/__substg1.0_00030102",
                                        "__nameid_version1.0/__substg1.0_00040102"}));

    // The skip returns from the test, so whatever needs olefile alone has to stay above it.
    // Failures recorded up to here still count.
    if (!ot::have("msgconvert")) GTEST_SKIP() << "msgconvert is not installed";
    // The file name has spaces and non-ASCII characters, so it has to be quoted for the shell.
    auto conv = ot::run("cd " + ot::quote(m_dir.path().string()) + " && msgconvert --outfile - " +
                        ot::quote(files[0].string()));
    ASSERT_EQ(conv.rc, 0) << conv.out;
    for (const char* s :
         {"From: ", "juergen@example.com", "To: ", "ann@example.com", "Cc: ", "carol@example.net",
          "First paragraph of the body.", "filename=data.bin",
          "AAECAwQF/v8QIDBAUGBwgJCgsMDQ4PA=", "<fixture-1@example.com>", "Inner note.eml"}) {
        EXPECT_NE(conv.out.find(s), std::string::npos) << s << "\n" << conv.out;
    }
}

// Real mail nobody here wrote; the subject through olefile, the rest through msgconvert.
TEST_F(MsgWriter, RealMessagesReadBack) {
    struct Case {
        std::filesystem::path file;
        std::string subject;        // as stored, UTF-8
        std::string in_msgconvert;  // ASCII text that msgconvert must show
        int attachments;
    } cases[] = {
        {ot::python_mail("msg_07.txt"), "Here is your dingus fish", "filename=dingusfish.gif", 1},
        {ot::enmime_mail("mail/qp-utf8-header.raw"), "MIME UTF8 Test \xC2\xA2 More Text",
         "marczak@inbucket.com", 0},
        {ot::enmime_mail("mail/attachment.raw"), "Attachment", "A text section", 1},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases) {
        // One missing file skips the whole test, since the count of files below is compared with
        // the full table.
        if (!std::filesystem::exists(c.file))
            GTEST_SKIP() << c.file << " is missing (test mail package)";
        messages.push_back(ot::slurp(c.file));
    }
    auto root = ot::write_messages(m_dir.path(), parcelo::formats::make_msg_writer, messages);
    auto files = ot::files_with(root, ".msg");
    ASSERT_EQ(files.size(), std::size(cases));
    for (const auto& c : cases) {
        // File names start with a date, so their order need not be that of the table; each case
        // finds its file by the stored subject instead.
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) {
            json j = dump(f, m_dir.path());
            return j["message"]["0037001F"] == c.subject;
        });
        ASSERT_NE(it, files.end()) << c.subject;
        json j = dump(*it, m_dir.path());
        EXPECT_EQ(j["attachments"].size(), static_cast<std::size_t>(c.attachments)) << c.subject;
        // Goes on to the next case rather than skipping, so the olefile checks still run for all
        // of them.
        if (!ot::have("msgconvert")) continue;
        auto conv = ot::run("cd " + ot::quote(m_dir.path().string()) +
                            " && msgconvert --outfile - " + ot::quote(it->string()));
        EXPECT_EQ(conv.rc, 0) << conv.out;
        EXPECT_NE(conv.out.find(c.in_msgconvert), std::string::npos) << conv.out;
    }
}

// A message to `recipients` people ("Person i <pi@example.test>", folded one to a line) with
// `attachments` small files "ai.txt".
std::string crowded_message(int recipients, int attachments) {
    std::string m = "From: a@example.test\r\nSubject: crowded\r\nTo: ";
    for (int i = 0; i < recipients; ++i) {
        auto n = std::to_string(i);
        m += (i ? ",\r\n Person " : "Person ") + n + " <p" + n + "@example.test>";
    }
    // The first line break ends the last To line, and the empty line ends the headers. The text
    // part comes first and has no file name, so attachment numbers start with a0.txt.
    m += "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
         "--B\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    for (int i = 0; i < attachments; ++i) {
        auto n = std::to_string(i);
        m += "--B\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a" + n +
             ".txt\r\n\r\nx\r\n";
    }
    return m + "--B--\r\n";
}

// Every recipient's SMTP address and every attachment's name, in storage order, through
// olefile in strict mode. Streams are opened from the tree olefile builds: its openstream()
// looks each name up among all siblings, which 10,000 siblings make too slow.
const char* kCrowdDump = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
def read(storage, name):
    e = {k.name: k for k in storage.kids}[name]
    return ole._open(e.isectStart, e.size).read().decode("utf-16-le")
kids = sorted(ole.root.kids, key=lambda k: k.name)
print(" ".join(read(k, "__substg1.0_39FE001F") for k in kids if k.name.startswith("__recip")))
print(" ".join(read(k, "__substg1.0_3707001F") for k in kids if k.name.startswith("__attach")))
)PY";

// 9,362 recipients once took 15 s: each new storage was compared with all its siblings.
// msgconvert reads the small one only: it needs 37 s for 2,000 recipients itself.
TEST_F(MsgWriter, ThousandsOfRecipientsAndAttachmentsCostNLogN) {
    struct Case {
        int recipients, attachments;
        const char* reader;
    };
    for (const Case& c : {Case{10000, 1000, "olefile"}, Case{500, 100, "msgconvert"}}) {
        if (std::string(c.reader) == "msgconvert" && !ot::have("msgconvert")) continue;
        // Each case gets its own directory, so that exactly one .msg is found below.
        ot::ScratchDir dir;
        // The counter is a running total, so the cost of this write is the difference between a
        // reading just before it and one just after.
        auto before = parcelo::formats::container::CompoundFile::name_comparisons();
        auto root = ot::write_messages(dir.path(), parcelo::formats::make_msg_writer,
                                       {crowded_message(c.recipients, c.attachments)});
        auto used = parcelo::formats::container::CompoundFile::name_comparisons() - before;
        // About ten entries for each recipient and attachment, at most about 30 comparisons
        // each in a balanced tree; comparing with every sibling would take n squared / 2.
        const auto objects = static_cast<std::uint64_t>(c.recipients + c.attachments);
        // For the large case the limit is 40 * 10 * 11,000 = 4.4 million, while comparing 10,000
        // recipients with all their siblings would take about 50 million. The small case alone
        // would not tell the two apart.
        EXPECT_LT(used, 40 * 10 * objects) << c.recipients;
        auto files = ot::files_with(root, ".msg");
        ASSERT_EQ(files.size(), 1u);

        std::string addresses, names;
        for (int i = 0; i < c.recipients; ++i)
            addresses += " p" + std::to_string(i) + "@example.test";
        for (int i = 0; i < c.attachments; ++i) names += " a" + std::to_string(i) + ".txt";
        if (std::string(c.reader) == "olefile") {
            ot::spit(dir.path() / "crowd.py", kCrowdDump);
            auto r = ot::run("/usr/bin/python3 " + ot::quote((dir.path() / "crowd.py").string()) +
                             " " + ot::quote(files[0].string()));
            ASSERT_EQ(r.rc, 0) << r.out;
            // Each item was added with a space in front, so substr(1) drops the first one and
            // leaves what the script prints. Comparing the whole output also proves count and
            // order.
            EXPECT_EQ(r.out, addresses.substr(1) + "\n" + names.substr(1) + "\n");
            continue;
        }
        auto conv = ot::run("cd " + ot::quote(dir.path().string()) + " && msgconvert --outfile - " +
                            ot::quote(files[0].string()));
        ASSERT_EQ(conv.rc, 0) << conv.out;
        std::istringstream want(addresses + names);
        for (std::string s; want >> s;) EXPECT_NE(conv.out.find(s), std::string::npos) << s;
    }
}

// Makes a save fail by taking the folder away under the writer, then uses the same writer for
// another folder.
TEST_F(MsgWriter, AFailedMessageLeavesNoFileAndTheNextOneSaves) {
    using namespace parcelo;
    auto out =
        formats::Output::create(m_dir.path(), "user@example.com", std::chrono::system_clock::now());
    ASSERT_TRUE(out);
    auto w = formats::make_msg_writer(*out, {});
    ASSERT_TRUE(w->begin_folder({"Gone", {"Gone"}}));
    // Only the folder goes; the output root has to stay because the spool in `add` is created
    // there.
    std::filesystem::remove_all(out->root() / "Gone");
    std::string m = ot::fixture_message();
    auto add = [&] {
        mime::Spool spool(out->root());
        EXPECT_TRUE(spool.begin(m.size()) && spool.write(m.data(), m.size()) && spool.end());
        formats::MessageInfo info;
        // 2020-01-06 11:00:00 UTC.
        info.internal_date = 1578308400;
        info.header = mime::parse_header_info(spool.header());
        return w->add_message(info, spool);
    };
    EXPECT_FALSE(add());
    ASSERT_TRUE(w->begin_folder({"INBOX", {"INBOX"}}));
    EXPECT_TRUE(add());
    ASSERT_TRUE(w->sync());
    auto files = ot::files_with(out->root(), ".msg");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "INBOX");
    // Looks through the whole output root, so a partial file from either the failed or the
    // successful save would show.
    EXPECT_TRUE(ot::files_with(out->root(), ".part").empty());
}

}  // namespace
