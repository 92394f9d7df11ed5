// The store as the build packs it from app/.
#include <gtest/gtest.h>

#include "core/asset_store.h"

namespace velkora {
namespace {

// The list is in byte order, uppercase before lowercase, because vector equality also checks the
// order keys() returns; each key must then also be found by get.
TEST(EmbeddedStore, HoldsTheNineteenDocuments) {
  AssetStore store(embedded_assets());
  const std::vector<std::string_view> expected = {"/DATENSCHUTZ-HINWEISE.md",
                                                  "/README.md",
                                                  "/START-HIER.txt",
                                                  "/THIRD_PARTY_NOTICES.md",
                                                  "/VERSION.txt",
                                                  "/Vorlage-Serienerstellung.csv",
                                                  "/assets/velkora-qr-icon.png",
                                                  "/index.html",
                                                  "/lib/jsQR.js",
                                                  "/lib/jszip.min.js",
                                                  "/lib/qrcode-matrix.js",
                                                  "/lib/zxing.min.js",
                                                  "/scripts/app.js",
                                                  "/scripts/config.js",
                                                  "/scripts/desktop-bridge.js",
                                                  "/scripts/preview-worker.js",
                                                  "/scripts/qr-engine.js",
                                                  "/scripts/spreadsheet.js",
                                                  "/styles.css"};
  EXPECT_EQ(store.keys(), expected);
  for (std::string_view key : expected) EXPECT_TRUE(store.get(key)) << key;
}

TEST(EmbeddedStore, ServesThePageDocuments) {
  AssetStore store(embedded_assets());
  // Each URL must answer 200 with its listed type; query strings such as ?v=0.5.0 must not change
  // which document is served, and the Markdown notice is expected as text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"velkora://localhost/", "text/html"},
      {"velkora://localhost/styles.css?v=0.5.0", "text/css"},
      {"velkora://localhost/lib/jsQR.js?v=1.4.0", "text/javascript"},
      {"velkora://localhost/lib/zxing.min.js?v=0.23.0", "text/javascript"},
      {"velkora://localhost/scripts/preview-worker.js?v=0.5.0", "text/javascript"},
      {"velkora://localhost/assets/velkora-qr-icon.png", "image/png"},
      {"velkora://localhost/Vorlage-Serienerstellung.csv", "text/csv"},
      {"velkora://localhost/DATENSCHUTZ-HINWEISE.md", "text/html"},
  };
  for (const auto& [url, type] : cases) {
    AssetResponse r = serve_asset(store, url, "velkora://localhost");
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.content_type, type) << url;
  }
  // The version is kept byte for byte with its CRLF ending, and its number matches the ?v= query
  // on the page's own files above.
  EXPECT_EQ(store.get("/VERSION.txt"), "0.5.0\r\n");
}

}  // namespace
}  // namespace velkora
