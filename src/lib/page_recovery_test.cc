#include "lib/page_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;

TEST(PageRecovery, LoadsAgainUntilTheProcessEndsTooOftenWithinTheSpan) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // after the window opened
    const char* expected;                         // per end: L loads the start page, N shows the notice
  };
  const Case cases[] = {
      {"one end", {5s}, "L"},
      {"two ends at once", {5s, 5s}, "LL"},
      {"three ends at once", {5s, 5s, 5s}, "LLN"},
      {"three ends just within the span", {0s, 10s, 29999ms}, "LLN"},
      {"the first of three a whole span before the last", {0s, 10s, 30s}, "LLL"},
      {"an end now and then, for hours", {0s, 40s, 80s, 120s, 3600s, 3601s}, "LLLLLL"},
      // Ends that fell out of the span do not count against the next ones.
      {"two, a pause, then three", {0s, 1s, 40s, 41s, 42s}, "LLLLN"},
      // Once the notice is shown there is nothing left to load, however late the next end.
      {"an end long after giving up", {0s, 1s, 2s, 7200s}, "LLNN"},
  };
  const Clock::time_point opened = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> logged;
    PageRecovery recovery([&](const std::string& line) { logged.push_back(line); });
    std::string actions;
    for (auto at : c.ends) {
      actions += recovery.content_ended(ContentEnd::kCrashed, opened + at) == AfterContentEnd::kShowNotice ? 'N' : 'L';
    }
    EXPECT_EQ(actions, c.expected);
    EXPECT_EQ(logged.size(), c.ends.size());  // every end is logged
  }
}

TEST(PageRecovery, LogsWhyTheProcessEndedAndWhatTheWindowDoes) {
  std::vector<std::string> logged;
  PageRecovery recovery([&](const std::string& line) { logged.push_back(line); });
  const Clock::time_point t = Clock::now();
  recovery.content_ended(ContentEnd::kCrashed, t);
  recovery.content_ended(ContentEnd::kExceededMemory, t + 1s);
  recovery.content_ended(ContentEnd::kEndedByApi, t + 2s);
  recovery.content_ended(ContentEnd::kCrashed, t + 3s);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Velkora QR: the web view's content process crashed; loading the start page again",
                        "Velkora QR: the web view's content process exceeded its memory limit; loading the start "
                        "page again",
                        "Velkora QR: the web view's content process was ended through the web view's API; gave up "
                        "after 3 ends within 30 s and shows a notice in place of the page",
                        "Velkora QR: the web view's content process crashed; the window shows its notice",
                    }));
}

}  // namespace
}  // namespace velkora
