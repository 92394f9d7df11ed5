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
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/faulty_file_env.h"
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

// Runs `work` on a thread of its own; a call that is still stuck after ten seconds fails the
// test, and `unstick` then lets it end so that the test can go on.
inline void finishes(const std::function<void()>& work, const std::function<void()>& unstick) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after ten seconds";
    unstick();
  }
  worker.join();
}

using velkora::FaultyFileEnv;

}  // namespace velkora::test
