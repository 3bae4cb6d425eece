/*
 * Fits error texts into sentences: inside_sentence() strips leading blanks and closing marks, and
 * as_sentence() adds one full stop to that result, turning "Wait!?" into "Wait."
 */
#include "imap/sentence.hpp"

#include <common/ascii.hpp>

namespace parcelo::imap {

std::string inside_sentence(std::string_view text) {
    auto is_end = [](char c) {
        return std::string_view(" \t.!?;:,").find(c) != std::string_view::npos;
    };
    text = common::trim_start(text, " \t");
    while (!text.empty() && is_end(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string as_sentence(std::string_view text) {
    std::string words = inside_sentence(text);
    return words.empty() ? words : words + ".";
}

}  // namespace parcelo::imap
