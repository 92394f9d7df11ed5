// The GL renderer that the web view would paint with.
#pragma once

#include <optional>
#include <string>

namespace velkora::gtk {

// GL_RENDERER of an OpenGL ES context on a display without a window (Mesa's surfaceless
// platform, else the default display), as the web view's content process makes one; nullopt
// when no context can be made. Call it before the web view is made: it ends its display.
std::optional<std::string> gl_renderer();

}  // namespace velkora::gtk
