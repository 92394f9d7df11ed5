/*
 * Checks that e2e_line prints each event as "E2E " and one line of compact JSON: valid UTF-8 stays
 * as it is, each bad byte or cut-off sequence becomes U+FFFD, and the printed line always parses
 * back as JSON.
 */
#include "shell/gtk/e2e_line.h"

#include <gtest/gtest.h>

namespace velkora::gtk {
namespace {

TEST(E2eLine, PrintsEveryAnswerAsOneLineOfValidJson) {
  struct Case {
    const char* name;
    nlohmann::json line;
    const char* expected;
  };
  // Object keys come out sorted, so "answer" is printed before "event" whatever order a case lists
  // them in.
  const Case cases[] = {
      {"a plain answer",
       {{"event", "dialog-answered"}, {"answer", "/tmp/out/QR.png"}},
       R"(E2E {"answer":"/tmp/out/QR.png","event":"dialog-answered"})"},
      {"UTF-8 stays as it is", {{"answer", "/tmp/K\xc3\xb6ln.png"}}, "E2E {\"answer\":\"/tmp/K\xc3\xb6ln.png\"}"},
      {"a picked name in Latin-1", {{"answer", "/tmp/K\xf6ln.png"}}, "E2E {\"answer\":\"/tmp/K\xef\xbf\xbdln.png\"}"},
      {"a lone continuation byte and a cut-off sequence",
       {{"answer", std::string("a\x80z\xe2\x82")}},
       "E2E {\"answer\":\"a\xef\xbf\xbdz\xef\xbf\xbd\"}"},
      {"a list of picks", {{"answer", {"/a/\xff", "/b/ok"}}}, "E2E {\"answer\":[\"/a/\xef\xbf\xbd\",\"/b/ok\"]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    ASSERT_NO_THROW(printed = e2e_line(c.line));
    EXPECT_EQ(printed, c.expected);
    // The test reads the line back as JSON.
    EXPECT_FALSE(nlohmann::json::parse(printed.substr(4), nullptr, false).is_discarded());
  }
}

}  // namespace
}  // namespace velkora::gtk
