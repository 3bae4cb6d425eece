// EML: one file per message, the bytes as the server holds them (less attachments when the
// job removed them).
#include "formats/message_file_writer.hpp"
#include "platform/files.hpp"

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
        if (!platform::rename_replacing(*file, tmp)) {
            auto e = file_error("move", *file);
            platform::remove_file(*file);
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
