// Native dialogs of the GTK shell: save, open and message dialogs for the dialog facility,
// and the modal question that stands in for the page's confirm.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/dialog_facility.h"

namespace velkora::gtk {

class GtkDialogs final : public DialogBackend {
 public:
  GtkDialogs(GtkWindow* parent, std::string product_name) : parent_(parent), product_name_(std::move(product_name)) {}
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void()> done) override;
  void close_shown() override;

  // Handles the web view's "script-dialog" signal: confirm becomes a native modal question,
  // shown in its turn among `turns` and answered asynchronously while the page waits.
  gboolean script_dialog(WebKitScriptDialog* dialog, DialogTurns& turns);

 private:
  // `dialog` is the one on screen until gone() destroys it, at its response.
  void show(GtkWidget* dialog);
  void gone(GtkDialog* dialog);

  GtkWindow* parent_;
  std::string product_name_;
  GtkWidget* shown_ = nullptr;
};

}  // namespace velkora::gtk
