#include "shell/gtk/gtk_dialogs.h"

#include <cctype>

#include "shell/gtk/e2e_hooks.h"

namespace velkora::gtk {
namespace {

// "png" -> "*.[pP][nN][gG]": GTK's patterns compare letter case, users' files do not.
std::string any_case_pattern(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

template <class F>
void on_response(GtkWidget* dialog, F callback) {
  auto* heap = new F(std::move(callback));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* fn = static_cast<F*>(data);
        (*fn)(d, response);
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, static_cast<GConnectFlags>(0));
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return out;
}

}  // namespace

void GtkDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(options.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Abbrechen",
                                  GTK_RESPONSE_CANCEL, "_Speichern", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (options.default_path.find('/') != std::string::npos) {
    gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
  } else if (!options.default_path.empty()) {
    gtk_file_chooser_set_current_name(chooser, options.default_path.c_str());
  }
  add_filters(chooser, options.filters);
  on_response(dialog, [done = std::move(done)](GtkDialog* d, gint response) {
    std::optional<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (name != nullptr) picked = name;
      g_free(name);
    }
    gtk_widget_destroy(GTK_WIDGET(d));
    done(picked);
  });
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  e2e_dialog_shown("save", options.title);
}

void GtkDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), parent_,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Abbrechen",
      GTK_RESPONSE_CANCEL, "_Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  add_filters(chooser, options.filters);
  on_response(dialog, [done = std::move(done)](GtkDialog* d, gint response) {
    std::vector<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) picked = chosen_paths(GTK_FILE_CHOOSER(d));
    gtk_widget_destroy(GTK_WIDGET(d));
    done(picked);
  });
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  e2e_dialog_shown("open", options.title);
}

void GtkDialogs::message(const MessageDialogOptions& options, std::function<void()> done) {
  GtkMessageType type = options.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageKind::kError ? GTK_MESSAGE_ERROR
                                                              : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  on_response(dialog, [done = std::move(done)](GtkDialog* d, gint) {
    gtk_widget_destroy(GTK_WIDGET(d));
    done();
  });
  gtk_widget_show(dialog);
  e2e_dialog_shown("message", options.message);
}

gboolean GtkDialogs::script_dialog(WebKitScriptDialog* script, DialogTurns& turns) {
  if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  webkit_script_dialog_ref(script);
  turns.take_turn([this, script](std::function<void()> gone) {
    std::string text = webkit_script_dialog_get_message(script);
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Abbrechen", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), product_name_.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    on_response(dialog, [script, gone](GtkDialog* d, gint response) {
      webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
      webkit_script_dialog_close(script);
      webkit_script_dialog_unref(script);
      gtk_widget_destroy(GTK_WIDGET(d));
      gone();
    });
    gtk_widget_show(dialog);
    e2e_dialog_shown("confirm", text);
  });
  return TRUE;
}

}  // namespace velkora::gtk
