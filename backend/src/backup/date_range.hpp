// The date range of a backup as IMAP search criteria.
#pragma once

#include <optional>
#include <string>

namespace parcelo::backup {

// The UID SEARCH criteria for the days `start` to `end` (YYYY-MM-DD, both inclusive, either
// open): "ALL" when neither is given. Messages are taken by the date their files are named by,
// the Date header, or their arrival date when they have no Date the server can read.
std::string date_criteria(const std::optional<std::string>& start,
                          const std::optional<std::string>& end);

}  // namespace parcelo::backup
