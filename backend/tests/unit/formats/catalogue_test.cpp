// The format catalogue: each entry's writer makes files of the entry's extension, and the pages
// offer the same formats, labelled the same, in the same order.
#include "formats/catalogue.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "formats_office_messages.hpp"

namespace ot = office_test;

namespace parcelo::formats {
namespace {

namespace fs = std::filesystem;

TEST(FormatCatalogue, EachWriterMakesFilesOfItsExtension) {
    const std::string message =
        "From: a@example.test\r\nTo: b@example.test\r\nSubject: one\r\n"
        "Date: Mon, 06 Jan 2020 11:00:00 +0000\r\n\r\nbody\r\n";
    std::set<std::string_view> ids;
    for (const Format& f : catalogue()) {
        SCOPED_TRACE(std::string(f.id));
        EXPECT_TRUE(ids.insert(f.id).second) << "listed twice";
        EXPECT_EQ(find_format(f.id), &f);
        ot::ScratchDir scratch;
        auto root = ot::write_messages(
            scratch.path(), [&](Output& o, const WriterOptions& w) { return f.make(o, w); },
            {message});
        EXPECT_EQ(ot::files_with(root, std::string(f.extension)).size(), 1u);
    }
    EXPECT_EQ(ids.size(), 10u);
}

TEST(FormatCatalogue, AnUnknownNameHasNoWriter) {
    ot::ScratchDir scratch;
    auto out = Output::create(scratch.path(), "a@example.test", std::chrono::system_clock::now());
    ASSERT_TRUE(out);
    for (const char* id : {"xyz", "", "PST", "pst "}) {
        EXPECT_EQ(find_format(id), nullptr) << id;
        EXPECT_EQ(make_writer(id, *out), nullptr) << id;
    }
}

// A format the pages offer and the engine lacks answers 404; one the engine has and the pages
// lack cannot be chosen.
TEST(FormatCatalogue, ThePagesOfferTheSameFormats) {
    fs::path module = fs::path(PARCELO_SOURCE_DIR) / "web/src/features/backup/formats.js";
    std::string text = ot::slurp(module);
    ASSERT_FALSE(text.empty()) << module;
    const std::regex entry(R"(\{ id: '([a-z]+)', label: '([A-Z]+)')");
    std::vector<std::pair<std::string, std::string>> pages, engine;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it)
        pages.emplace_back((*it)[1], (*it)[2]);
    for (const Format& f : catalogue()) engine.emplace_back(f.id, f.label);
    EXPECT_EQ(pages, engine);
}

}  // namespace
}  // namespace parcelo::formats
