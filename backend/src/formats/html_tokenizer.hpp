// The tolerant HTML tokenizer under the sanitiser and the to-text conversion: tags with their
// attributes, text, comments, raw text of <script>, <style> and the like.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parcelo::formats {

// One piece of HTML as a tolerant tokenizer sees it.
struct HtmlToken {
    enum Kind { Text, Start, End, Comment, Other } kind = Text;
    std::string name;                                        // lower case, for Start and End
    std::vector<std::pair<std::string, std::string>> attrs;  // names lower case, values decoded
    std::string text;  // Text: as written (entities not decoded)
    bool raw = false;  // Text inside <script>, <style> and the like
};

// Elements whose content is raw text up to their own end tag.
bool is_raw_text_element(const std::string& name);

// Calls `each` for every token of `html`. Text that looks like a tag but is not one ("a < b")
// is text. A tag or comment left open at the end is dropped.
void tokenize_html(std::string_view html, const std::function<void(const HtmlToken&)>& each);

// HTML text (or an attribute value) with its character references decoded: numeric ones, and
// the named ones mail uses (others stay as written).
std::string decode_html_text(std::string_view text);

// True when `s` begins with `prefix` (given in lower case), ASCII case ignored.
bool starts_with_ci(std::string_view s, std::string_view prefix);

}  // namespace parcelo::formats
