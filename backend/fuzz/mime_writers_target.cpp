// One message through every format's writer, as a backup hands it over: into a run folder of
// its own, with attachments and (for EML) without them. The run folder is removed afterwards.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"
#include "targets.hpp"

namespace parcelo::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_writer_formats[] = {"pst",  "eml", "msg",  "mbox", "mht",
                                            "html", "pdf", "docx", "doc",  "csv"};

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "parcelo-fuzz-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// Everything a writer may report is an ordinary error for one message; only a crash, a leak or
// a sanitizer report is a finding.
void write_one(const std::string& format, const std::string& bytes, bool strip) {
    fs::path dest = scratch() / format;
    fs::create_directories(dest);
    auto out = formats::Output::create(dest, "fuzz@example.com", std::chrono::system_clock::now());
    if (!out) std::abort();  // the scratch folder is ours: this is no input's fault
    {
        formats::WriterOptions options;
        options.account = "fuzz@example.com";
        options.include_attachments = !strip;
        auto writer = formats::make_writer(format, *out, options);
        if (!writer) std::abort();
        mime::Spool spool(out->root(), 64 * 1024);  // larger inputs take the spilled-file path
        if (spool.begin(bytes.size()) && spool.write(bytes.data(), bytes.size()) && spool.end()) {
            if (strip) {
                if (auto s = mime::strip_attachments(spool); s && *s) spool.replace(std::move(**s));
            }
            formats::MessageInfo info;
            info.uid = 1;
            info.internal_date = 1'600'000'000;
            info.header = mime::parse_header_info(spool.header());
            if (writer->begin_folder({"INBOX/Sub", {"INBOX", "Sub"}})) {
                (void)writer->add_message(info, spool);
                (void)writer->end_folder();
            }
            (void)writer->finish();
            (void)writer->sync();
        }
        (void)out->sync();
    }
    std::error_code ec;
    fs::remove_all(dest, ec);
}

}  // namespace

int mime_writers(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* format : k_writer_formats) write_one(format, bytes, false);
    write_one("eml", bytes, true);
    return 0;
}

}  // namespace parcelo::fuzz
