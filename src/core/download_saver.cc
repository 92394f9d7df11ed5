/*
 * Saves a download by asking for a path through a save dialog built from the file name, then
 * writing on the file worker. The dialog callback enters the pick into the file scope and posts a
 * job that checks the path against the scope and writes all the bytes. done runs on the worker for
 * a write or a failure, and with no path when the user cancels.
 */
#include "core/download_saver.h"

#include <cctype>
#include <span>

#include "core/file_facility.h"
#include "core/platform.h"

namespace velkora {

SaveDialogOptions download_dialog_options(std::string_view file_name) {
  SaveDialogOptions options{"Datei speichern", std::string(file_name), {}};
  std::size_t dot = file_name.rfind('.');
  // The extension is the text after the last dot. "Bericht.Csv" gives filter "CSV" with "csv", and
  // "a.tar.gz" gives "GZ"; no dot or a trailing dot gives no filter.
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return options;
  std::string ext, name;
  for (unsigned char c : file_name.substr(dot + 1)) {
    ext += static_cast<char>(std::tolower(c));
    name += static_cast<char>(std::toupper(c));
  }
  options.filters.push_back(FileFilter{name, {ext}});
  return options;
}

void DownloadSaver::save(std::string_view file_name, std::string bytes,
                         std::function<void(Result<std::optional<std::string>>)> done) {
  using Answer = Result<std::optional<std::string>>;
  auto write = [this, data = std::move(bytes), done = std::move(done)](std::optional<std::string> picked) mutable {
    if (!picked) return done(Answer(std::nullopt));
    // The same road as a page's save: the pick enters the scope, the write asks the scope.
    scope_.allow_picked_path(*picked);
    on_file_worker_([this, data = std::move(data), done = std::move(done), picked = std::move(*picked)] {
      // The path is checked again on the worker and written at check.path. done reports the picked
      // text.
      PathCheck check = scope_.check_file_path(picked);
      if (!check) return done(Answer::failure(check.error));
      auto span = std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      if (auto failed = write_picked_file(env_, *check.path, picked, span)) return done(Answer::failure(*failed));
      done(Answer(picked));
    });
  };
  dialogs_.save(download_dialog_options(file_name), std::move(write));
}

}  // namespace velkora
