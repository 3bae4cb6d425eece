// The one file of a mail folder (CSV, MBOX), filled message by message: written through a
// buffer under a temporary name beside where the folder's files would go, and named
// "<folder><ext>" at the sync after the folder ends. Then the writer frame built on it.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <string>

#include "formats/output.hpp"
#include "formats/writer.hpp"
#include "platform/files.hpp"

namespace parcelo::formats {

class FolderFile {
public:
    explicit FolderFile(Output& out) : m_out(out) {}
    ~FolderFile();
    FolderFile(const FolderFile&) = delete;
    FolderFile& operator=(const FolderFile&) = delete;

    // Reserves the final name and creates the temporary file.
    common::Result<void> open(const FolderInfo& folder, const std::string& ext);
    // What is still to be written; the caller appends and calls flush() when it grows.
    std::string& buffer() { return m_buf; }
    common::Result<void> flush();
    // Flushes and closes the file, which gets its name at the next sync; nothing when no file
    // is open.
    common::Result<void> close();
    bool is_open() const { return m_file.valid(); }
    // The name reserved for the file opened last.
    const std::filesystem::path& final_name() const { return m_final; }

private:
    Output& m_out;
    platform::File m_file;
    std::filesystem::path m_tmp, m_final;
    std::string m_buf;
};

// The frame of the formats that keep one file per mail folder: the folder's file is closed
// when the folder (or the run) ends, and what is buffered is written before each sync.
class FolderFileWriter : public Writer {
public:
    explicit FolderFileWriter(Output& out) : m_out(out), m_file(out) {}

    common::Result<void> end_folder() override { return m_file.close(); }
    common::Result<void> finish() override { return end_folder(); }
    common::Result<void> sync() override {
        if (auto f = m_file.flush(); !f) return f;
        return m_out.sync();
    }
    bool holds_unnamed() const override { return m_file.is_open(); }
    std::filesystem::path last_file() const override { return m_file.final_name(); }

protected:
    FolderFile& file() { return m_file; }

private:
    Output& m_out;
    FolderFile m_file;
};

}  // namespace parcelo::formats
