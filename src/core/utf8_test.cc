/*
 * Checks is_valid_utf8 and utf8_lossy against one table of byte strings, each with its expected
 * verdict and lossy text, so a change to the shared scanner shows in both functions.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ValidityAndReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  // In the surrogate case, A0 fails ED's second-byte range, then A0 and 80 each fail as leads,
  // giving three replacements.
  const Utf8Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"umlaut", "Vorlage \xC3\xA4", true, "Vorlage \xC3\xA4"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       false, "a" + fffd + "b"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"truncated at end", "a\xE2\x82", false, "a" + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"utf-16 bom", "\xFF\xFE{", false, fffd + fffd + "{"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace velkora
