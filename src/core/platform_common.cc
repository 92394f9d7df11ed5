#include "core/platform.h"

#include <string>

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

std::filesystem::path replacement_path(const std::filesystem::path& target) {
  // 128 fresh bits for each file: no name can be told from the ones before it, so none can be
  // blocked in advance, and the exclusive create catches what chance is left.
  unsigned char random[16];
  fill_random(random);
  std::string name = ".velkora-qr-";
  for (unsigned char b : random) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 15];
  }
  return target.parent_path() / (name + ".tmp");
}

}  // namespace velkora
