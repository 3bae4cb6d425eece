// What the document writers' tests share: running the readers that judge our files (Python's
// modules through formats_doc_check.py, the poppler tools), real mail from Debian packages, and
// a fixture that feeds messages to a writer as a backup job does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "formats_office_support.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"

namespace parcelo::formats::doc_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string kPy = "/usr/lib/python3.11/test/test_email/data/";
inline const std::string kEnmime = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/";
inline const std::string kExplode = "/usr/share/doc/libmime-explode-perl/examples/testmsgs/";

using office_test::quote;
using office_test::slurp;

// Standard output of a command (its standard error goes to the test's).
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// The value of one "Name:   value" line of pdfinfo's report.
inline std::string pdfinfo(const fs::path& file, const std::string& name) {
    std::string info = "\n" + run("pdfinfo " + quote(file.string()));
    auto at = info.find("\n" + name + ":");
    if (at == std::string::npos) return {};
    auto b = info.find_first_not_of(' ', at + name.size() + 2);
    return info.substr(b, info.find('\n', b) - b);
}

inline json check(const std::string& kind, const fs::path& file) {
    std::string script = (fs::path(__FILE__).parent_path() / "formats_doc_check.py").string();
    std::string out = run("/usr/bin/python3 " + quote(script) + " " + kind + " " + quote(file));
    return json::parse(out, nullptr, false);
}

// Files under `dir`, relative, skipping nothing (temporary files show up too).
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        out.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Fixture : ::testing::Test {
    fs::path root;
    std::optional<Output> out;

    void SetUp() override {
        root = fs::temp_directory_path() /
               ("parcelo-docw-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        auto o = Output::create(root, "me@example.com", std::chrono::system_clock::now());
        ASSERT_TRUE(o) << o.error().message;
        out.emplace(std::move(*o));
    }
    void TearDown() override {
        out.reset();
        if (!std::getenv("PARCELO_KEEP_TEST_FILES")) fs::remove_all(root);
    }

    // Feeds each message to `w` in one folder "INBOX/Sub" and syncs; the result of each add.
    std::vector<bool> save(Writer& w, const std::vector<std::string>& messages, bool sync = true) {
        std::vector<bool> ok;
        EXPECT_TRUE(w.begin_folder({"INBOX/Sub", {"INBOX", "Sub"}}));
        for (const auto& m : messages) {
            mime::Spool spool(out->root());
            EXPECT_TRUE(spool.begin(m.size()));
            EXPECT_TRUE(spool.write(m.data(), m.size()));
            EXPECT_TRUE(spool.end());
            MessageInfo info;
            info.uid = static_cast<std::uint32_t>(ok.size() + 1);
            info.internal_date = 1622534400;
            info.header = mime::parse_header_info(spool.header());
            ok.push_back(static_cast<bool>(w.add_message(info, spool)));
        }
        EXPECT_TRUE(w.end_folder());
        EXPECT_TRUE(w.finish());
        if (sync) {
            EXPECT_TRUE(w.sync());
        }
        return ok;
    }

    fs::path folder() const { return out->root() / "INBOX" / "Sub"; }

    std::vector<fs::path> files(const fs::path& dir, const std::string& ext) const {
        std::vector<fs::path> v;
        for (auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() == ext) v.push_back(e.path());
        }
        std::sort(v.begin(), v.end());
        return v;
    }
};

}  // namespace parcelo::formats::doc_test
