// Downloads that the page starts itself, through a link with a download name (the sample
// table): the user picks the place in the save dialog, as for the page's own saves.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/asset_store.h"
#include "core/dialog_facility.h"
#include "core/download_saver.h"
#include "core/file_scope.h"
#include "core/platform.h"

namespace velkora::gtk {

// Takes over every download of `view` for the rest of the process; documents of `origin`
// come from `assets`, and only those, and are written through `files` on the file worker.
// `dialogs`, `scope`, `files` and `assets` must live as long.
void save_downloads(WebKitWebView* view, DialogTurns& dialogs, FileScope& scope, FileEnv& files,
                    FileWorkerPost on_file_worker, const AssetStore& assets, std::string origin);

}  // namespace velkora::gtk
