// How a backup ends: its status, the words the pages show after "Backup failed.", and the run
// log's last line. The run log names each message that is not in the backup.
#pragma once

#include <common/result.hpp>
#include <cstdint>
#include <string>

namespace parcelo::backup {

enum class EndStatus { completed, failed, cancelled };

// The status as the HTTP answers and the pages know it: "COMPLETED", "FAILED", "CANCELLED".
std::string status_text(EndStatus status);

struct Ending {
    EndStatus status;
    std::string error;     // what the pages show; empty unless the run failed
    std::string log_line;  // the run log's last line
    common::Origin origin = common::Origin::unknown;  // where what ended the run came from
};

// A run that got as far as saving: `outcome` is what stopped it (or nothing), `saved` and
// `not_saved` what became of the `total` messages planned.
Ending saving_ended(const common::Result<void>& outcome, bool cancelled, std::uint64_t saved,
                    std::uint64_t not_saved, std::uint64_t total);

// "3 of 1,204 messages could not be saved; the log lists them."
std::string not_saved_summary(std::uint64_t not_saved, std::uint64_t total);

// 1204 -> "1,204".
std::string grouped(std::uint64_t n);

}  // namespace parcelo::backup
