#include "core/file_facility.h"

namespace velkora {

std::uint32_t ResourceTable::add(OpenFile file) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t rid = next_++;
  files_.emplace(rid, std::move(file));
  return rid;
}

std::optional<OpenFile> ResourceTable::find(std::uint32_t rid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(rid);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::optional<OpenFile> ResourceTable::take(std::uint32_t rid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(rid);
  if (it == files_.end()) return std::nullopt;
  OpenFile file = std::move(it->second);
  files_.erase(it);
  return file;
}

std::vector<UnsavedFile> ResourceTable::close_all() {
  std::map<std::uint32_t, OpenFile> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(files_);
  }
  std::vector<UnsavedFile> files;
  for (auto& [rid, file] : closing) files.push_back({std::move(file.path), file.file->in_place()});
  return files;  // ids grow with each open, so the map holds the files in that order
}

std::size_t ResourceTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.size();
}

namespace {

// How often a new name is drawn when the one drawn is taken. Names are random, so a clash is
// someone's doing; past this the file is written in place.
constexpr int kNameTries = 16;

// A new file beside `target` that can stand in for `old` (nothing: there is no file yet), or
// nothing where none can: the user would see another file under the name.
std::optional<Replacement> open_beside(FileEnv& env, const std::filesystem::path& target,
                                       const std::optional<ExistingFile>& old) {
  // A second name would keep the old bytes; something that is no file is not ours to swap.
  if (old && (old->links != 1 || !old->regular)) return std::nullopt;
  // Never setuid, setgid or sticky on a new file: they were granted to the old bytes, not to
  // whatever the page writes.
  const std::optional<unsigned> mode = old ? std::optional<unsigned>(old->mode & 0777) : std::nullopt;
  for (int tries = 0; tries < kNameTries; ++tries) {
    std::filesystem::path temp = replacement_path(target);
    auto made = env.create_new_file(temp, mode, old ? std::string_view(old->bytes) : std::string_view());
    // A folder that takes no new file from us (its rights, no inode left) may still let us
    // write the file itself, as before there was a new file beside it.
    if (!made.ok()) return std::nullopt;
    if (!made.value()) continue;  // the name is taken: draw another
    NewFile file = std::move(*std::move(made).value());
    // The new file is owned as the folder and the process give it; another owner or group of
    // the old file would change under the user's eyes.
    if (old && file.owner != old->owner) {
      file.file.reset();
      env.remove_file(temp);
      return std::nullopt;
    }
    return Replacement{std::move(file.file), std::move(temp)};
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<PickedFileWrite>> PickedFileWrite::open(FileEnv& env, const std::filesystem::path& path,
                                                               const WriteMode& mode) {
  using R = Result<std::unique_ptr<PickedFileWrite>>;
  auto existing = env.open_existing(path, mode);
  if (!existing.ok()) return R::failure(existing.error());
  if (std::optional<Replacement> beside = open_beside(env, path, existing.value())) {
    return std::unique_ptr<PickedFileWrite>(
        new PickedFileWrite(env, path, std::move(beside->path), std::move(beside->file)));
  }
  // In place, as an editor writes it: the same file, with what the system says if it fails.
  auto file = env.open_for_writing(path, mode);
  if (!file.ok()) return R::failure(file.error());
  return std::unique_ptr<PickedFileWrite>(new PickedFileWrite(env, path, std::nullopt, std::move(file).value()));
}

PickedFileWrite::~PickedFileWrite() { discard(); }

void PickedFileWrite::discard() {
  if (!file_) return;
  file_.reset();  // closed first: an open file cannot be removed everywhere
  if (temp_) env_.remove_file(*temp_);
}

void PickedFileWrite::fail(std::string error) {
  if (failed_) return;
  failed_ = std::move(error);
  discard();
}

Status PickedFileWrite::append(std::span<const unsigned char> bytes) {
  if (failed_) return Status::failure(*failed_);
  if (!file_) return Status::failure("the file is closed");
  Status written = file_->append(bytes);
  // What came before it is written, what came after it would be, but the file would lack
  // this piece: it never takes the picked name.
  if (!written.ok()) fail(written.error());
  return written;
}

Status PickedFileWrite::finish() {
  if (failed_) return Status::failure(*failed_);
  if (!file_) return Status::failure("the file is closed");
  if (!temp_) {
    file_.reset();  // written in place: there is nothing to put there
    return ok_status();
  }
  // Synced before the rename: after a power loss the name holds the old file or the whole new one.
  Status done = file_->sync();
  if (!done.ok()) {
    discard();
    return done;
  }
  file_.reset();
  done = env_.replace_file(*temp_, path_);
  if (!done.ok()) env_.remove_file(*temp_);
  return done;
}

std::optional<std::string> write_picked_file(FileEnv& env, const std::filesystem::path& path, std::string_view given,
                                             std::span<const unsigned char> bytes) {
  auto file = PickedFileWrite::open(env, path, picked_file_mode());
  if (!file.ok()) return open_failed(given, file.error());
  Status done = file.value()->append(bytes);
  if (done.ok()) done = file.value()->finish();
  if (!done.ok()) return write_failed(given, done.error());
  return std::nullopt;
}

std::string open_failed(std::string_view path, std::string_view error) {
  return "failed to open file at path: " + std::string(path) + " with error: " + std::string(error);
}

std::string write_failed(std::string_view path, std::string_view error) {
  return "failed to write bytes to file at path: " + std::string(path) + " with error: " + std::string(error);
}

namespace {

Result<std::uint32_t> rid_arg(const Json& obj, std::string_view command) {
  auto it = obj.find("rid");
  if (it == obj.end()) return Result<std::uint32_t>::failure(invalid_args("rid", command, missing_key(command, "rid")));
  bool id = it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= UINT32_MAX;
  if (!id) {
    return Result<std::uint32_t>::failure(invalid_args("rid", command, type_error(*it, "a resource id")));
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

Result<Bytes> data_arg(const Json& obj, std::string_view command) {
  auto it = obj.find("data");
  if (it == obj.end()) return Result<Bytes>::failure(invalid_args("data", command, missing_key(command, "data")));
  Result<Bytes> bytes = bytes_from_json(*it);
  if (!bytes.ok()) return Result<Bytes>::failure(invalid_args("data", command, bytes.error()));
  return bytes;
}

// Reads the "path" argument and checks it against the scope; the answer is the path to open.
Result<std::string> checked_path(const Json& obj, std::string_view command, const FileScope& scope) {
  auto path = string_arg(obj, command, "path");
  if (!path.ok()) return path;
  PathCheck check = scope.check_file_path(path.value());
  if (!check) return Result<std::string>::failure(check.error);
  return *check.path;
}

}  // namespace

bool FileFacility::offers(std::string_view command) const {
  return command == "write_file" || command == "open" || command == "write";
}

void FileFacility::handle(std::string_view command, CallArgs args, Responder reply) {
  auto obj = object_args(args, command, command == "write" ? "rid" : "path");
  if (!obj.ok()) return reply.reject(obj.error());
  const Json& a = *obj.value();

  if (command == "write") {
    auto rid = rid_arg(a, command);
    if (!rid.ok()) return reply.reject(rid.error());
    auto data = data_arg(a, command);
    std::optional<OpenFile> file = resources_.find(rid.value());
    if (!data.ok()) {
      // The file lacks this piece as it would lack one the disk refused.
      if (file) file->file->fail(data.error());
      return reply.reject(data.error());
    }
    if (!file) return reply.reject("resource id " + std::to_string(rid.value()) + " is invalid");
    Status written = file->file->append(data.value());
    if (!written.ok()) return reply.reject(write_failed(file->path, written.error()));
    return reply.resolve(Json(data.value().size()));
  }

  auto path = checked_path(a, command, scope_);
  if (!path.ok()) return reply.reject(path.error());
  const std::string& given = a["path"].get_ref<const std::string&>();

  // The checked path has no link left in it; one that appears at its end from now on is refused.
  WriteMode mode = picked_file_mode();

  if (command == "open") {
    // The grant covers writing only; a file is opened to be written from its start.
    const Json& options = a.contains("options") && a["options"].is_object() ? a["options"] : Json::object();
    auto read = optional_bool(options, command, "read", false);
    if (!read.ok()) return reply.reject(read.error());
    auto append = optional_bool(options, command, "append", false);
    if (!append.ok()) return reply.reject(append.error());
    if (read.value() || append.value()) {
      return reply.reject(open_failed(given, "only writing a file from its start is supported"));
    }
    auto create = optional_bool(options, command, "create", true);
    if (!create.ok()) return reply.reject(create.error());
    auto truncate = optional_bool(options, command, "truncate", true);
    if (!truncate.ok()) return reply.reject(truncate.error());
    mode.create = create.value();
    mode.truncate = truncate.value();
    // Checked before the open, which could create or empty the file.
    if (resources_.size() >= kMaxOpenFiles) {
      return reply.reject(open_failed(
          given, "too many files open at once (at most " + std::to_string(kMaxOpenFiles) + "); close one first"));
    }
    auto file = PickedFileWrite::open(env_, path.value(), mode);
    if (!file.ok()) return reply.reject(open_failed(given, file.error()));
    return reply.resolve(Json(resources_.add(OpenFile{std::move(file).value(), given})));
  }

  // write_file
  auto data = data_arg(a, command);
  if (!data.ok()) return reply.reject(data.error());
  if (auto failed = write_picked_file(env_, path.value(), given, data.value())) return reply.reject(*failed);
  reply.resolve(Json());
}

void ResourcesFacility::handle(std::string_view command, CallArgs args, Responder reply) {
  auto obj = object_args(args, command, "rid");
  if (!obj.ok()) return reply.reject(obj.error());
  auto rid = rid_arg(*obj.value(), command);
  if (!rid.ok()) return reply.reject(rid.error());
  auto discard = optional_bool(*obj.value(), command, "discard", false);
  if (!discard.ok()) return reply.reject(discard.error());
  std::optional<OpenFile> file = resources_.take(rid.value());
  if (!file) return reply.reject("resource id " + std::to_string(rid.value()) + " is invalid");
  if (discard.value()) {
    file->file->discard();
    return reply.resolve(Json());
  }
  Status finished = file->file->finish();
  if (!finished.ok()) return reply.reject(write_failed(file->path, finished.error()));
  reply.resolve(Json());
}

}  // namespace velkora
