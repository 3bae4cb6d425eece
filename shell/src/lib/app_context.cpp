/*
 * Turns the JSON text and icon bytes compiled into the program into the context record the
 * framework starts with. The text and icon parsers check their input strictly and report problems
 * as results, and build_app_context turns such failures into exceptions that name the setting
 * concerned. JSON that is malformed, lacks a required key or holds a wrong type throws from the
 * JSON library instead. Nothing is kept between calls, so the parsers can also be used on their
 * own.
 */
#include "app_context.hpp"

#include <app_config.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "permissions.hpp"

namespace parcelo::shell {

namespace {

using nlohmann::json;

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes plain decimal text only: "0" passes, while "", "01" and "+1" give nothing. A value above
// 18446744073709551615 makes from_chars report an error and gives nothing too.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find('.', start);
        // For the last part `end` is npos, and passing that as the count takes all the remaining
        // text.
        std::string_view part = s.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty part means a leading, trailing or doubled dot. For "a." the next start equals
        // the length, which substr still allows, and the empty rest is refused here.
        if (part.empty() ||
            part.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                std::string_view::npos) {
            return false;
        }
        // With the rule on, "rc.01" is refused but "rc.01a" passes, since a part containing a
        // letter is not numeric. Build metadata is checked with the rule off and may hold "001".
        if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Does no bounds check: the caller must know that four bytes exist from `at` on. The top byte is
// made unsigned before the shift because it would otherwise be an int, and a value of 0x80 or more
// would reach the sign bit.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Unwraps a result or throws with `what` in front of its message, for example: version: not a
// semantic version: "1.2".
template <class T>
T or_throw(fw::Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
    return std::move(result).value();
}

// Only the label and the address are required, and at() throws without them. For the other
// settings a missing key keeps the default that WindowOptions starts with.
fw::WindowOptions window_from(const json& w) {
    fw::WindowOptions o;
    o.label = w.at("label").get<std::string>();
    o.create = w.value("create", o.create);
    o.url = w.at("url").get<std::string>();
    o.title = w.value("title", o.title);
    o.width = w.value("width", o.width);
    o.height = w.value("height", o.height);
    // The four size limits are assigned only when their key is present, so an absent limit stays
    // as WindowOptions initialised it.
    if (w.contains("minWidth")) o.min_width = w.at("minWidth").get<int>();
    if (w.contains("minHeight")) o.min_height = w.at("minHeight").get<int>();
    if (w.contains("maxWidth")) o.max_width = w.at("maxWidth").get<int>();
    if (w.contains("maxHeight")) o.max_height = w.at("maxHeight").get<int>();
    o.center = w.value("center", o.center);
    o.resizable = w.value("resizable", o.resizable);
    o.maximizable = w.value("maximizable", o.maximizable);
    o.minimizable = w.value("minimizable", o.minimizable);
    o.closable = w.value("closable", o.closable);
    o.decorations = w.value("decorations", o.decorations);
    o.visible = w.value("visible", o.visible);
    o.focus = w.value("focus", o.focus);
    o.transparent = w.value("transparent", o.transparent);
    o.always_on_top = w.value("alwaysOnTop", o.always_on_top);
    o.always_on_bottom = w.value("alwaysOnBottom", o.always_on_bottom);
    o.maximized = w.value("maximized", o.maximized);
    o.fullscreen = w.value("fullscreen", o.fullscreen);
    o.skip_taskbar = w.value("skipTaskbar", o.skip_taskbar);
    o.incognito = w.value("incognito", o.incognito);
    return o;
}

}  // namespace

fw::Result<fw::Url> parse_url(std::string_view text) {
    std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) {
        return fw::make_error("not a URL (no scheme): " + std::string(text));
    }
    fw::Url url;
    url.scheme = std::string(text.substr(0, colon));
    // Capital letters are refused rather than folded, which lets the default ports below be chosen
    // by exact comparison.
    if (url.scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") !=
        std::string::npos) {
        return fw::make_error("bad URL scheme: " + std::string(text));
    }
    std::string_view rest = text.substr(colon + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last colon starts a port unless a closing bracket follows it: then it lies inside a
    // bracketed IPv6 host, and the default port of the scheme applies.
    std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos &&
        authority.find(']', port_colon) == std::string_view::npos) {
        auto port = number(authority.substr(port_colon + 1));
        // An empty port, one with a leading zero and 65536 are all refused here, the last one
        // before the cast to 16 bits could turn it into 0.
        if (!port || *port > 65535) return fw::make_error("bad URL port: " + std::string(text));
        url.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, port_colon);
    } else if (url.scheme == "http") {
        url.port = 80;
    } else if (url.scheme == "https") {
        url.port = 443;
    }
    // Checked after the port is cut off, so an authority of just ":80" counts as an empty host.
    // User names are refused through the @, and a query or fragment that follows the host without
    // a slash through the ? or #.
    if (authority.empty() || authority.find_first_of(" @?#") != std::string_view::npos) {
        return fw::make_error("bad URL host: " + std::string(text));
    }
    url.host = std::string(authority);
    return url;
}

