/*
 * Checks PageRecovery's answers and log lines and the restart address through tables of cases.
 * Each verdict case feeds a fresh PageRecovery a list of end times, offset from one clock reading,
 * and compares the string of its answers. The address cases compare start_page_after_content_end's
 * output for plain, cut-short, reserved, non-UTF-8 and already-queried inputs.
 */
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
  // At 29999ms the end at 0s still counts, giving three within the span; at 30s it is dropped,
  // leaving two. In "two, a pause, then three", the ends at 0s and 1s are dropped by the time of
  // the end at 40s, so the third counted end is the one at 42s.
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
  // A single reading serves every case, since content_ended only compares differences between the
  // times it is given.
  const Clock::time_point opened = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> logged;
    // A new recovery for each case, so one case's given-up state never reaches the next.
    PageRecovery recovery([&](const std::string& line) { logged.push_back(line); });
    std::string actions;
    for (auto at : c.ends) {
      actions += recovery.content_ended(ContentEnd::kCrashed, opened + at) == AfterContentEnd::kShowNotice ? 'N' : 'L';
    }
    EXPECT_EQ(actions, c.expected);
    // Each call to content_ended logs exactly one line, whatever it answers.
    EXPECT_EQ(logged.size(), c.ends.size());  // every end is logged
  }
}

TEST(PageRecovery, LogsWhyTheProcessEndedAndWhatTheWindowDoes) {
  std::vector<std::string> logged;
  PageRecovery recovery([&](const std::string& line) { logged.push_back(line); });
  const Clock::time_point t = Clock::now();
  // The third end, at 2 s, is the one that gives up, so its line names the give-up whatever its
  // reason; the fourth gets the line for a window already showing its notice.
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

// The page decodes each path with decodeURIComponent: every byte but the unreserved ASCII
// ones travels as %XX.
TEST(PageRecovery, TheStartPageAfterAnEndNamesTheUnfinishedFilesInOrder) {
  struct Case {
    const char* what;
    const char* start;
    std::vector<UnsavedFile> unfinished;
    const char* expected;
  };
  // The "no UTF-8" name is built with an explicit length of 13, so its embedded zero byte is kept
  // and comes out as %00. Each byte is encoded on its own, without any check that it forms valid
  // UTF-8.
  const Case cases[] = {
      {"nothing unfinished", "velkora://localhost/index.html", {}, "velkora://localhost/index.html?restarted=1"},
      {"a plain path",
       "velkora://localhost/index.html",
       {{"/home/anna/out/big.bin"}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Fhome%2Fanna%2Fout%2Fbig.bin"},
      {"two, in the order opened",
       "velkora://localhost/index.html",
       {{"/t/b.zip"}, {"/t/a.png"}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Ft%2Fb.zip&unfinished=%2Ft%2Fa.png"},
      {"one cut short among them",
       "velkora://localhost/index.html",
       {{"/t/b.zip"}, {"/t/a.png", true}, {"/t/c.svg"}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Ft%2Fb.zip&cut=%2Ft%2Fa.png&unfinished=%2Ft%2Fc.svg"},
      {"what a query would read otherwise",
       "velkora://localhost/index.html",
       {{"/t/a&b=c #1+2%.csv"}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Ft%2Fa%26b%3Dc%20%231%2B2%25.csv"},
      {"the marks left as they are",
       "velkora://localhost/index.html",
       {{"-_.!~*'()"}},
       "velkora://localhost/index.html?restarted=1&unfinished=-_.!~*'()"},
      {"UTF-8",
       "velkora://localhost/index.html",
       {{"/t/Straße ö.png"}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Ft%2FStra%C3%9Fe%20%C3%B6.png"},
      {"no UTF-8",
       "velkora://localhost/index.html",
       {{std::string("/t/M\xF6hre\x00.png", 13)}},
       "velkora://localhost/index.html?restarted=1&unfinished=%2Ft%2FM%F6hre%00.png"},
      {"a start page with a query",
       "velkora://localhost/index.html?v=3",
       {{"/t/x"}},
       "velkora://localhost/index.html?v=3&restarted=1&unfinished=%2Ft%2Fx"},
  };
  // The address is compared whole, so the order of the pairs and the choice between "cut=" and
  // "unfinished=" both count.
  for (const Case& c : cases) {
    EXPECT_EQ(start_page_after_content_end(c.start, c.unfinished), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velkora
