// Feeds arbitrary request URLs to the asset store's request mapping and checks what every
// answer must hold, whatever the URL: a known status, a listed content type, the own
// origin in the CORS header, and a body that is one of the stored documents.
#include <brotli/encode.h>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/asset_store.h"
#include "core/utf8.h"

namespace {

using velkora::AssetEntry;
using velkora::AssetStore;

// The origin both stores serve. Input whose first byte has its low bit set is prefixed with it, so
// URLs on the own origin come up as often as foreign ones.
constexpr std::string_view kOrigin = "velkora://localhost";

// One stored document: its asset key, its decoded text and the Brotli stream handed to the store.
struct Document {
  std::string key;
  std::string text;
  std::vector<unsigned char> brotli;
};

std::vector<unsigned char> compress(std::string_view text) {
  // The buffer is sized by the encoder's bound so the one-shot call has room. `size` then returns
  // the written length, and the buffer is trimmed to it.
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size, out.data())) {
    // A failing encoder aborts as a fuzzer crash instead of giving the store a bad stream.
    std::abort();
  }
  out.resize(size);
  return out;
}

// A small store shaped like the real one: an HTML start page with a broken byte, a PNG,
// plain text, a folder index and one entry whose stream does not decode.
std::vector<Document>& documents() {
  // Built once on first use, so every input meets the same streams.
  static std::vector<Document> docs = [] {
    std::vector<Document> d = {
        {"/index.html", "<!DOCTYPE html><html><body>start \xff page</body></html>", {}},
        {"/styles.css", "body { color: #123456; }", {}},
        {"/scripts/app.js", "(function () { 'use strict'; })();", {}},
        {"/assets/velkora-qr-icon.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}},
        {"/VERSION.txt", "0.5.0\r\n", {}},
        {"/README.md", "# Velkora QR\n", {}},
        {"/docs/index.html", "<p>docs</p>", {}},
        {"/drawing.svg", "<html>not an image</html>", {}},
    };
    for (Document& doc : d) doc.brotli = compress(doc.text);
    // Added after compression, with an empty text. The body check skips it, so it never counts as
    // a stored answer.
    d.push_back({"/broken.txt", "", {0x1b, 0xff, 0x00, 0x42}});
    return d;
  }();
  return docs;
}

std::vector<AssetEntry> entries(bool with_start_page) {
  std::vector<AssetEntry> out;
  for (const Document& doc : documents()) {
    // Leaving out the start page lets the headless store reach its not-found answer.
    if (!with_start_page && doc.key == "/index.html") continue;
    out.push_back({doc.key, doc.brotli});
  }
  return out;
}

const std::set<std::string>& content_types() {
  static const std::set<std::string> types = {"text/html",
                                              "text/css",
                                              "text/csv",
                                              "text/plain",
                                              "text/javascript",
                                              "application/json",
                                              "application/ld+json",
                                              "image/svg+xml",
                                              "image/vnd.microsoft.icon",
                                              "video/mp4",
                                              "application/rtf",
                                              "application/octet-stream",
                                              "image/png"};
  return types;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, and declared before the stores, so they are built first and outlive them.
  static const std::vector<AssetEntry> full_entries = entries(true);
  static const std::vector<AssetEntry> headless_entries = entries(false);
  static const AssetStore full(full_entries);
  static const AssetStore headless(headless_entries);

  // The first byte chooses the variant, the rest is the input itself.
  if (size == 0) return -1;
  const bool own_origin = (data[0] & 1) != 0;
  const std::string tail(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string url = own_origin ? std::string(kOrigin) + tail : tail;

  const std::string path = velkora::requested_path(url, kOrigin);
  check(velkora::is_valid_utf8(path));
  const std::string key = velkora::asset_key(path);
  // Whatever the URL, the key is absolute, uses forward slashes only and has no empty or dot
  // segments.
  check(key.front() == '/');
  check(key.find('\\') == std::string::npos);
  check(key.find("//") == std::string::npos);
  check(key.find("/./") == std::string::npos && !key.ends_with("/."));
  // Mapping a key again must change nothing.
  check(velkora::asset_key(key) == key);

  velkora::AssetResponse answer = velkora::serve_asset(full, url, kOrigin);
  // The full store answers every URL with 200.
  check(answer.status == 200);
  check(answer.allow_origin == kOrigin);
  check(content_types().count(answer.content_type) == 1);
  bool stored = false;
  for (const Document& doc : documents()) {
    if (doc.brotli.empty() || doc.text.empty()) continue;
    // The start page holds a stray 0xFF byte, so its body can only match in its lossy form.
    stored = stored || answer.body == doc.text || answer.body == velkora::utf8_lossy(doc.text);
  }
  check(stored);

  velkora::AssetResponse missing = velkora::serve_asset(headless, url, kOrigin);
  // The headless store answers either 500 with the not-found text naming the mapped path, or 200
  // with any body but the start page's.
  if (missing.status == 500) {
    check(missing.content_type == "text/plain");
    check(missing.body == "asset not found: " + path);
  } else {
    check(missing.status == 200 && missing.body != velkora::utf8_lossy(documents()[0].text));
  }
  return 0;
}
