/*
 * Checks the POSIX side of platform.h: error texts pair the system message with the code,
 * run_on_thread_with_stack runs work on another thread with at least the asked stack and reports a
 * failed start in its SystemError form, and WritableFile::append keeps writing after short writes.
 * A scripted WritableFile sets how many bytes each write takes, so append's loop can be driven
 * step by step.
 */
#include "core/platform.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

namespace velkora {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

TEST(Platform, ErrorTextsCarryTheSystemCode) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Platform, RunsWorkOnAThreadWithTheAskedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  Status ran = run_on_thread_with_stack(kEightMiB, [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension that reports the running thread's actual stack.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(other_thread);
  // At least rather than equal, as the reported size may be rounded up.
  EXPECT_GE(stack, kEightMiB);
}

TEST(Platform, ThreadThatCannotStartGivesTheSystemError) {
  bool ran = false;
  // No system can give a stack this large, so the start fails and the work never runs.
  Status started = run_on_thread_with_stack(SIZE_MAX / 2, [&] { ran = true; });
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(started.error().rfind("SystemError { code: ", 0), 0u) << started.error();
}

// Takes at most the next of `takes` bytes per write; 0 takes nothing.
class ScriptedFile final : public WritableFile {
 public:
  explicit ScriptedFile(std::deque<std::size_t> takes) : takes_(std::move(takes)) {}
  Result<std::size_t> write_some(std::span<const unsigned char> bytes) override {
    // Once the script runs out, each write takes all it is given.
    std::size_t n = std::min(bytes.size(), takes_.empty() ? bytes.size() : takes_.front());
    if (!takes_.empty()) takes_.pop_front();
    got += std::string(bytes.begin(), bytes.begin() + n);
    return n;
  }
  Status sync() override { return ok_status(); }
  std::string got;

 private:
  std::deque<std::size_t> takes_;
};

TEST(Platform, AppendGoesOnAfterShortWritesAndStopsAtOneThatTakesNothing) {
  const std::string bytes = "0123456789";
  const std::span<const unsigned char> all(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Takes "012", "3", "4567", then the remaining "89" with the script empty.
  ScriptedFile short_writes({3, 1, 4});
  EXPECT_TRUE(short_writes.append(all).ok());
  EXPECT_EQ(short_writes.got, bytes);
  ScriptedFile stuck({4, 0});
  Status stopped = stuck.append(all);
  EXPECT_EQ(stopped.error(), "failed to write whole buffer");
  EXPECT_EQ(stuck.got, "0123");
}

}  // namespace
}  // namespace velkora
