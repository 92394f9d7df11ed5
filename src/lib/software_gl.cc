#include "lib/software_gl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velkora {

bool is_software_gl(std::optional<std::string_view> renderer) {
  if (!renderer || renderer->empty()) return true;
  std::string text(*renderer);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  // Mesa's llvmpipe, softpipe and classic swrast, Google's SwiftShader, and Windows' WARP
  // under WSL ("D3D12 (Microsoft Basic Render Driver)"). A hardware driver may name LLVM,
  // its shader compiler, so that word alone says nothing.
  constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

}  // namespace velkora
