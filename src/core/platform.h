// The few operating-system services the core needs, with one POSIX and one Windows
// implementation (platform_posix.cc, platform_win.cc). Errors come back as display texts,
// "{system message} (os error {code})".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// How `FileEnv::open_for_writing` opens a file. Writing always starts at the file's start.
struct WriteMode {
  bool create = true;        // create the file when it is missing, else fail
  bool truncate = true;      // empty the file when it exists
  bool refuse_link = false;  // fail when the path's last component is a symbolic link
  // Fail unless the path is a regular file (or a missing one that is created). The open
  // never waits, as it would for the reader of a FIFO.
  bool regular_only = false;
  // Wait until no other writer that asked for the lock holds this path, and empty the file
  // only then; past `lock_deadline` fail with kLockNotTaken. The lock lasts until the file
  // is closed.
  bool lock = false;
  std::chrono::steady_clock::time_point lock_deadline{};
};

// The failure of a locked open whose lock another writer held until the deadline.
inline constexpr std::string_view kLockNotTaken = "the file is locked by another writer";

// The failure of an open or read of a path that names no regular file (a FIFO, a device).
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// A file opened for writing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One system write of the start of `bytes`; answers how many bytes it took, which may be
  // fewer than given.
  virtual Result<std::size_t> write_some(std::span<const unsigned char> bytes) = 0;
  // Flushes what was written to the disk.
  virtual Status sync() = 0;
  // Writes every byte of `bytes`, going on after short writes.
  Status append(std::span<const unsigned char> bytes);
};

// A new file, written beside the one it is to replace.
struct Replacement {
  std::unique_ptr<WritableFile> file;
  std::filesystem::path path;
};

// A name beside `target` for the file that is to replace it, hidden where the platform hides
// names that start with a dot, with a random part drawn afresh at each call.
std::filesystem::path replacement_path(const std::filesystem::path& target);

// Fills `out` from the system's source of randomness.
void fill_random(std::span<unsigned char> out);

// Whom a file belongs to, where the platform keeps that (-1 where it does not).
struct FileOwner {
  long long user = -1;
  long long group = -1;
  bool operator==(const FileOwner&) const = default;
};

// What FileEnv::open_existing found: what a file that stands in for it has to match.
struct ExistingFile {
  bool regular = true;
  std::uint64_t links = 1;
  FileOwner owner;
  unsigned mode = 0;  // its permission bits with setuid, setgid and sticky (07777); 0 where none
  std::string bytes;  // its content, read only where the open keeps it
};

// A file made by FileEnv::create_new_file, with the owner that the process and folder gave it.
struct NewFile {
  std::unique_ptr<WritableFile> file;
  FileOwner owner;
};

// The file operations of the state file and the file facility. The platform's own is
// `platform_file_env()`; tests put one in front of it that fails where they need it to.
class FileEnv {
 public:
  virtual ~FileEnv() = default;
  // Creates `dir` and every missing parent; succeeds when it already is a folder.
  virtual Status create_dir_all(const std::filesystem::path& dir) = 0;
  // True when metadata of `path` (file, folder or anything else) can be read.
  virtual bool has_metadata(const std::filesystem::path& path) = 0;
  // The whole content of the regular file at `path`; anything else but a folder (whose
  // reading fails as the system says) is refused with kNotARegularFile, without waiting.
  virtual Result<std::string> read_whole_file(const std::filesystem::path& path) = 0;
  virtual Result<std::unique_ptr<WritableFile>> open_for_writing(const std::filesystem::path& path,
                                                                 const WriteMode& mode) = 0;
  // Opens `target` as open_for_writing with `mode` would, and fails as that would (a link, a
  // FIFO, no right to write), but neither creates nor empties it: nothing when it is missing
  // and `mode.create`. With `mode.truncate` false it reads the file's bytes. `mode.lock` is not
  // supported.
  virtual Result<std::optional<ExistingFile>> open_existing(const std::filesystem::path& target,
                                                            const WriteMode& mode) = 0;
  // Creates a file at `path`, where nothing (not even a link) may be, holding `bytes` and
  // written on from its start. It gets exactly the permission bits `mode` where given, else
  // those that open_for_writing gives a file it creates. Nothing when the name is taken.
  virtual Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path,
                                                         std::optional<unsigned> mode, std::string_view bytes) = 0;
  // Renames `from` over `to`, replacing `to` when it exists, as one step.
  virtual Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes the file at `path`.
  virtual Status remove_file(const std::filesystem::path& path) = 0;
};

FileEnv& platform_file_env();

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails with the system's error in its debug form when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace velkora
