// Mail HTML made safe to show in a browser. (Escaping text for HTML: formats/markup_escape.hpp.)
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "formats/markup_escape.hpp"

namespace parcelo::formats {

// A "cid:" reference of the body (the id without "cid:") to the URL that replaces it; an empty
// answer drops the image (or the link) that uses it.
using CidResolver = std::function<std::string(std::string_view content_id)>;

// The HTML of a mail body made safe to show in a browser, formatting kept, with nothing that
// runs or fetches when the page opens. Removed: scripts, <iframe>/<object>/<embed>/<applet>/
// <frame>, <video>/<audio>, <base>, <meta> (refresh too), <link>, forms, SVG/MathML, comments,
// event-handler attributes (on...), links that are not http(s), mailto, tel or a fragment, and
// CSS that fetches or runs (see safe_css). Pictures come only from the message (cid:, through
// `resolve_cid`) or from image data: URLs; a picture on the web becomes a link to it labelled
// with its alt text. Tags outside a list of formatting tags are dropped, their text kept. The
// document frame (<html>, <head>, <body>, <title>) goes; <style> stays.
std::string sanitize_html(std::string_view html, const CidResolver& resolve_cid);

}  // namespace parcelo::formats
