// One interface for every output format. The backup job walks folders and messages and calls
// a writer; the writer never sees IMAP.
//
// Call order: (begin_folder, add_message*, end_folder)*, finish. sync() may come at any time
// and makes everything added so far durable; a message counts as saved only after it.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "formats/output.hpp"
#include "formats/writer_options.hpp"
#include "mime/message.hpp"
#include "mime/spool.hpp"

namespace parcelo::formats {

struct FolderInfo {
    std::string full_name;              // decoded, with the server's separator
    std::vector<std::string> segments;  // the path split at the separator
};

struct MessageInfo {
    std::uint32_t uid = 0;
    std::int64_t internal_date = 0;  // seconds since the epoch, UTC
    mime::HeaderInfo header;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual common::Result<void> begin_folder(const FolderInfo& folder) = 0;
    // `body` holds the message as it is to be saved; the writer may take its spilled file.
    // An error concerns this message only; the run goes on.
    virtual common::Result<void> add_message(const MessageInfo& info, mime::Spool& body) = 0;
    virtual common::Result<void> end_folder() = 0;
    virtual common::Result<void> finish() = 0;
    virtual common::Result<void> sync() = 0;
    // True while messages made durable by sync() sit in a file that has no final name yet
    // (the one file of a folder or of the run, named when it is complete). After a crash such
    // a file is left under its temporary name, so those messages are not yet remembered as
    // backed up for incremental runs.
    virtual bool holds_unnamed() const { return false; }
    // The file that holds the message added last (the message's own, or its folder's or run's
    // file), under the final name it was given; Output::named() tells what the sync made of it.
    // Incremental state remembers it, so that a message whose file is gone is saved again.
    virtual std::filesystem::path last_file() const { return {}; }
    // True when each add_message writes files of the message's own through Output and keeps
    // nothing for later calls: then copies of the writer (one per thread, each begun on the
    // same folder) may convert messages side by side, Output giving the names in order.
    virtual bool per_message_files() const { return false; }

    // A writer of one file for many messages whose work on a message is mostly reading it may
    // have that reading done on the conversion threads beside the writing: prepare() reads the
    // message on any thread, touching nothing of the writer's but its options, and
    // add_prepared() then adds it, on the writer thread in the server's order, as add_message()
    // would have. A prepared message may hold what it decoded (attachments included): only
    // messages held in memory are prepared ahead.
    struct Prepared {
        virtual ~Prepared() = default;
    };
    virtual bool prepares() const { return false; }
    virtual std::unique_ptr<Prepared> prepare(const MessageInfo&, const mime::Spool&) const {
        return nullptr;
    }
    // `prepared` is what prepare() made of this message, or null when it was not prepared.
    virtual common::Result<void> add_prepared(const MessageInfo& info, mime::Spool& body,
                                              std::unique_ptr<Prepared> prepared) {
        (void)prepared;
        return add_message(info, body);
    }

    // A message's file written under its temporary name whose final name is still to be taken:
    // "<stem><ext>" in `dir`.
    struct UnnamedFile {
        std::filesystem::path tmp, dir;
        std::string stem, ext;
    };
    // On a conversion thread the names are better taken by the thread that takes the results
    // in the server's order, so that no thread waits for the one converting the message before
    // its own. After leave_unnamed(true), a writer that can leaves each message's file unnamed;
    // take_unnamed() hands over the file of the message added last (nullopt when it named it
    // itself, or saved none).
    virtual void leave_unnamed(bool) {}
    virtual std::optional<UnnamedFile> take_unnamed() { return std::nullopt; }
};

// The writer of a format of the catalogue (formats/catalogue.hpp); nullptr for another name.
std::unique_ptr<Writer> make_writer(const std::string& format, Output& output,
                                    const WriterOptions& options = {});

// "2020-01-06 120000 Subject" (UTC), the stem of a message's file name.
std::string message_stem(const MessageInfo& info);

}  // namespace parcelo::formats
