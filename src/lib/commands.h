// The program's own two commands, load_qr_state and save_qr_state, and the state file
// "qr-state.json" that they keep for the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/call.h"
#include "core/platform.h"
#include "core/result.h"

namespace velkora {

// What the commands need of the application: its identifier (the data folder's name), the
// lookup of the per-user data folder and the file operations, which tests replace.
struct AppHandle {
  std::string identifier;
  std::function<std::optional<std::filesystem::path>()> data_folder;
  FileEnv* files = &platform_file_env();
};

// One call that names no facility, as the window shell hands it over.
struct CommandCall {
  std::string name;
  CallArgs args;
  const AppHandle& app;
  Responder reply;
};

// Runs load_qr_state or save_qr_state and answers the call; true for those two names
// (whatever the outcome), false for any other, which is then left unanswered.
bool dispatch_command(CommandCall& call);

// The state file's path; creates the application data folder. Resolved anew on every call.
Result<std::filesystem::path> state_file_path(const AppHandle& app);

// The state file's text exactly as stored, or nothing when its metadata cannot be read.
Result<std::optional<std::string>> load_qr_state(const AppHandle& app);

// Replaces the state file with `contents`: written to "qr-state.json.tmp", flushed to the
// disk, then renamed over the file, so a reader or a power loss sees the old or the new text.
// A second running copy saving at the same time waits for the temporary file's lock, so of
// two saves the later rename wins and neither tears the other's text.
Status save_qr_state(const AppHandle& app, const std::string& contents);

}  // namespace velkora
