// The few WebKitGTK calls whose form differs between its releases, kept in one place.
#pragma once

#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/call.h"

namespace velkora::gtk {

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

}  // namespace velkora::gtk
