// Scratch folders and file reads shared by the host's unit tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/platform.h"

namespace velkora::test {

// An empty folder named after `prefix`, the process and the running test.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The whole content of `p`; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The platform's file operations with the faults a test sets. Not for use from several
// threads at once.
class FaultyFileEnv final : public FileEnv {
 public:
  // Runs just before each open, where another process could change the folder.
  std::function<void(const std::filesystem::path&)> before_open;
  std::size_t write_limit = SIZE_MAX;     // the most that one system write takes
  std::optional<std::size_t> space_left;  // bytes that fit before writes fail with ENOSPC
  bool fail_sync = false;                 // syncs fail with EIO

  Status create_dir_all(const std::filesystem::path& dir) override { return real_->create_dir_all(dir); }
  bool has_metadata(const std::filesystem::path& path) override { return real_->has_metadata(path); }
  Result<std::string> read_whole_file(const std::filesystem::path& path) override {
    return real_->read_whole_file(path);
  }
  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_->replace_file(from, to);
  }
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
    Result<std::size_t> write_some(std::span<const unsigned char> bytes) override {
      std::size_t n = std::min(bytes.size(), env_.write_limit);
      if (env_.space_left) {
        if (*env_.space_left == 0) return Result<std::size_t>::failure(os_error_text(ENOSPC));
        n = std::min(n, *env_.space_left);
      }
      auto written = real_->write_some(bytes.first(n));
      if (written.ok() && env_.space_left) *env_.space_left -= written.value();
      return written;
    }
    Status sync() override { return env_.fail_sync ? Status::failure(os_error_text(EIO)) : real_->sync(); }

   private:
    FaultyFileEnv& env_;
    std::unique_ptr<WritableFile> real_;
  };

  FileEnv* real_ = &platform_file_env();
};

}  // namespace velkora::test
