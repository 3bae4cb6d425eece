/*
 * Collects a mail folder's text in a buffer, appends it to a temporary file, and queues the rename
 * to the reserved name at close.
 */
#include "formats/folder_file.hpp"

#include <vector>

#include "formats/new_file.hpp"

namespace parcelo::formats {

FolderFile::~FolderFile() = default;

common::Result<void> FolderFile::open(const FolderInfo& folder, const std::string& ext) {
    // The last segment names the file and those before it the parent folders; segments must not be
    // empty.
    std::vector<std::string> parents(folder.segments.begin(), folder.segments.end() - 1);
    auto dir = m_out.folder(parents);
    if (!dir) return dir.error();
    m_final = m_out.reserve(*dir, folder.segments.back(), ext);
    m_tmp = m_out.temp_name(*dir);
    m_file = platform::File::create_new(m_tmp, platform::Access::append);
    if (!m_file.valid()) return file_error("create", m_tmp);
    return {};
}

common::Result<void> FolderFile::flush() {
    if (!m_file.write_all(m_buf)) return file_error("write", m_tmp);
    m_buf.clear();
    return {};
}

common::Result<void> FolderFile::close() {
    if (!m_file.valid()) return {};
    auto f = flush();
    m_file.close();
    // After a failed flush no rename is queued.
    if (!f) return f;
    m_out.rename_later(m_tmp, m_final);
    return {};
}

}  // namespace parcelo::formats
