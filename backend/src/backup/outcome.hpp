// The words a backup ends with when some of its messages are not in the backup. The pages show
// them after "Backup failed."; the run log names each message.
#pragma once

#include <cstdint>
#include <string>

namespace parcelo::backup {

// "3 of 1,204 messages could not be saved; the log lists them."
std::string not_saved_summary(std::uint64_t not_saved, std::uint64_t total);

// 1204 -> "1,204".
std::string grouped(std::uint64_t n);

}  // namespace parcelo::backup
