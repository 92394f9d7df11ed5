// Links the state file code against the Windows platform pieces (known-folder lookup,
// replace-by-rename with its retry); built with mingw-w64 by the test command, not run here.
#include <cstdio>

#include "core/platform.h"
#include "lib/commands.h"

int main() {
  velkora::AppHandle app{"app.velkora.qr", velkora::user_data_folder, velkora::platform_file_env()};
  velkora::Status saved = velkora::save_qr_state(app, "{}");
  auto loaded = velkora::load_qr_state(app);
  std::printf("%s %s\n", saved.ok() ? "saved" : saved.error().c_str(), loaded.ok() ? "loaded" : loaded.error().c_str());
  return saved.ok() && loaded.ok() ? 0 : 1;
}
