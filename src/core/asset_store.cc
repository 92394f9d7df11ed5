/*
 * Keeps the page documents as Brotli streams keyed by path and answers web-view requests from
 * them. A request URL becomes a requested path and then a key. serve_asset tries that key and its
 * fallbacks down to the start page, decoding each present candidate afresh, and picks a content
 * type by sniffing the bytes before reading the extension. download_document uses the same mapping
 * without the fallbacks. The store holds only views, so the entries' key text and streams must
 * outlive it.
 */
#include "core/asset_store.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <utility>

#include "core/utf8.h"

namespace velkora {

AssetStore::AssetStore(std::span<const AssetEntry> entries) {
  // std::map::emplace keeps the first entry for a repeated key and drops the later ones.
  for (const AssetEntry& e : entries) entries_.emplace(e.key, e.brotli);
}

std::vector<std::string_view> AssetStore::keys() const {
  std::vector<std::string_view> out;
  for (const auto& [key, _] : entries_) out.push_back(key);
  return out;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A fresh decoder per call keeps no state between calls; failing to create one reads as an
  // absent key.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk;
  size_t avail_in = it->second.size();
  const uint8_t* next_in = it->second.data();
  BrotliDecoderResult r;
  do {
    size_t avail_out = chunk.size();
    uint8_t* next_out = chunk.data();
    // Output is drained through a 64 KiB buffer. The loop repeats only while the decoder reports
    // the buffer full, so truncated or corrupt input ends it with another result, which the check
    // below rejects.
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after a finished stream mean the entry is not one stream: treat it as broken.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    // Only a '%' followed by two hex digits decodes, so "%2D" becomes '-' while "%4" or "%zz"
    // stays literal.
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  // The decoded bytes may form invalid UTF-8, as "%E4ffnen" does; such bytes become U+FFFD.
  return utf8_lossy(bytes);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with_html(std::string_view bytes) {
  // Leading white space is skipped as a browser's sniffer does.
  size_t i = 0;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f')) {
    ++i;
  }
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
      "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P"};
  for (std::string_view tag : kTags) {
    // At least one byte must follow the tag so the byte after it can be read. That byte must be a
    // space or '>', which keeps "<B" from matching "<BODY" and "<P" from matching "<pre>".
    if (bytes.size() - i <= tag.size()) continue;
    bool match = true;
    for (size_t k = 0; k < tag.size() && match; ++k) {
      // The input is upper-cased and compared with the upper-case tags, so "<!doctype html>"
      // matches.
      match = std::toupper(static_cast<unsigned char>(bytes[i + k])) == tag[k];
    }
    char after = bytes[i + tag.size()];
    if (match && (after == ' ' || after == '>')) return true;
  }
  std::string_view comment = "<!--";
  return bytes.substr(i, comment.size()) == comment;
}

}  // namespace

std::string requested_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // A URL outside the origin leaves path empty, which becomes "index.html" below.
  if (url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  // Example: ".../assets/" gives "/assets/", then "/assets" here, then "assets" below.
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    // Empty segments from doubled or trailing separators and "." segments are skipped; the loop
    // ends once start passes the end.
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view bytes, std::string_view path) {
  if (!ends_with(path, ".svg")) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    if (bytes.substr(0, kPng.size()) == kPng) return "image/png";
    if (starts_with_html(bytes)) return "text/html";
  }
  size_t dot = path.rfind('.');
  // Without a dot the whole path is looked up, so a bare "css" still gives text/css. Matching is
  // case-sensitive, so "a.CSS" falls through to text/html.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"bin", "application/octet-stream"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "text/html";
}

AssetResponse serve_asset(const AssetStore& store, std::string_view url, std::string_view origin) {
  const std::string path = requested_path(url, origin);
  const std::string key = asset_key(path);
  std::string found_key;
  std::optional<std::string> bytes;
  // Candidates are tried in order and a present key whose stream does not decode counts as
  // missing. Example: "assets" tries "/assets", "/assets.html", "/assets/index.html", then
  // "/index.html".
  for (const std::string& candidate :
       {key, asset_key(path + ".html"), asset_key(path + "/index.html"), std::string("/index.html")}) {
    bytes = store.get(candidate);
    if (bytes) {
      found_key = candidate;
      break;
    }
  }
  if (!bytes) {
    return {500, "text/plain", std::string(origin), "asset not found: " + path};
  }
  // The type comes from the requested path and the found bytes, not the found key, so a fallback
  // to the start page is sniffed as HTML.
  std::string type = content_type_for(*bytes, path);
  if (ends_with(found_key, ".html")) *bytes = utf8_lossy(*bytes);
  return {200, std::move(type), std::string(origin), std::move(*bytes)};
}

Result<DownloadDocument> download_document(const AssetStore& store, std::string_view url, std::string_view origin) {
  using R = Result<DownloadDocument>;
  // The bare origin names no document: only its page load becomes the start page.
  const std::string_view address = url.substr(0, url.find_first_of("?#"));
  // Requires at least one character after "origin/": the bare origin, "origin/" and "originX" are
  // all refused here.
  if (!address.starts_with(origin) || address.size() <= origin.size() + 1 || address[origin.size()] != '/') {
    return R::failure("not a document of the page");
  }
  const std::string key = asset_key(requested_path(url, origin));
  // Only the exact key is tried, so "assets" or "INDEX.HTML" never reach the start page.
  std::optional<std::string> bytes = store.get(key);
  if (!bytes) return R::failure("not a document of the page");
  // Keys always begin with '/', so rfind always finds one and the name is the key's last segment.
  return DownloadDocument{key.substr(key.rfind('/') + 1), std::move(*bytes)};
}

}  // namespace velkora
