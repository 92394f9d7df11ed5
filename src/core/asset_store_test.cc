/*
 * Tests the asset store over small fixtures compressed at run time: decoding and misses, broken
 * streams, and the mapping from request URLs to path, document and type. It also covers downloads,
 * keys, content types, the repair of HTML text and the 500 answer. FixtureStore owns the key text
 * and streams that AssetStore only refers to.
 */
#include "core/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora {
namespace {

constexpr std::string_view kOrigin = "velkora://localhost";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";
const std::string kIndex = "<!doctype html><html><title>start</title></html>";

std::string compress(const std::string& text) {
  // The buffer starts at the worst-case compressed size and is cut down to the size the encoder
  // writes back.
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small store in the layout of the page folder; keeps the compressed bytes alive.
class FixtureStore {
 public:
  FixtureStore(std::initializer_list<std::pair<std::string, std::string>> docs) {
    for (const auto& [key, text] : docs) {
      keys_.push_back(key);
      streams_.push_back(compress(text));
    }
    // Entries are built in a second pass, after both vectors have stopped growing, since a growing
    // vector may move its strings and leave earlier views dangling.
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], {reinterpret_cast<const unsigned char*>(streams_[i].data()), streams_[i].size()}});
    }
  }
  // Each call gives a new store viewing this fixture's data, so the fixture must outlive it;
  // page_fixture keeps its fixture static for that reason.
  AssetStore store() const { return AssetStore(entries_); }

 private:
  std::vector<std::string> keys_, streams_;
  std::vector<AssetEntry> entries_;
};

const FixtureStore& page_fixture() {
  // Covers each case the tests need: HTML, CSS, JS, a PNG signature, CSV, an unlisted extension,
  // plain text, SVG markup and binary bytes.
  static const FixtureStore fixture({
      {"/index.html", kIndex},
      {"/styles.css", "body { margin: 0 }"},
      {"/scripts/app.js", "'use strict';"},
      {"/assets/velkora-qr-icon.png", kPng},
      {"/Vorlage-Serienerstellung.csv", "Link;Station\n"},
      {"/README.md", "# Velkora QR\n"},
      {"/START-HIER.txt", "Start\r\n"},
      {"/VERSION.txt", "0.5.0\r\n"},
      {"/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/notes.bin", "\x01\x02"},
  });
  return fixture;
}

TEST(AssetStore, GetDecodesEachEntryAndMissesOthers) {
  AssetStore store = page_fixture().store();
  EXPECT_EQ(store.get("/VERSION.txt"), "0.5.0\r\n");
  EXPECT_EQ(store.get("/assets/velkora-qr-icon.png"), kPng);
  EXPECT_FALSE(store.get("/version.txt"));  // case-sensitive keys
  EXPECT_FALSE(store.get("VERSION.txt"));
}