fw::Result<fw::SemVer> parse_semver(std::string_view text) {
    auto fail = [&] {
        return fw::make_error("not a semantic version: \"" + std::string(text) + "\"");
    };
    fw::SemVer v;
    std::string_view core = text;
    // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" a search for
    // the hyphen first would take "b" for a pre-release.
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return fail();
        core = core.substr(0, plus);
    }
    // The first hyphen ends the core and later ones belong to the pre-release, so "1.0.0-rc-1" has
    // the pre-release "rc-1".
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return fail();
        core = core.substr(0, dash);
    }
    std::size_t dot1 = core.find('.');
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return fail();
    auto major = number(core.substr(0, dot1));
    auto minor = number(core.substr(dot1 + 1, dot2 - dot1 - 1));
    auto patch = number(core.substr(dot2 + 1));
    if (!major || !minor || !patch) return fail();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

fw::Result<fw::Icon> first_ico_image(std::span<const std::uint8_t> ico) {
    // ICONDIR (6 bytes), then 16-byte entries: width, height, colours, reserved, planes, bit
    // count, size, offset. The image is a BITMAPINFOHEADER whose height counts the AND mask too.
    if (ico.size() < 22 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0) {
        return fw::make_error("not an icon file");
    }
    std::uint32_t size = le32(ico, 14), offset = le32(ico, 18);
    // The offset is tested first so that the subtraction cannot wrap, and adding the two 32-bit
    // values, which could wrap, is avoided. At least 40 bytes are required so that the header
    // fields read below lie inside the image.
    if (offset > ico.size() || size > ico.size() - offset || size < 40) {
        return fw::make_error("icon image out of bounds");
    }
    auto image = ico.subspan(offset, size);
    if (le32(image, 0) < 40) return fw::make_error("first icon image is not a bitmap");
    auto width = static_cast<std::int32_t>(le32(image, 4));
    // A 32-pixel icon stores 64 here. A negative height, which marks a top-down bitmap, is refused
    // by the range check that follows.
    auto height = static_cast<std::int32_t>(le32(image, 8)) / 2;
    // The limit of 256 also keeps the pixel data at or below 256 * 4 * 256 = 262144 bytes, so the
    // size arithmetic below cannot overflow.
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || le16(image, 14) != 32 ||
        le32(image, 16) != 0) {
        return fw::make_error("first icon image is not an uncompressed 32-bit bitmap");
    }
    std::size_t row = static_cast<std::size_t>(width) * 4;
    std::size_t pixels = le32(image, 0);
    // The pixels start right after the header, whose length is its own first field. A 32 by 32
    // image with a 40-byte header needs 40 + 128 * 32 = 4136 bytes; the mask behind them is not
    // read.
    if (image.size() < pixels + row * height) return fw::make_error("icon bitmap truncated");

    fw::Icon icon;
    icon.width = static_cast<std::uint32_t>(width);
    icon.height = static_cast<std::uint32_t>(height);
    icon.rgba.resize(row * height);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.data() + pixels + row * (height - 1 - y);  // bottom-up
        std::uint8_t* dst = icon.rgba.data() + row * y;
        for (std::int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
            // The bitmap stores blue, green, red, alpha, so the first and third bytes change
            // places and alpha is copied as it is.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    }
    return icon;
}

fw::Context build_app_context(fw::Assets assets) {
    using nlohmann::json;
    const json file = json::parse(app_config::json);
    fw::Context context;
    fw::Config& config = context.config;

    // 1. Identity.
    config.product_name = file.at("productName").get<std::string>();
    config.main_binary_name = file.at("mainBinaryName").get<std::string>();
    config.version = file.at("version").get<std::string>();
    config.identifier = file.at("identifier").get<std::string>();
    // 2. The configured windows.
    const json& app = file.at("app");
    for (const json& w : app.at("windows")) config.windows.push_back(window_from(w));
    // 3. Build settings.
    const json& build = file.at("build");
    config.dev_url =
        or_throw(parse_url(build.at("devUrl").get<std::string>()), "development address");
    config.frontend_dist = build.at("frontendDist").get<std::string>();
    // 4. Bundle settings.
    config.bundle_icons = file.at("bundle").at("icon").get<std::vector<std::string>>();
    // 5. Security and application-wide settings; there are no plugin settings.
    const json& security = app.at("security");
    // The key has to be present: null leaves the policy unset, while a missing key throws.
    if (!security.at("csp").is_null()) config.csp = security.at("csp").get<std::string>();
    config.freeze_prototype = security.value("freezePrototype", false);
    config.with_global_script = app.value("withGlobalScript", false);
    // 6. Package information.
    const json& package = file.at("package");
    // Reads back what step 1 stored, so it must stay after it: product_name is dereferenced
    // without a check and the version text is parsed from config.
    context.package.name = *config.product_name;
    context.package.version = or_throw(parse_semver(config.version), "version");
    context.package.authors = package.at("authors").get<std::string>();
    context.package.description = package.at("description").get<std::string>();
    context.package.package_name = package.at("packageName").get<std::string>();
    // 7. Command permissions.
    context.authority = or_throw(build_permissions(), "command permissions");
    // 8. The record: no separate application icon, the default window icon from app.ico.
    context.app_icon = std::nullopt;
    context.default_window_icon = or_throw(first_ico_image(app_config::icon_ico), "app.ico");
    context.assets = std::move(assets);
    return context;
}

}  // namespace parcelo::shell
