// Keeps each key and click behind the input before it. The web view hands the page a key as
// soon as the page has taken the key before, and a mouse button as soon as it has taken the
// mouse event before, each through a queue of its own: while the page is busy, a click
// overtakes the keys still waiting, or keys overtake a click, and land in the wrong field.
// So the window counts the key events and mouse buttons it hands to the page, the page
// tells how many of each it has seen, and a mouse button pressed or released while keys are
// still on their way is held, together with everything after it, until the page has caught
// up; likewise a key while a button is on its way. Held input goes on in those steps.
// The web view's input method puts key events of its own into the key queue (a composed
// character goes to the page as a key after the key that completed it), which the window
// never counts. Such a key is sent on only once the page has taken the one before, so a
// click after keys also waits for kSettledAnswers answers in a row, each asked once the
// page had seen every key handed on and none telling of a key seen meanwhile: the answer to
// a question comes after what was sent before it, and each round lets one more such key on.
// The page's word can only delay input or let it go. When the page makes no progress for
// kInputQuietBeforeAsking, the window asks the page something that it answers only once it
// has handled all it was handed before. The web view hands on the next event of a queue only
// once the page has taken the last, so only kQuietAnswers answers in a row with no progress
// mean the missing input never reached the page as the page counts it (an input method took
// a key, a click fell on a scrollbar or a disabled control, a reload lost it), and the
// counts are taken as equal.
// A page that answers nothing for kInputHoldLimit is hung; only that ends the wait.
// Platform-free: the backend reports each input event and hands on what the answers say.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace velkora {

// How an input event to the page's window matters here.
enum class PageInput {
  kKey,     // a key pressed or released
  kButton,  // a mouse button pressed or released
  kOther,   // a double or triple press, the pointer moved, a scroll, a touch
};

// A busy content process under load takes several hundred ms over one key; a count that is
// merely off is found by asking.
inline constexpr std::chrono::milliseconds kInputQuietBeforeAsking{250};
inline constexpr int kQuietAnswers = 3;
inline constexpr int kSettledAnswers = 2;
// A content process that answers nothing this long past its last progress is hung; input
// waits no longer for it. A page merely busy for seconds keeps the order.
inline constexpr std::chrono::milliseconds kInputHoldLimit{30000};

class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether the event that arrives at `now` is held. An event not held goes on at once; a
  // held one is kept, in order, until release() lets it go.
  bool arrives(PageInput input, Clock::time_point now);

  // The page's document has seen `keys` keys and `buttons` mouse buttons pressed or released
  // since it began.
  void page_saw(std::uint64_t keys, std::uint64_t buttons, Clock::time_point now);

  // How many of the held events, oldest first, go on now. The backend hands exactly that many
  // on, in order, before anything else arrives: the keys among them count as handed on.
  std::size_t release(Clock::time_point now);

  // When release() has to be asked again though the page says nothing; none while nothing is held.
  std::optional<Clock::time_point> deadline() const;

  // Whether to ask the page now; if so, the question's number, which its answer hands back.
  std::optional<std::uint64_t> question(Clock::time_point now);

  // The page answered question `number`: it has handled all it was handed before it.
  void page_answered(std::uint64_t number);

  // A new document in the window, or a new content process: the counts start over. What is
  // held then goes on through release().
  void page_replaced();

  // The window is gone: what is held is dropped. Returns how many events the backend drops.
  std::size_t drop_all();

  std::size_t held() const { return held_.size(); }

 private:
  // Keys or buttons handed on, against the page's reports of them.
  struct Count {
    std::uint64_t in_flight = 0;  // handed on, not reported yet
    std::uint64_t reported = 0;   // the page's last report
    // Takes the page's report; whether it tells of progress.
    bool saw(std::uint64_t count);
  };
  struct Question {
    Clock::time_point progress;  // progress_ when it was asked
    std::uint64_t key_reports;   // key_reports_ when it was asked
    bool past_quiet;             // asked once the page had been quiet for kInputQuietBeforeAsking
    bool keys_seen;              // asked once the page had seen every key handed on
  };

  // Whether the oldest held event is a button that waits only for the key queue to settle.
  bool settling() const;

  // Whether `input` may go now; if so, counts it as handed on.
  bool may_go(PageInput input, Clock::time_point now);

  std::deque<PageInput> held_;
  Count keys_;
  Count buttons_;
  Clock::time_point progress_{};   // the last key or button handed on, or the last report that moved on
  std::uint64_t questions_ = 0;    // numbers the questions asked
  std::optional<Question> asked_;  // the open question
  int quiet_answers_ = 0;          // answers in a row with no progress
  std::uint64_t key_reports_ = 0;  // reports that changed the page's key count
  bool keys_settled_ = true;       // no key of the web view's own can be on its way
  int settled_answers_ = 0;        // answers in a row that tell the key queue is empty
};

}  // namespace velkora
