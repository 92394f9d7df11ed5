// Automation hooks of the end-to-end test build (compiled with VELKORA_E2E_HOOKS). The
// production executable has none of them: there every hook is an empty inline function.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "core/call.h"
#include "core/platform.h"

namespace velkora::gtk {

#ifdef VELKORA_E2E_HOOKS
// Injects the test's own document-start script and answers the test's script requests read
// from standard input; reports events on standard output as "E2E {json}" lines.
void e2e_attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content);
void e2e_dialog_shown(const char* kind, const std::string& text);
// A dialog of `kind` has gone with `answer`: the path or paths picked, a confirm's choice,
// or null.
void e2e_dialog_answered(const char* kind, const Json& answer);
void e2e_event(const char* name);
// The host settles page-side callback `id` with `json`.
void e2e_answer(std::uint64_t id, const std::string& json);

// `real`, or with VELKORA_E2E_DISK_SPACE=n a disk on which the run's writes fill up after n
// bytes. Lives until the process ends.
FileEnv& e2e_file_env(FileEnv& real);
#else
inline void e2e_attach(GtkWindow*, WebKitWebView*, WebKitUserContentManager*) {}
inline void e2e_dialog_shown(const char*, const std::string&) {}
inline void e2e_dialog_answered(const char*, const Json&) {}
inline void e2e_event(const char*) {}
inline void e2e_answer(std::uint64_t, const std::string&) {}
inline FileEnv& e2e_file_env(FileEnv& real) { return real; }
#endif

}  // namespace velkora::gtk
