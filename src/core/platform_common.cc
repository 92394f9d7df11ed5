#include "core/platform.h"

namespace velkora {

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  auto file = open_for_writing(path);
  if (!file.ok()) return Status::failure(file.error());
  std::unique_ptr<WritableFile> f = std::move(file).value();
  Status written = f->append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  if (!written.ok()) return written;
  return f->sync();
}

}  // namespace velkora
