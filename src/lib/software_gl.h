// Whether the GL at hand draws on the CPU. Mesa's software renderers crash the web view's
// content process now and then while it paints through them (virtual machines, remote
// desktops, Xvfb), so there the web view paints without the GPU.
#pragma once

#include <optional>
#include <string_view>

namespace velkora {

// `renderer` is the GL_RENDERER text of a context made as the web view would make one, or
// nullopt when none could be made: then there is no GL that is known to work.
bool is_software_gl(std::optional<std::string_view> renderer);

}  // namespace velkora
