#include "core/platform.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>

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
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kEightMiB);
}

TEST(Platform, ThreadThatCannotStartGivesTheSystemError) {
  bool ran = false;
  Status started = run_on_thread_with_stack(SIZE_MAX / 2, [&] { ran = true; });
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(started.error().rfind("SystemError { code: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace velkora
