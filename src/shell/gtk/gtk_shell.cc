// The GTK 3 + WebKitGTK 4.1 window shell. On this platform the application's origin is
// "velkora://localhost", a URI scheme of our own registered as secure and CORS-enabled.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>

#include "core/platform.h"
#include "lib/input_order.h"
#include "lib/page_recovery.h"
#include "lib/session.h"
#include "lib/software_gl.h"
#include "shell/gtk/e2e_hooks.h"
#include "shell/gtk/gl_renderer.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/gtk_downloads.h"
#include "shell/gtk/webkit_compat.h"
#include "shell/shell.h"

namespace velkora {
namespace {

constexpr const char* kMessageHandler = "velkoraIpc";
// The page's count of the keys and mouse buttons it has seen; it needs no grant, as it can
// only delay input or let it go.
constexpr const char* kInputCountHandler = "velkoraInput";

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

// What the session asks of the web view.
class GtkPort final : public SessionPort {
 public:
  WebKitWebView* view = nullptr;  // null once the window is gone
  void run_script(const std::string& script) override {
    if (view != nullptr) gtk::run_script(view, script);
  }
  void settle(std::uint64_t id, std::string json) override {
    if (view == nullptr) return;
    gtk::e2e_answer(id, json);
    gtk::settle(view, id, std::move(json));
  }
  void post_to_main(std::function<void()> job) override { on_main_thread(std::move(job)); }
};

// Everything the running window needs, alive until the process ends.
struct Shell {
  AppContext context;
  std::string origin = std::string(kAppOrigin);
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<gtk::GtkDialogs> dialogs;
  std::unique_ptr<DialogTurns> turns;  // the one way to show a dialog, so there is one at a time
  GtkPort port;
  std::unique_ptr<Session> session;
  std::string start_page;
  PageRecovery recovery;
  InputOrder input_order;
  std::deque<GdkEvent*> held_input;  // copies, in the order they came, of what input_order holds
  guint hold_timer = 0;

  explicit Shell(AppContext ctx) : context(std::move(ctx)) {}
};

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

// Messages are parsed away from the main thread by the session: a file write arrives as
// megabytes of JSON.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::optional<std::string> text = gtk::message_text(result);
  if (!text) return;
  const char* uri = webkit_web_view_get_uri(shell->view);
  shell->session->message(std::move(*text), uri ? uri : "");
}

// Asks input_order again at its deadline: once the page has said nothing for its limit, or at
// once for a click that waits for the web view's key queue to empty.
void arm_hold_timer(Shell& shell);
void release_held_input(Shell& shell);

// Runs an empty script in the page: the content process answers it only after what it was
// handed before, so an answer with no count moved means the missing input never came, or
// that no key the web view sent before the question was left.
void ask_page(Shell& shell, std::uint64_t number) {
  struct Question {
    Shell* shell;
    std::uint64_t number;
  };
  if (shell.view == nullptr) return;
  webkit_web_view_evaluate_javascript(
      shell.view, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        Shell& shell = *question->shell;
        if (shell.view == nullptr) return;
        shell.input_order.page_answered(question->number);
        release_held_input(shell);
      },
      new Question{&shell, number});
}

// Hands on the held events that may go now, in order.
void release_held_input(Shell& shell) {
  for (std::size_t n = shell.input_order.release(InputOrder::Clock::now()); n > 0; --n) {
    GdkEvent* event = shell.held_input.front();
    shell.held_input.pop_front();
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  if (std::optional<std::uint64_t> number = shell.input_order.question(InputOrder::Clock::now())) {
    ask_page(shell, *number);
  }
  arm_hold_timer(shell);
}

void arm_hold_timer(Shell& shell) {
  std::optional<InputOrder::Clock::time_point> deadline = shell.input_order.deadline();
  if (!deadline) {
    if (shell.hold_timer != 0) g_source_remove(shell.hold_timer);
    shell.hold_timer = 0;
    return;
  }
  if (shell.hold_timer != 0) return;  // it fires no later than the deadline and looks again
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - InputOrder::Clock::now());
  shell.hold_timer = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
      +[](gpointer data) -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        shell->hold_timer = 0;
        release_held_input(*shell);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

void drop_held_input(Shell& shell) {
  shell.input_order.drop_all();
  for (GdkEvent* event : shell.held_input) gdk_event_free(event);
  shell.held_input.clear();
  arm_hold_timer(shell);
}

// A new document, or a new content process, counts its keys from the start.
void page_replaced(Shell& shell) {
  shell.input_order.page_replaced();
  release_held_input(shell);
}

// Entry `index` of the page's count, or nothing for a count the page made up.
std::optional<std::uint64_t> count_at(JSCValue* counts, guint index) {
  JSCValue* value = jsc_value_object_get_property_at_index(counts, index);
  std::optional<std::uint64_t> count;
  if (jsc_value_is_number(value)) {
    double n = jsc_value_to_double(value);
    if (n >= 0 && n < 9007199254740992.0) count = static_cast<std::uint64_t>(n);
  }
  g_object_unref(value);
  return count;
}

// The page's count of the keys and mouse buttons (pressed or released) it has seen, as
// [keys, buttons].
void on_input_count(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(value)) return;
  std::optional<std::uint64_t> keys = count_at(value, 0);
  std::optional<std::uint64_t> buttons = count_at(value, 1);
  if (!keys || !buttons) return;
  shell->input_order.page_saw(*keys, *buttons, InputOrder::Clock::now());
  release_held_input(*shell);
}

