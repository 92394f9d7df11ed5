// The GTK 3 + WebKitGTK 4.1 window shell. On this platform the application's origin is
// "velkora://localhost", a URI scheme of our own registered as secure and CORS-enabled.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "core/dialog_facility.h"
#include "core/facility_worker.h"
#include "core/file_facility.h"
#include "core/file_scope.h"
#include "core/platform.h"
#include "lib/handle_call.h"
#include "shell/gtk/e2e_hooks.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/webkit_compat.h"
#include "shell/shell.h"

namespace velkora {
namespace {

constexpr const char* kMessageHandler = "velkoraIpc";
constexpr const char* kRequestChannel = "velkora-ipc://localhost/";

// 128 random bits as hex: the call key of this run.
std::string new_call_key() {
  std::random_device random;
  std::string key;
  char buf[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(random()));
    key += buf;
  }
  return key;
}

std::string js_string(std::string_view s) { return Json(std::string(s)).dump(-1, ' ', true); }

// Everything the running window needs, alive until the process ends.
struct Shell {
  AppContext context;
  std::function<bool(CommandCall&)> commands;
  std::vector<std::string> facility_names;
  AppHandle app;
  std::string call_key = new_call_key();
  std::string origin = std::string(kAppOrigin);

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<gtk::GtkDialogs> dialogs;
  FileScope scope;
  ResourceTable resources;
  FacilityWorker worker;  // file and resource commands
  FacilityWorker reader;  // parses the page's messages
  std::unique_ptr<DialogFacility> dialog;
  std::unique_ptr<FileFacility> files;
  std::unique_ptr<ResourcesFacility> resources_facility;
  std::unique_ptr<OnWorker> files_on_worker, resources_on_worker;
  std::unique_ptr<Host> host;

  explicit Shell(AppContext ctx) : context(std::move(ctx)) {}
};

// Runs `fn` on the main thread, after the current event.
void on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  AssetResponse r = serve_asset(*shell->context.assets, webkit_uri_scheme_request_get_uri(request), shell->origin);
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", r.allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Main thread, with a message that the reader thread has parsed.
void carry_out(Shell* shell, Result<CallMessage> message, std::optional<CallMessage> ids, const std::string& page) {
  WebKitWebView* view = shell->view;
  if (!message.ok()) {
    // Not carried out. The page's callbacks, when they can be read, learn why.
    std::cerr << "Velkora QR: refused a script call: " << message.error() << "\n";
    if (ids) gtk::run_script(view, settle_script(ids->error, Json(message.error())));
    return;
  }
  CallMessage call = std::move(message).value();
  std::uint64_t ok_id = call.callback, error_id = call.error;
  Responder reply([view, ok_id, error_id](bool ok, const Json& value) {
    std::string script = settle_script(ok ? ok_id : error_id, value);
    on_main_thread([view, script] { gtk::run_script(view, script); });
  });
  ScriptCall script_call{call.command, "main", "main", origin_of_page(page, shell->origin)};
  handle_call(*shell->host, script_call, std::move(call.args), reply);
}

// A file write arrives as megabytes of JSON; reading it on the main thread would stall the
// window, so messages are parsed on a thread of their own, in arrival order, and carried
// out on the main thread in that same order.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::optional<std::string> text = gtk::message_text(result);
  if (!text) return;
  const char* uri = webkit_web_view_get_uri(shell->view);
  std::string page = uri ? uri : "";
  shell->reader.post([shell, text = std::move(*text), page = std::move(page)]() mutable {
    auto ids = std::make_shared<std::optional<CallMessage>>();
    auto message = std::make_shared<Result<CallMessage>>(parse_call_message(text, shell->call_key, ids.get()));
    on_main_thread([shell, message, ids, page] { carry_out(shell, std::move(*message), *ids, page); });
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only the application's own pages are shown; a dropped file or a link elsewhere goes nowhere.
  if (origin_of_page(uri ? uri : "", shell->origin).context != CallContext::kLocal) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

GtkWindow* create_window(const WindowSettings& w, const WindowIcon& icon) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(w.min_width);
  hints.min_height = static_cast<int>(w.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_deletable(window, w.closable);
  gtk_window_set_keep_above(window, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
  gtk_window_set_accept_focus(window, w.focusable);
  set_window_icon(window, icon);
  return window;
}

std::string injected_script(const Shell& shell) {
  std::string script = "(" + std::string(embedded_script("ipc")) + ")(" + js_string(shell.call_key) + ", " +
                       js_string(kRequestChannel) + ");\n";
  for (const GlobalBundle& bundle : shell.context.bundles) {
    script += bundle.source;
    script += "\n";
  }
  return script;
}

WebKitWebView* create_web_view(Shell& shell, const WindowSettings& w) {
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kAppScheme.data(), serve_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &shell);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    throw ShellError("WebView(\"cannot register the message handler\")");
  }
  if (shell.context.config.with_global_host) {
    std::string source = injected_script(shell);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* widget = webkit_web_view_new_with_user_content_manager(content);
  if (widget == nullptr) throw ShellError("WebView(\"cannot create the web view\")");
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
  if (w.devtools) webkit_settings_set_enable_developer_extras(settings, *w.devtools);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer data) {
                     return static_cast<Shell*>(data)->dialogs->script_dialog(d);
                   }),
                   &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk::e2e_event("load-finished");
                   }),
                   nullptr);
  gtk::e2e_attach(shell.window, view, content);
  return view;
}

void wire_host(Shell& shell) {
  shell.dialogs = std::make_unique<gtk::GtkDialogs>(shell.window, shell.context.package.name);
  shell.host = std::make_unique<Host>(Host{shell.context.authority, {}, shell.app, shell.commands});
  shell.resources_facility = std::make_unique<ResourcesFacility>(shell.resources);
  shell.resources_on_worker = std::make_unique<OnWorker>(*shell.resources_facility, shell.worker);
  shell.host->facilities["resources"] = shell.resources_on_worker.get();
  for (const std::string& name : shell.facility_names) {
    if (name == "dialog") {
      shell.dialog = std::make_unique<DialogFacility>(*shell.dialogs, shell.scope, shell.context.package.name);
      shell.host->facilities["dialog"] = shell.dialog.get();
    } else if (name == "fs") {
      shell.files = std::make_unique<FileFacility>(shell.scope, shell.resources);
      shell.files_on_worker = std::make_unique<OnWorker>(*shell.files, shell.worker);
      shell.host->facilities["fs"] = shell.files_on_worker.get();
    }
  }
}

}  // namespace

void ShellBuilder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    throw ShellError("Display(\"cannot open display: " + std::string(display ? display : "") + "\")");
  }
  // Lives until the process ends; the event loop's callbacks refer to it.
  auto* shell = new Shell(std::move(context));
  shell->commands = handler_;
  shell->facility_names = facilities_;
  shell->app = AppHandle{shell->context.config.identifier, user_data_folder};

  const WindowSettings& w = shell->context.config.windows.at(0);
  shell->window = create_window(w, shell->context.default_window_icon);
  wire_host(*shell);
  shell->view = create_web_view(*shell, w);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(shell->view, (shell->origin + "/" + w.url).c_str());
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(shell->window));
  if (w.focus) gtk_window_present(shell->window);
  gtk::e2e_event("window-shown");
  gtk_main();
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace velkora
