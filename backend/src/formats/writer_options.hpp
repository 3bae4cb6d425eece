// What a writer is told of the backup request beyond the messages themselves.
#pragma once

#include <cstdint>
#include <string>

namespace parcelo::formats {

struct WriterOptions {
    std::string account;              // the account's e-mail address
    bool include_attachments = true;  // false: the job hands messages without attachments
    bool individual_pst_per_folder = false;
    bool split_pst = false;
    std::uint64_t split_bytes = 0;  // when split_pst: the largest size of one PST file
};

}  // namespace parcelo::formats
