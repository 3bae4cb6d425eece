#include "backup/outcome.hpp"

namespace parcelo::backup {

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string not_saved_summary(std::uint64_t not_saved, std::uint64_t total) {
    return grouped(not_saved) + " of " + grouped(total) + (total == 1 ? " message" : " messages") +
           " could not be saved; the log lists " + (not_saved == 1 ? "it." : "them.");
}

}  // namespace parcelo::backup