TEST(AssetStore, BrokenStreamCountsAsAbsent) {
  // The test expects these bytes not to decode.
  static const unsigned char garbage[] = {0xFF, 0xFF, 0x00, 0x12, 0x34};
  std::string good = compress("<p>ok</p>");
  // A valid stream with one byte after it decodes fully but leaves avail_in non-zero, so get
  // rejects it.
  std::string trailing = good + "x";
  const AssetEntry entries[] = {
      {"/index.html", {reinterpret_cast<const unsigned char*>(good.data()), good.size()}},
      {"/broken.css", garbage},
      {"/trailing.css", {reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()}},
  };
  AssetStore store(entries);
  EXPECT_FALSE(store.get("/broken.css"));
  EXPECT_FALSE(store.get("/trailing.css"));
  // The key is present but does not decode, so serve_asset falls through to "/index.html"; its
  // "<p>" sniffs as HTML, and the answer is 200.
  AssetResponse r = serve_asset(store, "velkora://localhost/broken.css", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>ok</p>");  // falls through to the start page
}

// One row: a request URL, the path requested_path must give, and the body and type serve_asset
// must answer.
struct RequestCase {
  const char* url;
  const char* path;  // requested path
  std::string body;  // document served
  const char* type;
};

TEST(AssetStore, RequestMapping) {
  AssetStore store = page_fixture().store();
  // Every row answers 200 because the fixture holds the start page; URLs that name nothing, such
  // as "INDEX.HTML" or "assets/", get it by fallback.
  const RequestCase cases[] = {
      {"velkora://localhost", "index.html", kIndex, "text/html"},
      {"velkora://localhost/", "index.html", kIndex, "text/html"},
      {"velkora://localhost/index.html", "index.html", kIndex, "text/html"},
      {"velkora://localhost/styles.css?v=0.5.0", "styles.css", "body { margin: 0 }", "text/css"},
      {"velkora://localhost/styles.css#top", "styles.css", "body { margin: 0 }", "text/css"},
      {"velkora://localhost/scripts/app.js?v=0.5.0#x", "scripts/app.js", "'use strict';", "text/javascript"},
      {"velkora://localhost/assets/velkora-qr-icon.png", "assets/velkora-qr-icon.png", kPng, "image/png"},
      {"velkora://localhost/Vorlage%2DSerienerstellung.csv", "Vorlage-Serienerstellung.csv", "Link;Station\n",
       "text/csv"},
      {"velkora://localhost/INDEX.HTML", "INDEX.HTML", kIndex, "text/html"},
      {"velkora://localhost/assets/", "assets", kIndex, "text/html"},
      {"velkora://localhost/assets//velkora-qr-icon.png", "assets//velkora-qr-icon.png", kPng, "image/png"},
      {"velkora://localhost/assets/./velkora-qr-icon.png", "assets/./velkora-qr-icon.png", kPng, "image/png"},
      {"velkora://localhost/assets\\velkora-qr-icon.png", "assets\\velkora-qr-icon.png", kPng, "image/png"},
      // ".." stays a segment, so it names no document and climbs nowhere.
      {"velkora://localhost/assets/../styles.css", "assets/../styles.css", kIndex, "text/html"},
      {"velkora://localhost/README.md", "README.md", "# Velkora QR\n", "text/html"},
      {"velkora://localhost/START-HIER.txt", "START-HIER.txt", "Start\r\n", "text/plain"},
      {"velkora://localhost/VERSION.txt", "VERSION.txt", "0.5.0\r\n", "text/plain"},
      // An ".svg" path skips sniffing, so markup in it is not taken for HTML.
      {"velkora://localhost/logo.svg", "logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"velkora://localhost/notes.bin", "notes.bin", "\x01\x02", "application/octet-stream"},
      // Another origin gives the empty path.
      {"http://example.invalid/styles.css", "index.html", kIndex, "text/html"},
      // The type follows the requested path, not the document found.
      {"velkora://localhost/missing.json", "missing.json", kIndex, "text/html"},
      {"velkora://localhost/%E4ffnen",
       "\xEF\xBF\xBD"
       "ffnen",
       kIndex, "text/html"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(requested_path(c.url, kOrigin), c.path);
    AssetResponse r = serve_asset(store, c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    // Sniffing comes first: "missing.json" serves the start page, whose "<!doctype html>" sniffs
    // as HTML before the extension is read. "README.md" gets text/html only because "md" is not in
    // the table.
    EXPECT_EQ(r.content_type, c.type);
    // serve_asset echoes the origin it was given, even for a URL of another origin.
    EXPECT_EQ(r.allow_origin, kOrigin);
  }
}

// A download of any unknown path offered the start page, under whatever name the link ended in.
TEST(AssetStore, DownloadsOfferOnlyADocumentUnderItsOwnName) {
  AssetStore store = page_fixture().store();
  // Query and fragment never reach the name, and percent-decoding happens before the lookup, so
  // "%2D" still names the CSV.
  const std::tuple<const char*, const char*, std::string> offered[] = {
      {"velkora://localhost/Vorlage-Serienerstellung.csv", "Vorlage-Serienerstellung.csv", "Link;Station\n"},
      {"velkora://localhost/Vorlage-Serienerstellung.csv?x=evil.desktop#a%0Ab.txt", "Vorlage-Serienerstellung.csv",
       "Link;Station\n"},
      {"velkora://localhost/Vorlage%2DSerienerstellung.csv", "Vorlage-Serienerstellung.csv", "Link;Station\n"},
      {"velkora://localhost/assets/velkora-qr-icon.png", "velkora-qr-icon.png", kPng},
      {"velkora://localhost/index.html", "index.html", kIndex},
  };
  for (const auto& [url, name, bytes] : offered) {
    SCOPED_TRACE(url);
    Result<DownloadDocument> d = download_document(store, url, kOrigin);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value().name, name);
    EXPECT_EQ(d.value().bytes, bytes);
  }
  // Each is refused for one reason: an absent key, a decoded newline, a case mismatch, no
  // fallbacks, ".." kept as a segment, no path after "origin/", a character other than '/' right
  // after the origin, or another origin.
  const char* refused[] = {
      "velkora://localhost/evil.desktop",
      "velkora://localhost/.bashrc",
      "velkora://localhost/a%0Ab.txt",
      "velkora://localhost/nothing/here.csv",
      "velkora://localhost/Vorlage-Serienerstellung.CSV",
      "velkora://localhost/assets",  // no ".html" or "/index.html" tried
      "velkora://localhost/INDEX.HTML",
      "velkora://localhost/assets/../Vorlage-Serienerstellung.csv",
      "velkora://localhost/",
      "velkora://localhost",
      "velkora://localhost?Vorlage-Serienerstellung.csv",
      "velkora://localhostVorlage-Serienerstellung.csv",
      "http://example.invalid/Vorlage-Serienerstellung.csv",
  };
  for (const char* url : refused) {
    Result<DownloadDocument> d = download_document(store, url, kOrigin);
    EXPECT_FALSE(d.ok()) << url;
    // Every refusal carries the same message, whether the address check or the lookup failed.
    EXPECT_EQ(d.error(), "not a document of the page") << url;
  }
}

TEST(AssetStore, KeysFromPaths) {
  // "a/../b" keeps its ".." segment, and "./a/" loses both its "." and its trailing empty segment.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "/index.html"}, {"a//b", "/a/b"}, {"a/./b", "/a/b"}, {"a\\b", "/a/b"},
      {"a/../b", "/a/../b"},         {"./a/", "/a"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key(path), key) << path;
}

TEST(AssetStore, ContentTypes) {
  // Sniffing beats the extension: "<p>x" under a.css is HTML and a PNG signature under a.txt is
  // PNG, but under a.svg sniffing is skipped. "<pre>x" is not HTML, since "<P" must be followed by
  // a space or '>'.
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {"x", "a.css", "text/css"},
      {"x", "a.less", "text/css"},
      {"x", "a.sass", "text/css"},
      {"x", "a.styl", "text/css"},
      {"x", "a.mjs", "text/javascript"},
      {"{}", "a.json", "application/json"},
      {"{}", "a.jsonld", "application/ld+json"},
      {"x", "a.ico", "image/vnd.microsoft.icon"},
      {"x", "a.mp4", "video/mp4"},
      {"x", "a.rtf", "application/rtf"},
      {"x", "a.CSS", "text/html"},
      {"x", "noextension", "text/html"},
      {"  <HTML>", "a.txt", "text/html"},
      {"<p>x", "a.css", "text/html"},
      {"<pre>x", "a.txt", "text/plain"},
      {kPng, "a.txt", "image/png"},
      {kPng, "a.svg", "image/svg+xml"},
      {"<!-- c -->", "a.csv", "text/html"},
  };
  for (const auto& [bytes, path, type] : cases) EXPECT_EQ(content_type_for(bytes, path), type) << path << " " << bytes;
}

TEST(AssetStore, HtmlDocumentsPassAsUtf8Text) {
  // A lone "\xE9" is not valid UTF-8; because the found key ends in ".html", serve_asset replaces
  // it with the three bytes of U+FFFD.
  FixtureStore fixture({{"/index.html", "<p>caf\xE9</p>"}});
  AssetResponse r = serve_asset(fixture.store(), "velkora://localhost/", kOrigin);
  EXPECT_EQ(r.body, "<p>caf\xEF\xBF\xBD</p>");
}

TEST(AssetStore, StoreWithoutStartPageAnswers500) {
  // Without "/index.html" every fallback misses, so unknown paths get 500 while a stored document
  // is still served.
  FixtureStore fixture({{"/styles.css", "body{}"}});
  AssetStore store = fixture.store();
  const std::pair<const char*, const char*> cases[] = {
      {"velkora://localhost/", "asset not found: index.html"},
      {"velkora://localhost/app.js?v=1", "asset not found: app.js"},
  };
  for (const auto& [url, body] : cases) {
    AssetResponse r = serve_asset(store, url, kOrigin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.allow_origin, kOrigin);
    EXPECT_EQ(r.body, body);
  }
  EXPECT_EQ(serve_asset(store, "velkora://localhost/styles.css", kOrigin).status, 200);
}

}  // namespace
}  // namespace velkora
