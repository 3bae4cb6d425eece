/*
 * Turns the result of a backup run into its status, the text for the pages and the last log line.
 * saving_ended() tests in a fixed order: cancellation, then an error that stopped the run, then
 * messages left out; only a run with none of these is completed. The functions depend on their
 * arguments alone and share no state.
 */
#include "backup/outcome.hpp"

#include "formats/new_file.hpp"
#include "imap/response.hpp"
#include "imap/sentence.hpp"

namespace parcelo::backup {

std::string status_text(EndStatus status) {
    switch (status) {
        case EndStatus::completed:
            return "COMPLETED";
        case EndStatus::failed:
            return "FAILED";
        case EndStatus::cancelled:
            return "CANCELLED";
    }
    return "FAILED";
}

Ending saving_ended(const common::Result<void>& outcome, bool cancelled, std::uint64_t saved,
                    std::uint64_t not_saved, std::uint64_t total) {
    std::string summary =
        std::to_string(saved) + " messages saved, " + std::to_string(not_saved) + " not saved";
    // A cancellation may arrive as the flag or as the error of an interrupted call. Either wins
    // over failure, even with messages not saved.
    if (cancelled || (!outcome && outcome.error().code == imap::kCancelled))
        return {EndStatus::cancelled, "", "Backup cancelled: " + summary};
    // A backup that misses any message it was asked for has failed, whatever else went well.
    std::string missing = not_saved > 0 ? not_saved_summary(not_saved, total) : "";
    if (!outcome) {
        std::string line =
            "Backup failed: " + imap::inside_sentence(outcome.error().message) + "; " + summary;
        common::Origin origin = outcome.error().origin;
        if (formats::disk_full(outcome.error()))
            return {EndStatus::failed, "The destination disk is full: " + missing, line, origin};
        return {EndStatus::failed,
                imap::as_sentence(outcome.error().message) + (missing.empty() ? "" : " " + missing),
                line, origin};
    }
    // Nothing stopped the run, but with 3 of 1204 not saved it still fails, its origin left
    // unknown.
    if (!missing.empty()) return {EndStatus::failed, missing, "Backup failed: " + summary};
    return {EndStatus::completed, "", "Backup completed: " + summary};
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 123456 gets one at i = 3.
        // At i = 0 six are left too, hence the test against a leading comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string not_saved_summary(std::uint64_t not_saved, std::uint64_t total) {
    // The noun follows `total`, the pronoun `not_saved`: "1 of 5 messages ... lists it."
    return grouped(not_saved) + " of " + grouped(total) + (total == 1 ? " message" : " messages") +
           " could not be saved; the log lists " + (not_saved == 1 ? "it." : "them.");
}

}  // namespace parcelo::backup
