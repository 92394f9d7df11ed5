#include "core/platform.h"

namespace velkora {

Status WritableFile::append(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    Result<std::size_t> n = write_some(bytes);
    if (!n.ok()) return Status::failure(n.error());
    // A write that takes nothing would take nothing again.
    if (n.value() == 0) return Status::failure("failed to write whole buffer");
    bytes = bytes.subspan(n.value());
  }
  return ok_status();
}

}  // namespace velkora
