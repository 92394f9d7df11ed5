#include "core/download_saver.h"

#include <cctype>
#include <memory>
#include <span>

#include "core/file_facility.h"
#include "core/platform.h"

namespace velkora {

SaveDialogOptions download_dialog_options(std::string_view file_name) {
  SaveDialogOptions options{"Datei speichern", std::string(file_name), {}};
  std::size_t dot = file_name.rfind('.');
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
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto write = [this, data, done = std::move(done)](std::optional<std::string> picked) {
    if (!picked) return done(Answer(std::nullopt));
    // The same road as a page's save: the pick enters the scope, the write asks the scope.
    scope_.allow_picked_path(*picked);
    PathCheck check = scope_.check_file_path(*picked);
    if (!check) return done(Answer::failure(check.error));
    // As for write_file: a link that appears at the path's end after the check is refused.
    WriteMode mode;
    mode.refuse_link = true;
    auto file = env_.open_for_writing(*check.path, mode);
    if (!file.ok()) return done(Answer::failure(open_failed(*picked, file.error())));
    auto span = std::span(reinterpret_cast<const unsigned char*>(data->data()), data->size());
    Status written = file.value()->append(span);
    if (!written.ok()) return done(Answer::failure(write_failed(*picked, written.error())));
    done(Answer(picked));
  };
  dialogs_.save(download_dialog_options(file_name), std::move(write));
}

}  // namespace velkora
