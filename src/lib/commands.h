// The program's own two commands, load_qr_state and save_qr_state, and the state file
// "qr-state.json" that they keep for the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.h"
#include "core/platform.h"
#include "core/result.h"

namespace velkora {

// How long a save waits for another running copy to let go of the state file. The window
// answers nothing while it waits, and its close waits for the saves already received.
inline constexpr std::chrono::milliseconds kStateLockWait{2000};

// The answer of a save that gave up that wait.
inline constexpr std::string_view kStateLockedText =
    "the state file is locked by another running copy of the program; not saved";

// The patience of one program's saves with a lock that another copy holds: the first save
// that meets it waits up to `wait`; saves that come within `wait` after one gave up try once,
// so a burst of saves (and the close that carries them out) waits once, not once each.
class StateLockWait {
 public:
  explicit StateLockWait(std::chrono::milliseconds wait = kStateLockWait) : wait_(wait) {}
  std::chrono::steady_clock::time_point deadline() const;
  void gave_up();

 private:
  std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> gave_up_at_;
};

// What the commands need of the application: its identifier (the data folder's name), the
// lookup of the per-user data folder and the file operations, which tests replace.
struct AppHandle {
  std::string identifier;
  std::function<std::optional<std::filesystem::path>()> data_folder;
  FileEnv& files;
  std::shared_ptr<StateLockWait> lock_wait = std::make_shared<StateLockWait>();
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
// two saves the later rename wins and neither tears the other's text; past the lock's wait
// the answer is kStateLockedText. A save that fails after it has the lock removes its
// temporary file, which would otherwise fill a full disk for the next one. A link, a FIFO or
// anything but a regular file at the temporary name is refused, never written through.
Status save_qr_state(const AppHandle& app, const std::string& contents);

}  // namespace velkora
