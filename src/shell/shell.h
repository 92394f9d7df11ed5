// The window shell: what start-up hands over and what a backend (here GTK + WebKitGTK)
// does with it. The backend opens the window, serves the asset store under the
// application's origin, injects the call machinery and bundles, and carries calls to
// handle_call.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "lib/commands.h"

namespace velkora {

// A failure of the shell while it builds the application; `debug` is its debug form.
class ShellError : public std::runtime_error {
 public:
  explicit ShellError(const std::string& debug) : std::runtime_error(debug) {}
};

class ShellBuilder {
 public:
  // Facilities are registered by name ("dialog", "fs"), each with its default options.
  ShellBuilder& facility(std::string name) {
    facilities_.push_back(std::move(name));
    return *this;
  }
  // The handler of every command that belongs to no facility; the default handles none.
  ShellBuilder& invoke_handler(std::function<bool(CommandCall&)> handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Builds the application, opens its window and runs the event loop until the window is
  // closed, then ends the process with exit code 0. Throws ShellError when the application,
  // its window or its web view cannot be built.
  [[noreturn]] void run(AppContext context);

 private:
  std::vector<std::string> facilities_;
  std::function<bool(CommandCall&)> handler_ = [](CommandCall&) { return false; };
};

}  // namespace velkora
