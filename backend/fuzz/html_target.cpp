// A message's HTML through the sanitiser (with cid: references resolved) and the converter to
// plain text.
#include <string>

#include "formats/render_html.hpp"
#include "targets.hpp"

namespace parcelo::fuzz {

int html(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)formats::sanitize_html(text, [](std::string_view cid) {
        return cid.size() % 2 ? std::string() : "part_" + std::string(cid.substr(0, 8)) + ".png";
    });
    (void)formats::html_to_text(text);
    (void)formats::escape_html(text);
    return 0;
}

}  // namespace parcelo::fuzz