// How an event matters to input_order: only input that the main window's web view gets
// counts. Our dialogs and the web view's popups are windows of their own, and while one of
// them holds the grab, GTK hands the main window's input to it.
std::optional<PageInput> page_input(const Shell& shell, const GdkEvent* event) {
  if (shell.view == nullptr || event->any.window == nullptr) return std::nullopt;
  GdkWindow* main = gtk_widget_get_window(GTK_WIDGET(shell.window));
  if (main == nullptr || gdk_window_get_toplevel(event->any.window) != main) return std::nullopt;
  GtkWidget* grab = gtk_grab_get_current();
  if (grab != nullptr && gtk_widget_get_toplevel(grab) != GTK_WIDGET(shell.window)) return std::nullopt;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: return PageInput::kKey;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: return PageInput::kButton;
    // A double or triple press goes with its own press: the web view makes one press of the
    // page's of the two.
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: return PageInput::kOther;
    default: return std::nullopt;
  }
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

// Puts `text` in the window in place of the web view. The view stays alive, out of sight:
// the session's port and the test hooks still refer to it.
void show_notice(Shell& shell, const char* text) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(shell.window), view);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);  // so the lines keep to that width
  gtk_container_add(GTK_CONTAINER(shell.window), label);
  gtk_widget_show(label);
}

// The dialogs that an earlier document asked for answer nobody: the one on screen closes as
// cancelled, and those still waiting are never shown.
void drop_earlier_pages_dialogs(Shell& shell) {
  std::size_t dropped = shell.turns->cancel_all();
  if (dropped > 0) {
    std::cerr << "Velkora QR: dropped " << dropped << " dialogs that an earlier page asked for\n";
  }
}

// The page went with its content process. The calls it sent are carried out as at a reload;
// once they are, the start page is loaded again, told which picked files the page left
// unfinished.
void on_content_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->view == nullptr) return;  // the window is gone
  const AfterContentEnd next = shell->recovery.content_ended(gtk::content_end(reason), PageRecovery::Clock::now());
  if (next == AfterContentEnd::kLoadStartPage) {
    shell->session->page_committed([shell](std::vector<UnsavedFile> unfinished) {
      if (shell->view == nullptr) return;
      webkit_web_view_load_uri(shell->view, start_page_after_content_end(shell->start_page, unfinished).c_str());
    });
  } else {
    shell->session->page_committed();
  }
  drop_earlier_pages_dialogs(*shell);
  page_replaced(*shell);
  if (next == AfterContentEnd::kShowNotice && gtk_bin_get_child(GTK_BIN(shell->window)) == GTK_WIDGET(view)) {
    show_notice(*shell, kContentEndedNotice);
  }
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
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

WebKitWebView* create_web_view(Shell& shell, const WindowSettings& w) {
  // On a software GL the content process crashed in the driver while the user typed (in the
  // engine's GPU painting, its compositor, a worker's canvas). Without its compositor the
  // engine paints on the page's own thread, and keys typed faster than about ten a second
  // reach the page late; so a hardware GL keeps it. Asked before any web view exists: the
  // question ends the display it opens.
  static const bool software_gl = is_software_gl(gtk::gl_renderer());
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
  g_signal_connect(content, (std::string("script-message-received::") + kInputCountHandler).c_str(),
                   G_CALLBACK(on_input_count), &shell);
  if (!webkit_user_content_manager_register_script_message_handler(content, kInputCountHandler)) {
    throw ShellError("WebView(\"cannot register the message handler\")");
  }
  {
    std::string source =
        "(" + std::string(embedded_script("input-count")) + ")(\"" + std::string(kInputCountHandler) + "\");";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (shell.context.config.with_global_host) {
    std::string source = shell.session->injected_script(shell.context.bundles);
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
  if (software_gl) gtk::paint_without_gpu(settings);
  gtk::e2e_event(software_gl ? "painting-on-cpu" : "painting-with-gl");
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     return shell->dialogs->script_dialog(d, *shell->turns);
                   }),
                   &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       shell->session->page_committed();
                       drop_earlier_pages_dialogs(*shell);
                       page_replaced(*shell);
                     }
                     if (event == WEBKIT_LOAD_FINISHED) gtk::e2e_event("load-finished");
                   }),
                   &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_content_process_ended), &shell);
  gtk::e2e_attach(shell.window, view, content);
  return view;
}

