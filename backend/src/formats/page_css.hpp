// The CSS of a mail body (a <style> block or a style attribute) as a saved page may keep it:
// nothing in it can fetch or run. Used by sanitize_html (render_html.cpp).
#pragma once

#include <string>
#include <string_view>

namespace parcelo::formats {

// `css` with every statement dropped that holds a function outside a list of harmless ones
// (url(), image-set(), src(), expression() and the rest fetch or run), an at-rule other than
// @media, @supports, @container, @layer and @keyframes (so @import, @font-face, @namespace go),
// or an unterminated string. A statement is a declaration, or a rule with its block; rules in
// kept at-rules and nested rules are judged one by one.
//
// The answer is written out again from the tokens that were judged, so that a browser reads
// what was judged and nothing else: comments become empty ones (they still part tokens),
// escapes are decoded and escaped again only where needed ("u\rl(" is "url(" either way), and
// no "<" is followed by "/" (so the text cannot end a <style> element).
std::string safe_css(std::string_view css);

}  // namespace parcelo::formats
