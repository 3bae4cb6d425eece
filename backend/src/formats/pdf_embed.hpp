// Files embedded in a finished PDF (ours or cairo's, which cannot embed them): an incremental
// update appended to the file holds an EmbeddedFile stream and a Filespec dictionary per file,
// the EmbeddedFiles name tree, a new version of the catalog (every key of the old one kept,
// /Names added) and a cross-reference section whose trailer points back at the old one with
// /Prev. Readers that know nothing of attachments see the document as it was written.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parcelo::formats::pdf {

struct EmbeddedFile {
    std::string name;        // UTF-8, safe as a file name: readers save the file under it
    std::string mime_type;   // "type/subtype", or empty
    std::string_view bytes;  // the caller's, written from where they are (never copied)
};

// Appends `files` to the PDF that `fd` is writing: `size` bytes so far, a complete file with
// a classic cross-reference table (as both writers write it), read back through `path`.
// Nothing is appended for no files, nor when the PDF is not one this can extend (the error
// says why); after a failed write the file is no longer to be trusted.
common::Result<void> embed_files(int fd, const std::filesystem::path& path, std::uint64_t size,
                                 const std::vector<EmbeddedFile>& files);

}  // namespace parcelo::formats::pdf
