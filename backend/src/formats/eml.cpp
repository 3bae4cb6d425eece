// EML: one file per message, the bytes as the server holds them (less attachments when the
// job removed them).
#include <stdio.h>
#include <unistd.h>

#include "formats/message_file_writer.hpp"

namespace parcelo::formats {
namespace {

class EmlWriter : public MessageFileWriter {
public:
    explicit EmlWriter(Output& out) : MessageFileWriter(out) {}
    // Saving a message as it came converts nothing: handing it to the conversion threads and
    // waiting for its naming turn cost more than the write itself, so EML stays on the writer
    // thread.
    bool per_message_files() const override { return false; }

    common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) override {
        if (body.in_memory()) return save(info, ".eml", body.data());
        // A message spilled to disk is moved, not copied.
        auto file = body.release_file();
        if (!file) return file.error();
        std::filesystem::path tmp = output().temp_name(dir());
        if (::rename(file->c_str(), tmp.c_str()) != 0) {
            auto e = file_error("move", *file);
            ::unlink(file->c_str());
            return e;
        }
        name_later(tmp, info, ".eml");
        return {};
    }
};

}  // namespace

std::unique_ptr<Writer> make_eml_writer(Output& output) {
    return std::make_unique<EmlWriter>(output);
}

}  // namespace parcelo::formats
