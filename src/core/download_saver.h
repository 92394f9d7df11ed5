// What the window does with a file that the page downloads through a plain link: it asks
// where with the same save dialog the page's own saves use, and writes there only through
// the file scope. A cancelled dialog writes nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/dialog_facility.h"
#include "core/file_scope.h"
#include "core/platform.h"
#include "core/result.h"

namespace velkora {

// The save dialog for a download named `file_name`: titled "Datei speichern", proposing the
// name, with one filter from its extension ("CSV" for "*.csv"); no filter without one.
SaveDialogOptions download_dialog_options(std::string_view file_name);

// Runs a job on the thread that writes the page's files, after the jobs handed to it before.
using FileWorkerPost = std::function<void(std::function<void()>)>;

class DownloadSaver {
 public:
  DownloadSaver(DialogBackend& dialogs, FileScope& scope, FileEnv& env, FileWorkerPost on_file_worker)
      : dialogs_(dialogs), scope_(scope), env_(env), on_file_worker_(std::move(on_file_worker)) {}

  // Asks for a path and writes `bytes` there, on the file worker, as the file facility
  // writes a whole file: the picked name gets all of them or keeps what it held. `done` gets
  // the written path, nothing when the user cancelled (then on the dialog's thread), or the
  // file facility's error text.
  void save(std::string_view file_name, std::string bytes,
            std::function<void(Result<std::optional<std::string>>)> done);

 private:
  DialogBackend& dialogs_;
  FileScope& scope_;
  FileEnv& env_;
  FileWorkerPost on_file_worker_;
};

}  // namespace velkora
