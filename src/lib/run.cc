/*
 * Starts the application. It sets up the shell with its dialog and fs facilities and the command
 * dispatcher, and builds the application context on a thread with an 8 MiB stack. It then hands
 * that context to the shell's run loop, turning a shell failure into a FatalError.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

#include "core/app_context.h"
#include "core/asset_store.h"
#include "core/platform.h"
#include "lib/commands.h"
#include "shell/shell.h"

namespace velkora {

void report_fatal(const char* thread, const std::string& message) {
  std::cerr << "fatal error on thread '" << thread << "': " << message << std::endl;
}

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the context on a thread with a large stack; a failure there ends the process at once.
AppContext create_context(AssetStore assets) {
  std::optional<AppContext> context;
  Status started = run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context.emplace(generate_context(std::move(assets)));
    } catch (const std::exception& e) {
      report_fatal("context", e.what());
      std::cerr << "the window shell's generated application context panicked during creation\n";
      std::cerr.flush();
      // _Exit ends the process at once with code 101, the same code main uses for a FatalError,
      // without running destructors or flushing streams; hence the explicit flush above.
      std::_Exit(101);
    }
  });
  // A thread that could not be started leaves context empty, so this throws before it is
  // dereferenced below.
  if (!started.ok()) throw FatalError("unable to create thread with 8MiB stack: " + started.error());
  return std::move(*context);
}

}  // namespace

void run() {
  ShellBuilder builder;
  builder.facility("dialog").facility("fs");
  builder.invoke_handler(dispatch_command);
  AssetStore assets(embedded_assets());
  AppContext context = create_context(std::move(assets));
  try {
    builder.run(std::move(context));
  } catch (const ShellError& e) {
    throw FatalError(std::string("error while running Velkora QR: ") + e.what());
  }
}

}  // namespace velkora
