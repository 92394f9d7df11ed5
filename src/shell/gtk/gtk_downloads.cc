#include "shell/gtk/gtk_downloads.h"

#include <iostream>
#include <string>

#include "core/download_saver.h"

namespace velkora::gtk {
namespace {

struct Downloads {
  WebKitWebView* view;
  const DialogTurns& turns;
  DownloadSaver saver;
  const AssetStore& assets;
  std::string origin;
};

void report(const std::string& text) { std::cerr << "Velkora QR: download not saved: " << text << "\n"; }

// WebKit's own download would fail: its network process knows nothing of the application's
// scheme. The bytes come from the asset store instead, exactly as the page is served, and
// WebKit's download is cancelled before it writes anything. Other origins never get this
// far, since the window navigates nowhere else. A click while a dialog is open is dropped:
// the user clicked again while the first one was on its way.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* d = static_cast<Downloads*>(data);
  if (webkit_download_get_web_view(download) != d->view) return;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string url = uri ? uri : "";
  webkit_download_cancel(download);
  Result<DownloadDocument> document = download_document(d->assets, url, d->origin);
  if (!document.ok()) return report(url + ": " + document.error());
  if (d->turns.busy()) return report(url + ": another dialog is open");
  std::string name = document.value().name;
  // Answered on the file worker; the error stream takes a line from any thread.
  d->saver.save(name, std::move(document).value().bytes, [name](Result<std::optional<std::string>> saved) {
    if (!saved.ok()) report(name + ": " + saved.error());
  });
}

}  // namespace

void save_downloads(WebKitWebView* view, DialogTurns& dialogs, FileScope& scope, FileEnv& files,
                    FileWorkerPost on_file_worker, const AssetStore& assets, std::string origin) {
  // Lives until the process ends.
  auto* d = new Downloads{view, dialogs, DownloadSaver(dialogs, scope, files, std::move(on_file_worker)), assets,
                          std::move(origin)};
  g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), d);
}

}  // namespace velkora::gtk
