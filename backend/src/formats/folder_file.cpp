/*
 * Collects a mail folder's output in a string and appends it to a temporary file, which is queued
 * for its final name only after the last write succeeded.
 */
#include "formats/folder_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "formats/new_file.hpp"

namespace parcelo::formats {

FolderFile::~FolderFile() {
    if (m_fd >= 0) ::close(m_fd);
}

common::Result<void> FolderFile::open(const FolderInfo& folder, const std::string& ext) {
    // The last segment names the file, the ones before it its folders: {"A", "B"} asks for "B" in
    // A. There must be at least one segment.
    std::vector<std::string> parents(folder.segments.begin(), folder.segments.end() - 1);
    auto dir = m_out.folder(parents);
    if (!dir) return dir.error();
    m_final = m_out.reserve(*dir, folder.segments.back(), ext);
    m_tmp = m_out.temp_name(*dir);
    m_fd = ::open(m_tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) return file_error("create", m_tmp);
    return {};
}

common::Result<void> FolderFile::flush() {
    if (!write_all(m_fd, m_buf)) return file_error("write", m_tmp);
    m_buf.clear();
    return {};
}

common::Result<void> FolderFile::close() {
    if (m_fd < 0) return {};
    auto f = flush();
    ::close(m_fd);
    // Cleared before the result is checked, so the destructor cannot close the descriptor again.
    m_fd = -1;
    if (!f) return f;
    m_out.rename_later(m_tmp, m_final);
    return {};
}

}  // namespace parcelo::formats
