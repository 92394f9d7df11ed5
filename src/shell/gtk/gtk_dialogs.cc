/*
 * GtkDialogs shows GTK file choosers and message dialogs and turns each user answer into a
 * callback. on_response keeps that callback on the heap for as long as the dialog's response
 * handler is connected. show and gone track the dialog on screen in shown_, so close_shown can
 * cancel it. The response handlers read the answer, destroy the dialog through gone, report to the
 * test hooks and then continue. script_dialog takes only the page's confirm: it waits for its turn
 * in DialogTurns and answers WebKit through answer_confirm.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <cctype>

#include "shell/gtk/e2e_hooks.h"

namespace velkora::gtk {
namespace {

// "png" -> "*.[pP][nN][gG]": GTK's patterns compare letter case, users' files do not.
std::string any_case_pattern(const std::string& ext) {
  // Each letter becomes a class holding both cases, and wildcard characters are bracketed so they
  // match only themselves; for example "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
  std::string out = "*.";
  // The byte is read as unsigned char because isalpha, tolower and toupper are undefined for
  // negative values other than EOF.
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

// One named GTK filter is made per FileFilter, with one pattern per extension, in the order given.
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
  // The functor is moved to the heap and deleted by the closure's destroy notify, so its captures
  // stay alive for every emission of "response".
  auto* heap = new F(std::move(callback));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        // A captureless lambda converts to a plain function pointer, so the functor comes back
        // through the user data.
        auto* fn = static_cast<F*>(data);
        (*fn)(d, response);
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, static_cast<GConnectFlags>(0));
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  // Each returned string is newly allocated, so it is copied into a std::string and freed, and
  // then the list itself is freed.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return out;
}

// This releases the reference that script_dialog took; closing the script dialog is what hands the
// answer back to the page.
void answer_confirm(WebKitScriptDialog* script, bool confirmed) {
  webkit_script_dialog_confirm_set_confirmed(script, confirmed);
  webkit_script_dialog_close(script);
  webkit_script_dialog_unref(script);
  e2e_dialog_answered("confirm", Json(confirmed));
}

}  // namespace

// Only the latest dialog is remembered, and close_shown acts on that one.
void GtkDialogs::show(GtkWidget* dialog) {
  shown_ = dialog;
  gtk_widget_show(dialog);
}

// shown_ is cleared only if this is the dialog on screen, so an older dialog's answer does not
// forget a newer one; the destroy happens either way.
void GtkDialogs::gone(GtkDialog* dialog) {
  if (shown_ == GTK_WIDGET(dialog)) shown_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void GtkDialogs::close_shown() {
  if (shown_ == nullptr) return;
  // A question that the dialog asks itself (replace the picked file?) runs an event loop of
  // its own, inside the dialog's code. It is cancelled first, and the dialog closed once that
  // loop has returned, so the dialog is not destroyed beneath its own code.
  bool asking = false;
  // Any dialog that is transient for shown_ is treated as its own question, such as the overwrite
  // question enabled in save().
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* w = GTK_WINDOW(it->data);
    if (GTK_IS_DIALOG(w) && gtk_window_get_transient_for(w) == GTK_WINDOW(shown_)) {
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
      asking = true;
    }
  }
  g_list_free(windows);
  // With no nested question, the cancel goes straight to the response handler, which destroys the
  // dialog through gone.
  if (!asking) return gtk_dialog_response(GTK_DIALOG(shown_), GTK_RESPONSE_CANCEL);
  struct Later {
    GtkDialogs* dialogs;
    GtkWidget* dialog;
  };
  // The idle source holds its own reference, so the pointer stays valid even if the dialog is
  // destroyed before the source runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        // If gone already cleared shown_ or another dialog took its place, the cancel is skipped.
        if (later->dialogs->shown_ == later->dialog)
          gtk_dialog_response(GTK_DIALOG(later->dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      new Later{this, GTK_WIDGET(g_object_ref(shown_))},
      +[](gpointer data) {
        auto* later = static_cast<Later*>(data);
        g_object_unref(later->dialog);
        delete later;
      });
}

void GtkDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(options.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Abbrechen",
                                  GTK_RESPONSE_CANCEL, "_Speichern", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // A default path that contains a slash preselects that file, for example "/home/u/a.png", while
  // a bare name like "a.png" only fills the name field; an empty path sets nothing.
  if (options.default_path.find('/') != std::string::npos) {
    gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
  } else if (!options.default_path.empty()) {
    gtk_file_chooser_set_current_name(chooser, options.default_path.c_str());
  }
  add_filters(chooser, options.filters);
  on_response(dialog, [this, done = std::move(done)](GtkDialog* d, gint response) {
    std::optional<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The filename can be null, and picked then stays empty exactly as on cancel.
      char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (name != nullptr) picked = name;
      g_free(name);
    }
    // The dialog is destroyed before done runs, so a done that opens another dialog finds shown_
    // already cleared.
    gone(d);
    e2e_dialog_answered("save", picked ? Json(*picked) : Json());
    done(picked);
  });
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  show(dialog);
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
  on_response(dialog, [this, done = std::move(done)](GtkDialog* d, gint response) {
    std::vector<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) picked = chosen_paths(GTK_FILE_CHOOSER(d));
    gone(d);
    // The test hook gets null for an empty pick, but done still receives an empty vector.
    e2e_dialog_answered("open", picked.empty() ? Json() : Json(picked));
    done(picked);
  });
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  show(dialog);
  e2e_dialog_shown("open", options.title);
}

void GtkDialogs::message(const MessageDialogOptions& options, std::function<void()> done) {
  // Any kind other than warning or error is shown as info.
  GtkMessageType type = options.kind == MessageKind::kWarning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageKind::kError ? GTK_MESSAGE_ERROR
                                                              : GTK_MESSAGE_INFO;
  // The "%s" format keeps the message from being read as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // Any response, including closing the window, counts as the acknowledgement.
  on_response(dialog, [this, done = std::move(done)](GtkDialog* d, gint) {
    gone(d);
    e2e_dialog_answered("message", Json());
    done();
  });
  show(dialog);
  e2e_dialog_shown("message", options.message);
}

gboolean GtkDialogs::script_dialog(WebKitScriptDialog* script, DialogTurns& turns) {
  // Returning FALSE leaves every other script dialog type to WebKit.
  if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // The extra reference keeps the script dialog alive past this handler while the page waits for
  // the answer.
  webkit_script_dialog_ref(script);
  turns.take_turn(
      [this, script](std::function<void()> turn_gone) {
        std::string text = webkit_script_dialog_get_message(script);
        GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                   GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Abbrechen", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(dialog), product_name_.c_str());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // turn_gone runs after the dialog is destroyed, telling turns that this turn is over.
        on_response(dialog, [this, script, turn_gone](GtkDialog* d, gint response) {
          answer_confirm(script, response == GTK_RESPONSE_OK);
          gone(d);
          turn_gone();
        });
        show(dialog);
        e2e_dialog_shown("confirm", text);
      },
      [script] { answer_confirm(script, false); });
  return TRUE;
}

}  // namespace velkora::gtk
