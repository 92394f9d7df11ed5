// The few WebKitGTK calls whose form differs between its releases, kept in one place.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/call.h"
#include "lib/page_recovery.h"

namespace velkora::gtk {

inline constexpr char kSettleBody[] = "window.__velkoraIpc.settle(id, text);";

// The text of a script message, when the page posted a string.
inline std::optional<std::string> message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  // Room after the end lets the message reader work on the text in place.
  const size_t size = std::strlen(text);
  std::string out;
  out.reserve(size + kMessagePadding);
  out.assign(text, size);
  g_free(text);
  return out;
}

// Runs `script` in the page's main world, ignoring its result.
inline void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Settles page-side callback `id` with an answer's JSON text, handed over as an argument:
// WebKit then neither parses nor hashes the text as a script's string literal. The text is
// ASCII (answer_json), so the string value is built on its bytes without checking them.
inline void settle(WebKitWebView* view, std::uint64_t id, std::string json) {
  auto* owned = new std::string(std::move(json));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->c_str(), owned->size() + 1, +[](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, /*trusted=*/TRUE);
  g_bytes_unref(bytes);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // Callback ids stay below 2^53, so the page sees the very number it registered.
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&args, "{sv}", "text", text);
  webkit_web_view_call_async_javascript_function(view, kSettleBody, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Has the web view paint the page and its canvases on the CPU, with no GL in its content
// process. WebGL would still open a GL context, and the page uses none. Before 2.46 there is
// no setting for the 2D canvas, which was then drawn on the CPU unless asked otherwise.
inline void paint_without_gpu(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#if WEBKIT_CHECK_VERSION(2, 46, 0)
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
#endif
  webkit_settings_set_enable_webgl(settings, FALSE);
}

// Why the web view's content process ended. WebKitGTK before 2.34 knows no end asked for
// through its API.
inline ContentEnd content_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return ContentEnd::kCrashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ContentEnd::kExceededMemory;
#if WEBKIT_CHECK_VERSION(2, 34, 0)
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return ContentEnd::kEndedByApi;
#endif
  }
  return ContentEnd::kCrashed;
}

}  // namespace velkora::gtk
