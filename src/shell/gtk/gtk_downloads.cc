#include "shell/gtk/gtk_downloads.h"

#include <glib/gstdio.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/download_saver.h"
#include "core/platform.h"

namespace velkora::gtk {
namespace {

// One download: WebKit writes it into a private folder of its own, and only once it is
// complete does the saver ask where it goes, so a cancelled dialog leaves nothing behind.
struct Transfer {
  DownloadSaver* saver;
  std::string name;
  std::filesystem::path folder;
  bool failed = false;

  ~Transfer() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

void report(const std::string& text) { std::cerr << "Velkora QR: download not saved: " << text << "\n"; }

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  std::string name = std::filesystem::path(suggested ? suggested : "").filename().string();
  if (name.empty() || name == "." || name == "..") name = "Download";
  gchar* folder = g_dir_make_tmp("velkora-download-XXXXXX", nullptr);
  if (folder == nullptr) {
    t->failed = true;
    report("no temporary folder for " + name);
    webkit_download_cancel(download);
    return TRUE;
  }
  t->name = name;
  t->folder = folder;
  g_free(folder);
  gchar* uri = g_filename_to_uri((t->folder / name).c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  t->failed = true;
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    report(t->name + ": " + (error ? error->message : "unknown error"));
  }
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  if (t->failed) return;
  Result<std::string> bytes = read_whole_file(t->folder / t->name);
  DownloadSaver* saver = t->saver;
  std::string name = t->name;
  // The bytes are in memory now; the private copy goes with the transfer.
  g_signal_handlers_disconnect_by_data(download, t);
  g_object_set_data(G_OBJECT(download), "velkora-transfer", nullptr);
  if (!bytes.ok()) return report(bytes.error());
  saver->save(name, std::move(bytes).value(), [name](Result<std::optional<std::string>> saved) {
    if (!saved.ok()) report(name + ": " + saved.error());
  });
}

struct Downloads {
  WebKitWebView* view;
  DownloadSaver saver;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* d = static_cast<Downloads*>(data);
  if (webkit_download_get_web_view(download) != d->view) return;
  auto* t = new Transfer{&d->saver, "", {}};
  // The transfer goes when the download object does, or once its file has been read.
  g_object_set_data_full(G_OBJECT(download), "velkora-transfer", t,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), t);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), t);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), t);
}

}  // namespace

void save_downloads(WebKitWebView* view, DialogBackend& dialogs, FileScope& scope) {
  auto* d = new Downloads{view, DownloadSaver(dialogs, scope)};  // lives until the process ends
  g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), d);
}

}  // namespace velkora::gtk
