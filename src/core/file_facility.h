// The file facility ("fs") and the resource table behind its open files ("resources").
// Every command that takes a path passes the file scope first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/facility.h"
#include "core/file_scope.h"
#include "core/platform.h"

namespace velkora {

// A write of a picked file. Where a new file can stand in for the one at the picked name, the
// bytes go to a new file beside it, which finish() renames over the name; dropped before that,
// or once a write has failed, the new file is removed: under the picked name there is either
// the whole file or what was there before. Elsewhere the picked file itself is written.
class PickedFileWrite {
 public:
  static Result<std::unique_ptr<PickedFileWrite>> open(FileEnv& env, const std::filesystem::path& path,
                                                       const WriteMode& mode);
  ~PickedFileWrite();
  PickedFileWrite(const PickedFileWrite&) = delete;
  PickedFileWrite& operator=(const PickedFileWrite&) = delete;

  Status append(std::span<const unsigned char> bytes);
  // Puts the file in place (flushed to the disk first); after a failed write, fails again with
  // that write's error and puts nothing in place.
  Status finish();
  // Marks the file failed with `error`, which finish() then answers, and ends it unfinished.
  void fail(std::string error);
  // Ends the file unfinished: a new file beside the name goes, a file written in place keeps
  // what it was given.
  void discard();
  // Written into the picked file itself: ended unfinished, that file is cut short.
  bool in_place() const { return !temp_; }

 private:
  PickedFileWrite(FileEnv& env, std::filesystem::path path, std::optional<std::filesystem::path> temp,
                  std::unique_ptr<WritableFile> file)
      : env_(env), path_(std::move(path)), temp_(std::move(temp)), file_(std::move(file)) {}

  FileEnv& env_;
  std::filesystem::path path_;
  std::optional<std::filesystem::path> temp_;  // the new file beside it; nothing: written in place
  std::unique_ptr<WritableFile> file_;         // null once finished or discarded
  std::optional<std::string> failed_;          // the first failed write's error
};

// Writes `bytes` as the whole file at the checked `path`, as picked_file_mode() opens it, on the
// road of PickedFileWrite. The error is the facility's text, naming the path as `given`.
std::optional<std::string> write_picked_file(FileEnv& env, const std::filesystem::path& path, std::string_view given,
                                             std::span<const unsigned char> bytes);

// A picked file that a page left unsaved, by the name the page gave it; `cut_short` where it
// was written in place and so holds part of the new bytes, else it holds what it held.
struct UnsavedFile {
  std::string name;
  bool cut_short = false;
  bool operator==(const UnsavedFile&) const = default;
};

// A file opened by `plugin:fs|open`, with the path as the page gave it for error texts.
struct OpenFile {
  std::shared_ptr<PickedFileWrite> file;
  std::string path;
};

// The most files that `plugin:fs|open` keeps open at once. The page holds one while it
// saves a large file; without a bound, a page could use up the process's descriptors and
// with them the state file's saves.
inline constexpr std::size_t kMaxOpenFiles = 64;

// Files opened by `plugin:fs|open`, addressed by resource id until `plugin:resources|close`.
class ResourceTable {
 public:
  std::uint32_t add(OpenFile file);
  std::optional<OpenFile> find(std::uint32_t rid) const;
  // Takes the file out of the table, for its close.
  std::optional<OpenFile> take(std::uint32_t rid);
  // Drops every file unfinished and answers them by the paths the page gave, in the order they
  // were opened; no id is handed out again. A write in flight keeps its file until it ends.
  std::vector<UnsavedFile> close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, OpenFile> files_;
};

// write_file (a whole file in one call), open and write (a file in pieces), each through a
// PickedFileWrite: a whole file is put in place once written, a file in pieces at its close.
// A write refused for its arguments fails its file, as one the disk refused does.
//
// open takes `path` and `options`. The grant covers writing only, always from the file's
// start: `read` and `append` must be false or left out. `create` (default true) creates a
// missing file, else a missing file fails the open; `truncate` (default true) empties an
// existing file, else its bytes past those written stay. Both open a path as
// picked_file_mode() says: a FIFO, device, socket or folder is refused, and a link planted
// after the scope check cannot redirect the write. With kMaxOpenFiles files open, open
// fails and touches nothing.
class FileFacility final : public Facility {
 public:
  FileFacility(const FileScope& scope, ResourceTable& resources, FileEnv& env)
      : scope_(scope), resources_(resources), env_(env) {}
  bool offers(std::string_view command) const override;
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  const FileScope& scope_;
  ResourceTable& resources_;
  FileEnv& env_;
};

// close, for the resources that the other facilities opened. The close of a file puts it under
// its picked name; when that fails, the close fails with the write's error text. With
// `discard` true it ends the file unfinished instead, as the page does after a failure of its
// own.
class ResourcesFacility final : public Facility {
 public:
  explicit ResourcesFacility(ResourceTable& resources) : resources_(resources) {}
  bool offers(std::string_view command) const override { return command == "close"; }
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  ResourceTable& resources_;
};

// How a path the user picked is opened for writing: only a regular file, or a missing one
// that is created, and never through a link at its end that appeared after the scope check.
// The open never waits, as it would for the reader of a FIFO.
inline WriteMode picked_file_mode() {
  WriteMode mode;
  mode.refuse_link = true;
  mode.regular_only = true;
  return mode;
}

// "failed to open file at path: {} with error: {}" and its twin for writing.
std::string open_failed(std::string_view path, std::string_view error);
std::string write_failed(std::string_view path, std::string_view error);

}  // namespace velkora
