/*
 * Keeps the page's state in one JSON file in the per-user data folder and answers the two commands
 * that read and replace it. dispatch_command reads the argument, runs the command and turns its
 * Result into one resolve or reject. Saves write a locked temporary file, sync it and rename it
 * over the state file. A StateLockWait shared through AppHandle lets a burst of saves blocked by
 * another copy's lock wait once instead of once each.
 */
#include "lib/commands.h"

#include "core/utf8.h"

namespace velkora {

std::chrono::steady_clock::time_point StateLockWait::deadline() const {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Within `wait_` of a give-up the deadline is now, so the lock is tried only once. With 2000 ms
  // and a give-up 500 ms ago there is no wait, while 2500 ms after it a full wait starts again.
  if (gave_up_at_ && now - *gave_up_at_ < wait_) return now;
  return now + wait_;
}

void StateLockWait::gave_up() {
  std::lock_guard<std::mutex> lock(mutex_);
  gave_up_at_ = std::chrono::steady_clock::now();
}

Result<std::filesystem::path> state_file_path(const AppHandle& app) {
  using R = Result<std::filesystem::path>;
  std::optional<std::filesystem::path> base = app.data_folder();
  if (!base) return R::failure("unknown path");
  std::filesystem::path dir = *base / app.identifier;
  Status made = app.files.create_dir_all(dir);
  if (!made.ok()) return R::failure(made.error());
  return dir / "qr-state.json";
}

Result<std::optional<std::string>> load_qr_state(const AppHandle& app) {
  using R = Result<std::optional<std::string>>;
  auto path = state_file_path(app);
  if (!path.ok()) return R::failure(path.error());
  // A missing file is not an error: it yields an empty optional, which dispatch answers with JSON
  // null.
  if (!app.files.has_metadata(path.value())) return std::optional<std::string>();
  auto text = app.files.read_whole_file(path.value());
  if (!text.ok()) return R::failure(text.error());
  if (!is_valid_utf8(text.value())) return R::failure("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text).value());
}

Status save_qr_state(const AppHandle& app, const std::string& contents) {
  auto path = state_file_path(app);
  if (!path.ok()) return Status::failure(path.error());
  std::filesystem::path tmp = path.value();
  // This turns "qr-state.json" into "qr-state.json.tmp".
  tmp.replace_extension("json.tmp");
  WriteMode locked;
  locked.refuse_link = true;
  locked.regular_only = true;
  locked.lock = true;
  locked.lock_deadline = app.lock_wait->deadline();
  auto file = app.files.open_for_writing(tmp, locked);
  if (!file.ok()) {
    // Only a lock timeout records a give-up; any other open failure passes its own text on.
    if (file.error() != kLockNotTaken) return Status::failure(file.error());
    app.lock_wait->gave_up();
    return Status::failure(std::string(kStateLockedText));
  }
  const std::unique_ptr<WritableFile>& f = file.value();
  Status saved = f->append({reinterpret_cast<const unsigned char*>(contents.data()), contents.size()});
  if (saved.ok()) saved = f->sync();
  // Renamed while the lock is still held: a writer that waited for it then finds the name
  // free and creates a fresh temporary file.
  if (saved.ok()) saved = app.files.replace_file(tmp, path.value());
  // Removed under the lock as well; the answer is the failure that came first.
  if (!saved.ok()) app.files.remove_file(tmp);
  return saved;
}

bool dispatch_command(CommandCall& call) {
  if (call.name == "load_qr_state") {
    auto text = load_qr_state(call.app);
    if (!text.ok()) {
      call.reply.reject(text.error());
    } else if (text.value()) {
      // Stored text resolves as a JSON string.
      call.reply.resolve(Json(std::move(*text.value())));
    } else {
      call.reply.resolve(Json());
    }
    return true;
  }
  if (call.name == "save_qr_state") {
    auto contents = string_arg(call.args, call.name, "contents");
    if (!contents.ok()) {
      call.reply.reject(contents.error());
      return true;
    }
    Status saved = save_qr_state(call.app, contents.value());
    if (saved.ok()) {
      call.reply.resolve(Json());
    } else {
      call.reply.reject(saved.error());
    }
    return true;
  }
  return false;
}

}  // namespace velkora
