#include "lib/input_order.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velkora {
namespace {

using namespace std::chrono_literals;
using Clock = InputOrder::Clock;

// Plays `steps` the way the window does and writes down what each step gave:
//   k  a key is pressed or released, c a mouse button, o anything else arrives: '.' when
//      it goes on at once, 'h' when it is held, and after it '?' when the window asks the
//      page at once;
//   N  (a number) the page reports it has seen N keys, mN  it has seen N mouse buttons,
//      +N  N ms pass and the timer fires, a  the page answers the last question, n  a new
//      document: each of these writes how many held events go on, and '?' when the window
//      asks the page.
std::string play(const std::string& steps) {
  InputOrder order;
  Clock::time_point now = Clock::now();
  std::string out;
  std::uint64_t asked = 0;
  std::uint64_t keys = 0;
  std::uint64_t buttons = 0;
  std::istringstream in(steps);
  for (std::string step; in >> step;) {
    if (step == "k" || step == "c" || step == "o") {
      PageInput input = step == "k" ? PageInput::kKey : step == "c" ? PageInput::kButton : PageInput::kOther;
      if (!order.arrives(input, now)) {
        out += '.';
        continue;
      }
      out += 'h';
      if (std::size_t n = order.release(now)) out += std::to_string(n);
      if (std::optional<std::uint64_t> question = order.question(now)) {
        asked = *question;
        out += '?';
      }
      continue;
    }
    if (step[0] == '+') {
      now += std::chrono::milliseconds(std::stoi(step.substr(1)));
    } else if (step == "n") {
      order.page_replaced();
      keys = buttons = 0;
    } else if (step == "a") {
      order.page_answered(asked);
    } else {
      (step[0] == 'm' ? buttons : keys) = std::stoull(step.substr(step[0] == 'm' ? 1 : 0));
      order.page_saw(keys, buttons, now);
    }
    out += std::to_string(order.release(now));
    if (std::optional<std::uint64_t> question = order.question(now)) {
      asked = *question;
      out += '?';
    }
  }
  return out;
}

TEST(InputOrder, HoldsInputUntilThePageHasSeenTheKeysOrClicksBeforeIt) {
  struct Case {
    const char* name;
    const char* steps;
    const char* expected;
  };
  const Case cases[] = {
      {"clicks with no keys between them", "c c o c c", "....."},
      {"a click after the page has seen every key", "k k 1 2 c a a", "..00h?0?1"},
      {"a click that would overtake two keys", "k k c 1 2 a a", "..h00?0?1"},
      {"other input is held only behind something held", "k o o c o 1 a a", "...hh0?0?2"},
      // Once something is held, everything after it waits behind it, and it goes in steps:
      // the keys after a click wait until the page has seen the click, a click after keys
      // until it has seen the keys.
      {"a held click lets go in steps", "k c k o c 1 a a m1 2 a a", ".hhhh0?0?120?0?1"},
      {"a key right after a click the page has seen", "c c m2 k", "..0."},
      // The web view's input method sends a composed character as a key of its own, after
      // the key that completed it: a click after keys goes only once two answers in a row,
      // each asked with every key handed on seen, tell of no key seen meanwhile.
      {"a key the web view sends of its own", "k 1 c a 2 a a a", ".0h?0?00?0?1"},
      {"a click long after the keys were seen", "k 1 +5000 c a a", ".00h?0?1"},
      {"an answer to a question asked before a key was handed on", "c k c +250 m1 a 1 a", ".hh0?100?0?"},
      {"a new document lets a click waiting for the answers go", "k 1 c n", ".0h?1"},
      {"a page that reports made-up keys holds a click no longer than the limit", "k 1 c a 2 a 3 +29999 4 +1",
       ".0h?0?00?0001"},
      // Click a field, type while the page is busy, click two fields, type again: each key
      // goes only once the page has seen the clicks before it.
      {"two clicks between keys typed into a busy page", "c c m2 k k c c c c k 1 2 a a m4 m6", "..0..hhhhh00?0?401"},
      {"keys after a click that a busy page has not seen", "c c k k k c c k k m2 3 a a m4 5", "..hhhhhhh30?0?220"},
      // A double or triple press is not a button of its own: it goes with its press.
      {"a double press follows its press", "k c o c k 1 a a m2", ".hhhh0?0?31"},
      // Past a quiet spell the window asks; three answers in a row with no progress mean
      // what is missing never reached the page.
      {"a key the page never reports", "k c +249 +1 a a a", ".h00?0?0?1"},
      {"a click the page never sees (a scrollbar, a disabled control)", "c k +250 a a a", ".h0?0?0?1"},
      {"a page that makes progress between its answers", "k k c +300 a 1 a +250 a a a", "..h0?0?000?0?0?1"},
      // A page that never answers holds input no longer than the limit past its progress,
      // and a page that is merely slow keeps the order however long it takes.
      {"a page that does not answer", "k c +250 +29749 +1", ".h0?01"},
      {"a click a busy page has not seen holds the keys for long", "c k +250 +2750 +26999 +1", ".h0?001"},
      {"each report starts the quiet spell over", "k k k c +200 1 +200 2 +200 3 a a", "...h000000?0?1"},
      {"a click long after an unreported key is not held", "k +30000 c", ".0."},
      // A report can only let input go early or late, never hold it for good.
      {"a page that reports too many", "k k c 5 a a", "..h0?0?1"},
      {"a page that reports too many buttons", "c k m5", ".h1"},
      {"a page that reports the same count again", "k k c 1 1 1", "..h000"},
      // A fresh document counts from 1, even when its commit is reported after its keys.
      {"a new document lets the held click go", "k 1 k c n", ".0.h1"},
      {"a new document lets the key after a click go", "c k n", ".h1"},
      {"a fresh document's count before its commit", "k k 1 2 k c 1 2 a a", "..00.h00?0?1"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(play(c.steps), c.expected);
  }
}

TEST(InputOrder, NamesWhenToLookAgainAndDropsWhatIsHeldWhenTheWindowGoes) {
  InputOrder order;
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(order.deadline(), std::nullopt);
  order.arrives(PageInput::kKey, t);
  EXPECT_EQ(order.deadline(), std::nullopt);  // nothing held, no timer
  ASSERT_TRUE(order.arrives(PageInput::kButton, t + 10ms));
  ASSERT_TRUE(order.arrives(PageInput::kOther, t + 20ms));
  EXPECT_EQ(order.deadline(), t + kInputQuietBeforeAsking);
  order.page_saw(0, 0, t + 100ms);  // no progress: the deadline stays
  EXPECT_EQ(order.deadline(), t + kInputQuietBeforeAsking);
  EXPECT_EQ(order.held(), 2u);
  EXPECT_EQ(order.drop_all(), 2u);
  EXPECT_EQ(order.deadline(), std::nullopt);
  EXPECT_FALSE(order.arrives(PageInput::kButton, t + kInputHoldLimit));  // the unreported key no longer holds

  // A click that waits only for the key queue to empty asks at once.
  InputOrder settling;
  settling.arrives(PageInput::kKey, t);
  settling.page_saw(1, 0, t + 5ms);
  ASSERT_TRUE(settling.arrives(PageInput::kButton, t + 10ms));
  EXPECT_EQ(settling.deadline(), t + 5ms);
}

}  // namespace
}  // namespace velkora
