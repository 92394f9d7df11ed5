/*
 * Checks parse_semver against valid and invalid texts, and checks that generate_context yields the
 * fixed window, package, icon and bundle description. Each context is built over a one-entry store
 * whose stream is empty and is never decoded.
 */
#include "core/app_context.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(SemVer, Reads) {
  EXPECT_EQ(parse_semver("0.1.3"), (SemVer{0, 1, 3, "", ""}));
  EXPECT_EQ(parse_semver("1.20.300-rc.1+build.5"), (SemVer{1, 20, 300, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semver("0.0.0-alpha-1"), (SemVer{0, 0, 0, "alpha-1", ""}));
  // Each rejected text breaks one rule: a missing or extra number, a leading zero in a number or
  // numeric pre-release, an empty pre-release, build or identifier, a non-digit, a character
  // outside [0-9A-Za-z-], surrounding text, or a number beyond nineteen digits.
  for (const char* bad : {"", "0.1", "0.1.3.0", "01.1.3", "0.1.x", "0.1.3-", "0.1.3+", "0.1.3-01", "0.1.3-a..b",
                          " 0.1.3", "v0.1.3", "0.1.3-a_b", "99999999999999999999.0.0"}) {
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  }
}

TEST(AppContext, HoldsTheApplicationsFixedDescription) {
  static const AssetEntry none[] = {{"/index.html", {}}};
  AppContext ctx = generate_context(AssetStore(none));
  const AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Velkora QR");
  EXPECT_EQ(c.product_name.size(), 10u);
  EXPECT_EQ(c.version, "0.1.3");
  EXPECT_EQ(c.identifier, "app.velkora.qr");
  EXPECT_EQ(c.frontend_dist, "../app");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(c.with_global_host);
  // generate_context sets no security fields, so these check their defaults.
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_TRUE(c.security.headers.empty());

  // ASSERT stops the test before windows[0] is read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.title, "Velkora QR");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1050);
  EXPECT_EQ(w.height, 740);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 650);
  // Fields that main_window leaves unset are expected at their defaults: false or zero here, and
  // true for the resizable and visibility groups below.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.devtools);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
  EXPECT_FALSE(w.visible_on_all_workspaces || w.skip_taskbar || w.content_protected);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.javascript_disabled || w.browser_extensions_enabled);
  EXPECT_TRUE(w.general_autofill_enabled);

  EXPECT_EQ(ctx.package.name, "Velkora QR");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 3, "", ""}));
  EXPECT_EQ(ctx.package.authors, "Velkora");
  EXPECT_EQ(ctx.package.description, "Velkora Tarnide");
  EXPECT_EQ(ctx.package.project_name, "tarnide");
  EXPECT_EQ(ctx.script_pattern, "plain");
  EXPECT_EQ(ctx.assets->size(), 1u);
}

TEST(AppContext, WindowIconIsTheSixteenPixelImage) {
  static const AssetEntry none[] = {{"/index.html", {}}};
  AppContext ctx = generate_context(AssetStore(none));
  EXPECT_EQ(ctx.default_window_icon.width, 16u);
  EXPECT_EQ(ctx.default_window_icon.height, 16u);
  // Sixteen by sixteen pixels at four RGBA bytes each gives 1024 bytes.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(ctx.default_window_icon.rgba.data(), embedded_window_icon().data());  // referred to, not copied
  // The icon's corners are transparent, its centre is opaque.
  EXPECT_EQ(ctx.default_window_icon.rgba[3], 0);
  // Pixel (8, 8) starts at byte (8 × 16 + 8) × 4 = 544, so its alpha is byte 547; byte 3 is the
  // alpha of the first, corner pixel.
  EXPECT_EQ(ctx.default_window_icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(AppContext, CarriesTheThreeBundlesInOrder) {
  static const AssetEntry none[] = {{"/index.html", {}}};
  AppContext ctx = generate_context(AssetStore(none));
  const char* names[] = {"hostApiBundle", "dialogApiBundle", "fileApiBundle"};
  // Each bundle's source must contain a fragment that identifies it; the ipc script is not among
  // the bundles and is checked separately.
  const char* defines[] = {"__HOST__", "host.dialog =", "host.fs ="};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ctx.bundles[i].name, names[i]);
    EXPECT_NE(ctx.bundles[i].source.find(defines[i]), std::string_view::npos) << names[i];
  }
  EXPECT_NE(embedded_script("ipc").find("__velkoraIpc"), std::string_view::npos);
}

}  // namespace
}  // namespace velkora
