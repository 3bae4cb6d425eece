// Error texts as sentences. Ours end in "."; a server's end as it pleases ("Authentication
// failed.", "Try again later!", "Unavailable...", nothing at all). A text that goes inside a
// sentence of ours loses its closing marks, so that the sentence around it ends once.
#pragma once

#include <string>
#include <string_view>

namespace parcelo::imap {

// `text` without the spaces before it and the marks that close it, to go mid-sentence.
std::string inside_sentence(std::string_view text);
// `text` as a sentence of its own: ended by one full stop (nothing stays nothing).
std::string as_sentence(std::string_view text);

}  // namespace parcelo::imap
