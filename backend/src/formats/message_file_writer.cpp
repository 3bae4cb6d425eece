/*
 * Saves a message in two steps: the bytes go to a temporary file in the current folder, then
 * name_later either queues the rename to a reserved name or, when files are left unnamed, parks
 * the path and its name parts for take_unnamed. begin_folder sets the folder for every later save.
 * A failed write returns before any name is reserved.
 */
#include "formats/message_file_writer.hpp"

namespace parcelo::formats {

common::Result<void> MessageFileWriter::begin_folder(const FolderInfo& folder) {
    auto dir = m_out.folder(folder.segments);
    if (!dir) return dir.error();
    m_dir = *dir;
    return {};
}

common::Result<void> MessageFileWriter::save(const MessageInfo& info, const std::string& ext,
                                             const FillFile& fill) {
    auto tmp = m_out.write_temp(m_dir, fill);
    if (!tmp) return tmp.error();
    name_later(*tmp, info, ext);
    return {};
}

common::Result<void> MessageFileWriter::save(const MessageInfo& info, const std::string& ext,
                                             std::string_view bytes) {
    auto tmp = m_out.write_temp(m_dir, bytes);
    if (!tmp) return tmp.error();
    name_later(*tmp, info, ext);
    return {};
}

void MessageFileWriter::name_later(const std::filesystem::path& tmp, const MessageInfo& info,
                                   const std::string& ext) {
    if (m_leave_unnamed) {
        // The file has no final name yet, so last_file() must not go on giving the previous
        // message's.
        m_last.clear();
        m_unnamed = UnnamedFile{tmp, m_dir, message_stem(info), ext};
        return;
    }
    std::filesystem::path final = m_out.reserve(m_dir, message_stem(info), ext);
    // Copied before the next line moves the path away.
    m_last = final;
    m_out.rename_later(tmp, std::move(final));
}

void MessageFileWriter::name_later(const std::filesystem::path& tmp,
                                   const std::filesystem::path& final) {
    m_last = final;
    m_out.rename_later(tmp, final);
}

}  // namespace parcelo::formats
