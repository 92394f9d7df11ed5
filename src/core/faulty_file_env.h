// The platform's file operations with faults put in front of them: a disk that fills up, a
// folder that takes no new file, a sync or a rename that fails. The host's unit tests and the
// window's test build (through the file operations it hands its session) use the same one.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/platform.h"

namespace velkora {

// The faults are set before the env is used from several threads; only the room left changes
// while it is in use.
class FaultyFileEnv final : public FileEnv {
 public:
  // Runs just before each open, where another process could change the folder.
  std::function<void(const std::filesystem::path&)> before_open;
  // Runs just before each new file is created beside a picked one, with its name.
  std::function<void(const std::filesystem::path&)> before_create;
  std::optional<int> create_error;        // those creates fail with this error code
  std::size_t write_limit = SIZE_MAX;     // the most that one system write takes
  std::optional<std::size_t> space_left;  // bytes that fit before writes fail with ENOSPC
  bool fail_sync = false;                 // syncs fail with EIO
  bool fail_rename = false;               // renames fail with EIO

  FaultyFileEnv() = default;
  // A fresh set of faults, for the next case of a table.
  FaultyFileEnv& operator=(FaultyFileEnv&& other) noexcept {
    before_open = std::move(other.before_open);
    before_create = std::move(other.before_create);
    create_error = other.create_error;
    write_limit = other.write_limit;
    space_left = other.space_left;
    fail_sync = other.fail_sync;
    fail_rename = other.fail_rename;
    return *this;
  }

  Status create_dir_all(const std::filesystem::path& dir) override { return real_->create_dir_all(dir); }
  bool has_metadata(const std::filesystem::path& path) override { return real_->has_metadata(path); }
  Result<std::string> read_whole_file(const std::filesystem::path& path) override {
    return real_->read_whole_file(path);
  }
  Result<std::optional<ExistingFile>> open_existing(const std::filesystem::path& target,
                                                    const WriteMode& mode) override {
    if (before_open) before_open(target);
    return real_->open_existing(target, mode);
  }
  Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path, std::optional<unsigned> mode,
                                                 std::string_view bytes) override {
    if (before_create) before_create(path);
    if (create_error) return Result<std::optional<NewFile>>::failure(os_error_text(*create_error));
    auto made = real_->create_new_file(path, mode, bytes);
    if (!made.ok() || !made.value()) return made;
    NewFile file = std::move(*std::move(made).value());
    file.file = std::make_unique<File>(*this, std::move(file.file));
    return std::optional<NewFile>(std::move(file));
  }
  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (fail_rename) return Status::failure(os_error_text(EIO));
    return real_->replace_file(from, to);
  }
  Status remove_file(const std::filesystem::path& path) override { return real_->remove_file(path); }
  Result<std::unique_ptr<WritableFile>> open_for_writing(const std::filesystem::path& path,
                                                         const WriteMode& mode) override {
    if (before_open) before_open(path);
    auto file = real_->open_for_writing(path, mode);
    if (!file.ok()) return file;
    return std::unique_ptr<WritableFile>(std::make_unique<File>(*this, std::move(file).value()));
  }

 private:
  class File final : public WritableFile {
   public:
    File(FaultyFileEnv& env, std::unique_ptr<WritableFile> real) : env_(env), real_(std::move(real)) {}
    // The room is taken before the write and the unused part given back after it, so that
    // writers on several threads never together write more than fits.
    Result<std::size_t> write_some(std::span<const unsigned char> bytes) override {
      std::size_t n;
      {
        std::lock_guard<std::mutex> lock(env_.mutex_);
        n = std::min(bytes.size(), env_.write_limit);
        if (env_.space_left) {
          if (*env_.space_left == 0) return Result<std::size_t>::failure(os_error_text(ENOSPC));
          n = std::min(n, *env_.space_left);
          *env_.space_left -= n;
        }
      }
      auto written = real_->write_some(bytes.first(n));
      std::lock_guard<std::mutex> lock(env_.mutex_);
      if (env_.space_left) *env_.space_left += n - (written.ok() ? written.value() : 0);
      return written;
    }
    Status sync() override { return env_.fail_sync ? Status::failure(os_error_text(EIO)) : real_->sync(); }

   private:
    FaultyFileEnv& env_;
    std::unique_ptr<WritableFile> real_;
  };

  std::mutex mutex_;  // guards space_left
  FileEnv* real_ = &platform_file_env();
};

}  // namespace velkora
