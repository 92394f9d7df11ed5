#include "shell/gtk/gtk_downloads.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "core/download_saver.h"

namespace velkora::gtk {
namespace {

struct Downloads {
  WebKitWebView* view;
  DownloadSaver saver;
  const AssetStore& assets;
  std::string origin;
};

void report(const std::string& text) { std::cerr << "Velkora QR: download not saved: " << text << "\n"; }

// WebKit's own download would fail: its network process knows nothing of the application's
// scheme. The bytes come from the asset store instead, exactly as the page is served, and
// WebKit's download is cancelled before it writes anything. Other origins never get this
// far, since the window navigates nowhere else.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* d = static_cast<Downloads*>(data);
  if (webkit_download_get_web_view(download) != d->view) return;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string url = uri ? uri : "";
  webkit_download_cancel(download);
  std::string name = std::filesystem::path(requested_path(url, d->origin)).filename().string();
  AssetResponse r = serve_asset(d->assets, url, d->origin);
  if (!url.starts_with(d->origin + "/") || r.status != 200) return report(url + ": not a document of the page");
  d->saver.save(name, std::move(r.body), [name](Result<std::optional<std::string>> saved) {
    if (!saved.ok()) report(name + ": " + saved.error());
  });
}

}  // namespace

void save_downloads(WebKitWebView* view, DialogBackend& dialogs, FileScope& scope, FileEnv& files,
                    const AssetStore& assets, std::string origin) {
  // Lives until the process ends.
  auto* d = new Downloads{view, DownloadSaver(dialogs, scope, files), assets, std::move(origin)};
  g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), d);
}

}  // namespace velkora::gtk
