// The MSG, DOC and DOCX writers on Windows, through the real Output into a temporary folder:
// each file is byte for byte the one the Linux writers make (golden/, held to them by the Linux
// test office_golden_test.cpp), so a text-mode write, a path separator or a time zone that
// changed a byte would show (the DOCX package part by part: its compressor differs). Then the
// Output's rules as the writers meet them here: a second message of the same name, a failure in the
// middle of a file, and names Windows reserves.
#include <gtest/gtest.h>

#include <chrono>

#include "office_golden.hpp"
#include "zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace og = office_golden;
using parcelo::formats::Output;

class OfficeWriters : public ::testing::Test {
protected:
    void SetUp() override {
        m_dest = fs::temp_directory_path() /
                 ("parcelo-office-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dest);
        fs::create_directories(m_dest);
    }
    void TearDown() override { fs::remove_all(m_dest); }

    Output output(const std::string& account) {
        auto out = Output::create(m_dest, account, std::chrono::system_clock::now());
        EXPECT_TRUE(out) << out.error().message;
        return std::move(*out);
    }

    // Every file under `dir`, by name relative to it.
    static std::vector<std::string> files(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static fs::path writer_dir(const Output& out) { return out.root() / "INBOX"; }

    fs::path m_dest;
};

TEST_F(OfficeWriters, WriteTheLinuxFilesByteForByte) {
    for (const auto& format : og::kFormats) {
        SCOPED_TRACE(format.name);
        Output out = output(format.name);
        auto file = og::write(format, out);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->filename().u8string(),
                  u8"2020-01-06 120000 Quarterly r\u00e9sum\u00e9." +
                      std::u8string(reinterpret_cast<const char8_t*>(format.name)));
        const std::string golden =
            og::read_file(fs::path(PARCELO_GOLDEN_DIR) / (std::string("office.") + format.name));
        ASSERT_FALSE(golden.empty());
        const std::string made = og::read_file(*file);
        if (std::string_view(format.name) == "docx") {
            // The one difference allowed: the package's deflate streams come from zlib here
            // and from libdeflate on Linux. Each part, inflated, is the Linux one.
            const auto parts = zip_test::read_zip(made);
            EXPECT_FALSE(parts.empty());
            EXPECT_EQ(parts, zip_test::read_zip(golden));
            continue;
        }
        EXPECT_EQ(made.size(), golden.size());
        EXPECT_TRUE(made == golden) << "differs from golden/office." << format.name;
    }
}

TEST_F(OfficeWriters, SecondMessageOfTheSameNameGetsANumber) {
    for (const auto& format : og::kFormats) {
        SCOPED_TRACE(format.name);
        Output out = output(format.name);
        auto first = og::write(format, out);
        auto second = og::write(format, out);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(second->parent_path(), first->parent_path());
        EXPECT_EQ(second->stem().u8string(), first->stem().u8string() + u8" (2)");
        EXPECT_TRUE(og::read_file(*first) == og::read_file(*second));
    }
}

// Makes a fault on purpose: a writer that writes part of its file and then fails.
class FailingWriter : public parcelo::formats::office::PerMessageWriter {
public:
    explicit FailingWriter(Output& out) : PerMessageWriter(out, {}, ".msg", true) {}

protected:
    common::Result<void> write_file(int fd, const parcelo::formats::MessageInfo&,
                                    parcelo::mime::Document&,
                                    const parcelo::mime::Spool&) override {
        const std::string half(4096, 'x');
        if (!parcelo::platform::write_all(fd, half)) return common::make_error("write");
        return common::make_error("the disk is full");
    }
};

TEST_F(OfficeWriters, FailureLeavesNothingHalfWritten) {
    Output out = output("failing");
    FailingWriter writer(out);
    ASSERT_TRUE(writer.begin_folder({"INBOX", {"INBOX"}}));
    parcelo::mime::Spool body(out.root());
    ASSERT_TRUE(body.begin(og::kHeader.size()));
    ASSERT_TRUE(body.write(og::kHeader.data(), og::kHeader.size()));
    auto doc = og::document();
    auto r = writer.save_document(og::info(), doc, body);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("the disk is full"), std::string::npos) << r.error().message;
    // Nothing of it is left, not even under a temporary name, before any sync or cleanup.
    EXPECT_TRUE(files(writer_dir(out)).empty());
    ASSERT_TRUE(out.sync());
    // The good message after it is named as if the failed one had never been.
    auto file = og::write(og::kFormats[0], out);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->stem().u8string(), u8"2020-01-06 120000 Quarterly r\u00e9sum\u00e9");
    EXPECT_EQ(files(writer_dir(out)).size(), 1u);
}

TEST_F(OfficeWriters, FoldersAvoidNamesWindowsReserves) {
    Output out = output("reserved");
    for (const char* folder : {"CON", "nul", "COM1", "Lpt9", "aux.txt"}) {
        SCOPED_TRACE(folder);
        auto file = og::write(og::kFormats[2], out, folder);
        ASSERT_TRUE(file) << file.error().message;
        const std::string made = file->parent_path().filename().string();
        EXPECT_EQ(made, std::string("_") + folder);
        EXPECT_TRUE(fs::is_regular_file(*file));
        EXPECT_FALSE(og::read_file(*file).empty());
    }
}

}  // namespace
