// Test build only. Protocol on standard input, one JSON object a line:
//   {"id": 1, "js": "return document.title"}   the body of an async function, run in the page
//   {"close": true}                            asks the window to close, as its close button does
//   {"id": 2, "notice": true}                  the text the window shows in place of its web
//                                              view, or null while it shows the view
// Answers and events on standard output:
//   E2E {"id":1,"ok":true,"value":...}   E2E {"event":"load-finished"}   E2E {"event":"dialog",...}
//   E2E {"event":"dialog-answered","kind":"save","answer":null}   a dialog has gone with its answer
//   E2E {"event":"answer","callback":7,"json":"null"}   the host settles the page's callback 7
//   (an answer of over 64 KiB is given as "bytes":n instead of its text)
// Faults in the environment: VELKORA_E2E_DISK_SPACE (see e2e_file_env).
#include "shell/gtk/e2e_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/faulty_file_env.h"
#include "shell/gtk/e2e_line.h"

namespace velkora::gtk {
namespace {

WebKitWebView* g_view = nullptr;
GtkWindow* g_window = nullptr;

void emit(const nlohmann::json& line) {
  std::printf("%s\n", e2e_line(line).c_str());
  std::fflush(stdout);
}

void answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    emit({{"id", id}, {"ok", false}, {"error", error ? error->message : "unknown"}});
    if (error) g_error_free(error);
    return;
  }
  nlohmann::json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) out = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  emit({{"id", id}, {"ok", true}, {"value", out}});
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize len = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &len, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return FALSE;
  if (line == nullptr) return TRUE;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  g_free(line);
  if (request.is_object() && request.value("close", false)) {
    // Through the event queue, the way a window manager's close request arrives.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(g_window))));
    event->any.send_event = TRUE;
    gdk_event_put(event);
    gdk_event_free(event);
    return TRUE;
  }
  if (request.is_object() && request.contains("id") && request.value("notice", false)) {
    GtkWidget* shown = gtk_bin_get_child(GTK_BIN(g_window));
    nlohmann::json text = nullptr;
    if (GTK_IS_LABEL(shown)) text = gtk_label_get_text(GTK_LABEL(shown));
    emit({{"id", request["id"]}, {"ok", true}, {"value", text}});
    return TRUE;
  }
  if (!request.is_object() || !request.contains("id") || !request.contains("js")) return TRUE;
  std::string js = request["js"].get<std::string>();
  auto id = request["id"].get<std::uint64_t>();
  webkit_web_view_call_async_javascript_function(g_view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, answer,
                                                 reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  return TRUE;
}

}  // namespace

void e2e_attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content) {
  g_window = window;
  g_view = view;
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  if (const char* path = std::getenv("VELKORA_E2E_SCRIPT")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    WebKitUserScript* script = webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
}

void e2e_dialog_shown(const char* kind, const std::string& text) {
  emit({{"event", "dialog"}, {"kind", kind}, {"text", text}});
}

void e2e_dialog_answered(const char* kind, const Json& answer) {
  emit({{"event", "dialog-answered"}, {"kind", kind}, {"answer", answer}});
}

void e2e_event(const char* name) { emit({{"event", name}}); }

void e2e_answer(std::uint64_t id, const std::string& json) {
  // A loaded state file runs to megabytes; a test needs no more of it than its length.
  constexpr std::size_t kShownBytes = 64 * 1024;
  if (json.size() > kShownBytes) {
    emit({{"event", "answer"}, {"callback", id}, {"bytes", json.size()}});
  } else {
    emit({{"event", "answer"}, {"callback", id}, {"json", json}});
  }
}

FileEnv& e2e_file_env(FileEnv& real) {
  const char* space = std::getenv("VELKORA_E2E_DISK_SPACE");
  if (space == nullptr) return real;
  static FaultyFileEnv full;
  full.space_left = std::strtoull(space, nullptr, 10);
  return full;
}

}  // namespace velkora::gtk
