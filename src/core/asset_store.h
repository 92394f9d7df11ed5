// The page documents, stored inside the executable as Brotli streams, and how a request
// of the web view maps onto them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkora {

// One stored document: its key ("/" + path below app/) and its Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

class AssetStore {
 public:
  explicit AssetStore(std::span<const AssetEntry> entries);

  // The decoded bytes of `key` (whole key, case-sensitive), or nothing when the key is absent
  // or its stream does not decode. Decodes afresh on every call.
  std::optional<std::string> get(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  std::vector<std::string_view> keys() const;

 private:
  std::map<std::string_view, std::span<const unsigned char>, std::less<>> entries_;
};

// The store compiled into this executable (the 18 page documents).
std::span<const AssetEntry> embedded_assets();

struct AssetResponse {
  int status;
  std::string content_type;
  std::string allow_origin;  // value of Access-Control-Allow-Origin
  std::string body;
};

// The requested path of a request URL: query and fragment cut, the origin taken off, one
// trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), empty -> "index.html",
// else one leading "/" dropped. A URL outside `origin` gives "index.html".
std::string requested_path(std::string_view url, std::string_view origin);

// "/" + the path's segments joined by "/"; "/" and "\" both separate, empty and "." segments
// are dropped, ".." stays.
std::string asset_key(std::string_view path);

// The content type for `bytes` served under `path`: a PNG or HTML signature wins unless the
// path ends in ".svg", else the text after the last ".".
std::string content_type_for(std::string_view bytes, std::string_view path);

// The whole answer of the application's origin handler for one request URL.
AssetResponse serve_asset(const AssetStore& store, std::string_view url, std::string_view origin);

// What a download of the page may offer: a document and the name the save dialog proposes.
struct DownloadDocument {
  std::string name;  // the last segment of the document's key
  std::string bytes;
};

// The document that a download of `url` offers: the one whose key the URL under `origin` names,
// by the same mapping as a request but without its fallbacks, so an unknown path offers nothing
// rather than the start page, and the name is the document's own whatever the link says.
// Otherwise the reason it is refused.
Result<DownloadDocument> download_document(const AssetStore& store, std::string_view url, std::string_view origin);

}  // namespace velkora
