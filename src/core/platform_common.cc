#include "core/platform.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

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
  // Random per process, counted within it: two writers, here or in another run, never pick
  // the same name, and the exclusive create catches what chance is left.
  static const std::uint64_t run = [] {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) ^ random();
  }();
  static std::atomic<std::uint64_t> count{0};
  char name[48];
  std::snprintf(name, sizeof name, ".velkora-qr-%016llx-%llu.tmp", static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(count++));
  return target.parent_path() / name;
}

}  // namespace velkora
