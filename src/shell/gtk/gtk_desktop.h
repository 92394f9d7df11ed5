// How desktops recognise the running window: by the application identifier, which also
// names the installed desktop entry, its icon and the AppStream metainfo.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velkora::gtk {

// Call after the web view exists (it keeps its profile under the program's own name, where
// it has always been) and before `window` is shown.
inline void name_for_desktops(GtkWindow* window, const std::string& identifier) {
  // Wayland's application id is taken when a window maps; windows made later (the dialogs)
  // take their X11 class from these two.
  g_set_prgname(identifier.c_str());
  gdk_set_program_class(identifier.c_str());
  // The window itself got its X11 class when it was made; the call is deprecated but is the
  // only way to change it before the window is shown.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, identifier.c_str(), identifier.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace velkora::gtk
