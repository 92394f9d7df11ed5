#include "core/file_scope.h"

#include <filesystem>
#include <system_error>

namespace velkora {
namespace {

// The form in which the kernel will find the file: absolute, every existing part with its
// symbolic links resolved, "." and ".." applied. None for a text that names no file.
std::optional<std::string> canonical_form(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec) return std::nullopt;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

}  // namespace

void FileScope::allow_picked_path(std::string_view path) {
  std::optional<std::string> entry = canonical_form(path);
  if (!entry) return;
  std::lock_guard lock(mutex_);
  entries_.insert(std::move(*entry));
}

PathCheck FileScope::check_file_path(std::string_view path) const {
  std::optional<std::string> canonical = canonical_form(path);
  if (canonical) {
    std::lock_guard lock(mutex_);
    if (entries_.count(*canonical)) return PathCheck{std::move(canonical), {}};
  }
  return PathCheck{std::nullopt, "forbidden path: " + std::string(path)};
}

}  // namespace velkora
