// The few operating-system services the core needs, with one POSIX and one Windows
// implementation (platform_posix.cc, platform_win.cc). Errors come back as display texts,
// "{system message} (os error {code})".
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkora {

// "{message} (os error {code})" for a system error code of this platform.
std::string os_error_text(int code);

// The per-user folder that application data lives in: the roaming application-data known
// folder on Windows, $XDG_DATA_HOME (else ~/.local/share) elsewhere. Nothing when it
// cannot be determined.
std::optional<std::filesystem::path> user_data_folder();

// Creates `dir` and every missing parent; succeeds when it already is a folder.
Status create_dir_all(const std::filesystem::path& dir);

// True when metadata of `path` (file, folder or anything else) can be read.
bool has_metadata(const std::filesystem::path& path);

// The whole content of the file at `path`.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A file opened for writing from its start (created, or emptied when it exists).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status append(std::span<const unsigned char> bytes) = 0;
  // Flushes what was written to the disk.
  virtual Status sync() = 0;
};

Result<std::unique_ptr<WritableFile>> open_for_writing(const std::filesystem::path& path);

// Renames `from` over `to`, replacing `to` when it exists, as one step.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `path` (created or emptied) and flushes them to the disk before returning.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails with the system's error in its debug form when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace velkora
