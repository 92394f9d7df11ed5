// The file facility's scope: the page may touch exactly the files that the user picked in a
// save or open dialog during this run. Nothing of it is stored; every run starts empty.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkora {

// Result of `check_file_path`: the path to open, or the error text.
struct PathCheck {
  std::optional<std::string> path;  // canonical absolute form of the checked path
  std::string error;                // "forbidden path: {}" with the path as given
  explicit operator bool() const { return path.has_value(); }
};

class FileScope {
 public:
  // Enters a path the user picked; the dialog replies to the page only after this returns.
  // Files are compared by canonical absolute form, so "..", doubled separators and symbolic
  // links in the picked path do not matter. A path that cannot be resolved enters nothing.
  //
  // Answers the text by which the page names the pick: the path itself when it is UTF-8.
  // A path that is not (a file name in another encoding) cannot reach the page intact; it
  // is named by its readable form (every ill-formed sequence as U+FFFD), a U+0000 and a
  // number, a text no path can be, so two such picks with the same readable form stay apart.
  std::string allow_picked_path(std::string_view path);

  // The name the user knows the file by that the page calls `page_name`: the readable form
  // of the picked path for a name made above, else `page_name` as UTF-8. Never a U+0000.
  std::string readable_name(std::string_view page_name) const;

  // Every file command that takes a path calls this before it touches the disk. Passes when
  // the canonical absolute form of `path`, or of the pick that `path` names, is that of a
  // picked path; write to the returned path, not the given one, so what was checked is what
  // gets opened.
  PathCheck check_file_path(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> entries_;
  std::map<std::string, std::string, std::less<>> page_names_;  // page's name -> picked path
};

}  // namespace velkora
