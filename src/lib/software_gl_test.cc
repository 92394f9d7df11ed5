#include "lib/software_gl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velkora {
namespace {

struct RendererCase {
  std::optional<std::string_view> renderer;
  bool software;
};

TEST(SoftwareGl, TellsCpuRenderersFromHardwareDrivers) {
  const RendererCase cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"SwiftShader Device (Subzero)", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"LLVMPIPE (LLVM 17.0.6, 128 bits)", true},
      // Hardware drivers that name LLVM, their shader compiler.
      {"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1660/PCIe/SSE2", false},
      {"virgl (AMD Radeon RX 6600)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      // No context could be made, or it named nothing: no GL known to work.
      {std::nullopt, true},
      {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_software_gl(c.renderer), c.software) << (c.renderer ? *c.renderer : "(no context)");
  }
}

}  // namespace
}  // namespace velkora
