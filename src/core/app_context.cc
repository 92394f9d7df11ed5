/*
 * Reads semantic version text into SemVer and builds the application's fixed AppContext.
 * parse_semver cuts off build metadata, then the pre-release, then checks the three dot-separated
 * numbers. On any violation it throws std::invalid_argument quoting the whole text.
 * generate_context fills the configuration, derives the package identity from it and takes
 * ownership of the given asset store.
 */
#include "core/app_context.h"

#include <stdexcept>

namespace velkora {
namespace {

bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Zero alone is allowed, but "01" is rejected.
  return s.size() == 1 || s[0] != '0';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when `strict`.
bool valid_identifiers(std::string_view s, bool strict_numbers) {
  size_t start = 0;
  while (true) {
    size_t end = s.find('.', start);
    // When no dot remains, npos as the length takes the rest of the text.
    std::string_view part = s.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    // Only all-digit parts face the leading-zero rule, so "0a" passes while "01" fails when
    // strict.
    if (numeric && strict_numbers && !is_numeric_identifier(part)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  // Nineteen decimal digits always fit in 64 bits, so stoull cannot overflow; a twentieth digit is
  // rejected rather than parsed.
  if (!is_numeric_identifier(part) || part.size() > 19) {
    throw std::invalid_argument("not a semantic version: \"" + std::string(whole) + "\"");
  }
  return std::stoull(std::string(part));
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  const auto fail = [&]() -> SemVer {
    throw std::invalid_argument("not a semantic version: \"" + std::string(text) + "\"");
  };
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut first so that a '-' inside it, as in "1.0.0+a-b", is not taken for the
  // start of a pre-release; its numeric parts may keep leading zeros.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) fail();
  }
  // The first '-' starts the pre-release, so later dashes stay in it: "0.0.0-alpha-1" gives
  // "alpha-1".
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release, true)) fail();
  }
  size_t d1 = core.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) fail();
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

namespace {

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.create = true;
  w.title = "Velkora QR";
  w.url = "index.html";
  w.width = 1050;
  w.height = 740;
  w.min_width = 900;
  w.min_height = 650;
  w.center = true;
  w.drag_drop_enabled = false;  // drops reach the page's own events
  w.incognito = false;
  w.use_https_scheme = false;
  w.zoom_hotkeys_enabled = false;
  w.general_autofill_enabled = true;
  return w;
}

}  // namespace

AppContext generate_context(AssetStore assets) {
  AppConfig config;
  config.product_name = "Velkora QR";
  config.version = "0.1.3";
  config.identifier = "app.velkora.qr";
  config.frontend_dist = "../app";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.windows = {main_window()};
  config.with_global_host = true;

  // The package copies its name and version from config here, before config is moved into the
  // context; the version goes through parse_semver, so an invalid config.version would throw out
  // of generate_context.
  PackageIdentity package;
  package.name = config.product_name;
  package.version = parse_semver(config.version);
  package.authors = "Velkora";
  package.description = "Velkora Tarnide";
  package.project_name = "tarnide";

  // The store passed by value is moved onto the heap and owned by the context; the three bundles
  // keep this order.
  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .assets = std::make_unique<AssetStore>(std::move(assets)),
      .default_window_icon = WindowIcon{embedded_window_icon()},
      .authority = PermissionAuthority::resolved(),
      .bundles = {GlobalBundle{"hostApiBundle", embedded_script("host-api")},
                  GlobalBundle{"dialogApiBundle", embedded_script("dialog-api")},
                  GlobalBundle{"fileApiBundle", embedded_script("fs-api")}},
      .script_pattern = "plain",
  };
}

}  // namespace velkora
