/*
 * Keeps, per FileScope object, the canonical forms of picked paths and the names made for picks
 * that are not UTF-8, all under one mutex. allow_picked_path fills both. check_file_path maps a
 * page name back to its picked bytes, resolves it the same way, and passes only on an exact match
 * with a stored form.
 */
#include "core/file_scope.h"

#include <filesystem>
#include <system_error>

#include "core/utf8.h"

namespace velkora {
namespace {

// The form in which the kernel will find the file: absolute, every existing part with its
// symbolic links resolved, "." and ".." applied. None for a text that names no file.
std::optional<std::string> canonical_form(std::string_view text) {
  // A NUL byte would end the path early at the kernel's C-string interface, so such text names no
  // file; empty text, as from a cancelled dialog, likewise.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec) return std::nullopt;
  // weakly_canonical resolves the existing prefix through links and applies the rest lexically, so
  // a save target that does not exist yet still gets a form.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

}  // namespace

std::string FileScope::allow_picked_path(std::string_view path) {
  std::optional<std::string> entry = canonical_form(path);
  std::lock_guard lock(mutex_);
  if (entry) entries_.insert(std::move(*entry));
  if (is_valid_utf8(path)) return std::string(path);
  for (const auto& [name, picked] : page_names_) {
    if (picked == path) return name;
  }
  // The suffix is the map's size plus one, and the map only grows, so each new name differs: a
  // third non-UTF-8 pick after two others gets "\0" + "3".
  std::string name = utf8_lossy(path) + '\0' + std::to_string(page_names_.size() + 1);
  page_names_.emplace(name, std::string(path));
  return name;
}

std::string FileScope::readable_name(std::string_view page_name) const {
  std::lock_guard lock(mutex_);
  if (auto it = page_names_.find(page_name); it != page_names_.end()) return utf8_lossy(it->second);
  return utf8_lossy(page_name);
}

PathCheck FileScope::check_file_path(std::string_view path) const {
  std::string_view named = path;
  std::unique_lock lock(mutex_);
  // A name made by allow_picked_path is swapped for the picked bytes; any other text is checked as
  // a path of its own.
  if (auto it = page_names_.find(path); it != page_names_.end()) named = it->second;
  lock.unlock();
  std::optional<std::string> canonical = canonical_form(named);
  if (canonical) {
    lock.lock();
    if (entries_.count(*canonical)) return PathCheck{std::move(canonical), {}};
  }
  return PathCheck{std::nullopt, "forbidden path: " + std::string(path)};
}

}  // namespace velkora
