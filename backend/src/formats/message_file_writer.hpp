// The frame of the formats that save each message as a file of its own (EML, HTML, MHT, PDF,
// DOC, DOCX, MSG): a mail folder's messages go into its own folder, each file under a
// temporary name until the sync that follows it, and an error concerns the one message.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "formats/new_file.hpp"
#include "formats/output.hpp"
#include "formats/writer.hpp"

namespace parcelo::formats {

class MessageFileWriter : public Writer {
public:
    explicit MessageFileWriter(Output& out) : m_out(out), m_dir(out.root()) {}

    common::Result<void> begin_folder(const FolderInfo& folder) override;
    common::Result<void> end_folder() override { return {}; }
    common::Result<void> finish() override { return {}; }
    // Final: the backup's pipeline syncs these writers' files through the Output itself, on a
    // thread of its own, so a sync of a format's own would never run.
    common::Result<void> sync() final { return m_out.sync(); }
    // The message's main file (an HTML page, not its "_files" folder). Kept by the writer, not
    // read from the shared output: copies of a writer run on several threads at once.
    std::filesystem::path last_file() const override { return m_last; }
    bool per_message_files() const override { return true; }
    void leave_unnamed(bool on) override { m_leave_unnamed = on; }
    std::optional<UnnamedFile> take_unnamed() override { return std::exchange(m_unnamed, {}); }

protected:
    Output& output() { return m_out; }
    // The folder of the mail folder begun last.
    const std::filesystem::path& dir() const { return m_dir; }

    // Writes the message's file through `fill` (or as `bytes`) under a temporary name, named
    // "<message stem><ext>" at the next sync. On failure nothing is left and no name taken.
    common::Result<void> save(const MessageInfo& info, const std::string& ext,
                              const FillFile& fill);
    common::Result<void> save(const MessageInfo& info, const std::string& ext,
                              std::string_view bytes);
    // Gives `tmp`, written already, the message's name "<message stem><ext>" at the next sync.
    void name_later(const std::filesystem::path& tmp, const MessageInfo& info,
                    const std::string& ext);
    // Gives `tmp` the reserved name `final` at the next sync; `final` is the message's file.
    void name_later(const std::filesystem::path& tmp, const std::filesystem::path& final);

private:
    Output& m_out;
    std::filesystem::path m_dir;
    std::filesystem::path m_last;
    bool m_leave_unnamed = false;
    std::optional<UnnamedFile> m_unnamed;
};

}  // namespace parcelo::formats