// Ends every dialog as cancelled, those waiting without showing them, and then destroys the
// window, which is what GTK does with a close request that nothing answers. A request left
// to GTK would be dropped while any grab holds the window: one of our dialogs, the web
// view's own file chooser, a popup menu.
void close_window(Shell& shell) {
  if (shell.view == nullptr) return;
  shell.turns->end([&shell] {
    if (shell.view != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
  });
}

// A session manager ends the program with SIGTERM at logout, a terminal with SIGHUP or
// SIGINT. Each closes the window, so the calls already received are carried out before the
// process ends. The handlers stay until the end: a logout may send SIGHUP right behind
// SIGTERM, and that must not cut the close short.
void close_on_end_signals(Shell& shell) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          close_window(*static_cast<Shell*>(data));
          return G_SOURCE_CONTINUE;
        },
        &shell);
  }
}

// Every event passes here before GTK sees it. The window's close request (its close button,
// the window manager) is taken here: while a modal dialog is open, GTK would drop it. And
// input to the page waits here while input_order holds it.
void take_events_first(Shell& shell) {
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (event->type == GDK_DELETE && shell->view != nullptr &&
            event->any.window == gtk_widget_get_window(GTK_WIDGET(shell->window))) {
          return close_window(*shell);
        }
        std::optional<PageInput> input = page_input(*shell, event);
        if (input && shell->input_order.arrives(*input, InputOrder::Clock::now())) {
          shell->held_input.push_back(gdk_event_copy(event));
          return release_held_input(*shell);  // a click held for the key queue asks at once
        }
        gtk_main_do_event(event);
      },
      &shell, nullptr);
}

}  // namespace

void ShellBuilder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    throw ShellError("Display(\"cannot open display: " + std::string(display ? display : "") + "\")");
  }
  // Lives until the process ends; the event loop's callbacks refer to it.
  auto* shell = new Shell(std::move(context));

  const WindowSettings& w = shell->context.config.windows.at(0);
  shell->window = create_window(w, shell->context.default_window_icon);
  shell->dialogs = std::make_unique<gtk::GtkDialogs>(shell->window, shell->context.package.name);
  shell->turns = std::make_unique<DialogTurns>(*shell->dialogs);
  // Every file the window writes or reads goes through this one; the test build may put
  // faults in front of it.
  FileEnv& files = gtk::e2e_file_env(platform_file_env());
  shell->session = std::make_unique<Session>(
      shell->port, SessionSetup{.authority = shell->context.authority,
                                .app = AppHandle{shell->context.config.identifier, user_data_folder, files},
                                .commands = handler_,
                                .facilities = facilities_,
                                .dialogs = shell->turns.get(),
                                .product_name = shell->context.package.name,
                                .origin = shell->origin,
                                .log = {}});
  shell->view = create_web_view(*shell, w);
  shell->port.view = shell->view;
  gtk::save_downloads(
      shell->view, *shell->turns, shell->session->scope(), files,
      [session = shell->session.get()](std::function<void()> job) { session->on_file_worker(std::move(job)); },
      *shell->context.assets, shell->origin);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     shell->port.view = nullptr;
                     shell->view = nullptr;
                     drop_held_input(*shell);
                     gtk_main_quit();
                   }),
                   shell);
  shell->start_page = shell->origin + "/" + w.url;
  webkit_web_view_load_uri(shell->view, shell->start_page.c_str());
  gtk::name_for_desktops(shell->window, shell->context.config.identifier);
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(shell->window));
  if (w.focus) gtk_window_present(shell->window);
  gtk::e2e_event("window-shown");
  close_on_end_signals(*shell);
  take_events_first(*shell);
  gtk_main();
  // Calls that arrived before the window went are carried out before the process ends.
  shell->session->close();
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace velkora
