// The application context as start-up and the framework read it: the one window, the identity,
// the parsed version and development address, and the default window icon taken from app.ico.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <app_config.hpp>

namespace parcelo::shell {
namespace {

TEST(AppContext, CarriesTheConfiguredValues) {
    fw::Context context = build_app_context(fw::Assets());
    const fw::Config& c = context.config;
    EXPECT_EQ(c.product_name, "Norlume Parcelo");
    EXPECT_EQ(c.main_binary_name, "NorlumeParcelo");
    EXPECT_EQ(c.identifier, "com.parcelo.app");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.frontend_dist, "../dist");
    EXPECT_FALSE(c.csp);
    EXPECT_FALSE(c.with_global_script);
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/app.ico"}));
    ASSERT_TRUE(c.dev_url);
    EXPECT_EQ(c.dev_url->scheme, "http");
    EXPECT_EQ(c.dev_url->host, "127.0.0.1");
    EXPECT_EQ(c.dev_url->port, 30090);
    EXPECT_EQ(c.dev_url->path, "/");

    ASSERT_EQ(c.windows.size(), 1u);
    const fw::WindowOptions& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Norlume Parcelo");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
    EXPECT_EQ(w.min_width, 1280);
    EXPECT_EQ(w.min_height, 800);
    EXPECT_FALSE(w.max_width || w.max_height);
    EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.decorations && w.visible && w.focus);
    EXPECT_FALSE(w.center || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.maximized || w.fullscreen || w.skip_taskbar);
    EXPECT_FALSE(w.incognito);  // the backup history in local storage must survive a restart

    EXPECT_EQ(context.package.name, "Norlume Parcelo");
    EXPECT_EQ(context.package.package_name, "norlume-parcelo");
    EXPECT_EQ(context.package.authors, "you");
    EXPECT_EQ(context.package.version.major, 1u);
    EXPECT_EQ(context.package.version.minor, 0u);
    EXPECT_EQ(context.package.version.patch, 0u);
    EXPECT_TRUE(context.package.version.pre.empty() && context.package.version.build.empty());
    EXPECT_FALSE(context.app_icon);
}

TEST(AppContext, MovesTheTableIn) {
    static const std::uint8_t stream[] = {0x3b};  // brotli: an empty file, 22-bit window
    static const fw::AssetEntry entries[] = {{"/index.html", stream, sizeof stream}};
    static const std::string_view hashes[] = {"'sha256-x'"};
    fw::Context context = build_app_context(fw::Assets(entries, hashes));
    ASSERT_EQ(context.assets.entries().size(), 1u);
    EXPECT_EQ(context.assets.get("/index.html"), std::vector<std::uint8_t>{});
    EXPECT_EQ(context.assets.csp_hashes().size(), 1u);
}

// The default window icon is app.ico's first image, 16 x 16, its bottom-up BGRA rows turned into
// top-down RGBA. Checked against the file's own bytes at the corners, so a flipped or unswizzled
// copy fails.
TEST(AppContext, DefaultWindowIconIsTheFirstIcoImage) {
    fw::Context context = build_app_context(fw::Assets());
    const fw::Icon& icon = context.default_window_icon;
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    ASSERT_EQ(icon.rgba.size(), 1024u);

    auto ico = parcelo::app_config::icon_ico;
    ASSERT_EQ(ico[6], 16);  // the first directory entry is the 16-pixel bitmap
    std::size_t offset = ico[18] | ico[19] << 8 | ico[20] << 16;
    const std::uint8_t* bottom_left = &ico[offset + 40];  // the file's first stored pixel row
    const std::uint8_t* top_right = &ico[offset + 40 + 15 * 64 + 15 * 4];
    auto pixel = [&](int x, int y) { return &icon.rgba[(y * 16 + x) * 4]; };
    auto same = [](const std::uint8_t* rgba, const std::uint8_t* bgra) {
        return rgba[0] == bgra[2] && rgba[1] == bgra[1] && rgba[2] == bgra[0] && rgba[3] == bgra[3];
    };
    EXPECT_TRUE(same(pixel(0, 15), bottom_left));
    EXPECT_TRUE(same(pixel(15, 0), top_right));
    // Our artwork: the blue tile fills the top-left corner area and the green badge the bottom
    // right, so the two ends of the picture are told apart.
    const std::uint8_t* near_top_left = pixel(1, 1);
    EXPECT_GT(near_top_left[2], near_top_left[0]);  // blue over red
    EXPECT_EQ(near_top_left[3], 255);
    const std::uint8_t* badge = pixel(12, 13);
    EXPECT_GT(badge[1], badge[0]);  // green over red
    EXPECT_GT(badge[1], badge[2]);  // green over blue
}

TEST(AppContext, VersionAndAddressParsing) {
    struct Version {
        std::string text;
        bool ok;
    };
    const Version versions[] = {
        {"1.0.0", true},
        {"10.20.30", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0+build.5", true},
        {"1.0.0-rc.1+b-7", true},
        {"1.0", false},
        {"1.0.0.1", false},
        {"01.0.0", false},
        {"1.0.0-", false},
        {"1.0.0+", false},
        {"1.0.0-01", false},
        {"v1.0.0", false},
        {"", false},
        {"1..0", false},
        {"1.0.x", false},
    };
    for (const auto& v : versions) EXPECT_EQ(parse_semver(v.text).ok(), v.ok) << v.text;
    auto pre = parse_semver("2.3.4-beta.2+exp.sha");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->pre, "beta.2");
    EXPECT_EQ(pre->build, "exp.sha");

    const Version urls[] = {
        {"http://127.0.0.1:30090/", true}, {"http://localhost", true}, {"https://[::1]:8/x", true},
        {"127.0.0.1:30090", false},        {"http://", false},         {"http://h:99999/", false},
        {"http://h:port/", false},         {"://h/", false},
    };
    for (const auto& u : urls) EXPECT_EQ(parse_url(u.text).ok(), u.ok) << u.text;
    auto v6 = parse_url("https://[::1]:8/x");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->port, 8);
    EXPECT_EQ(v6->path, "/x");
}

TEST(AppContext, IcoErrorsAreReported) {
    std::vector<std::uint8_t> ico(parcelo::app_config::icon_ico.begin(),
                                  parcelo::app_config::icon_ico.end());
    EXPECT_TRUE(first_ico_image(ico));
    auto broken = ico;
    broken[2] = 2;  // a cursor file
    EXPECT_FALSE(first_ico_image(broken));
    broken = ico;
    broken[18] = broken[19] = broken[20] = broken[21] = 0xFF;  // offset past the end
    EXPECT_FALSE(first_ico_image(broken));
    EXPECT_FALSE(first_ico_image(std::span(ico).first(100)));
}

}  // namespace
}  // namespace parcelo::shell
