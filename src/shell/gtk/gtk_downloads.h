// Downloads that the page starts itself (a link with a download name): WebKitGTK would
// put them in a Downloads folder unasked; here the user picks the place in the save dialog.
#pragma once

#include <webkit2/webkit2.h>

#include "core/dialog_facility.h"
#include "core/file_scope.h"

namespace velkora::gtk {

// Takes over every download of `view` for the rest of the process. `dialogs` and `scope`
// must live as long.
void save_downloads(WebKitWebView* view, DialogBackend& dialogs, FileScope& scope);

}  // namespace velkora::gtk
