// What a window does when its web view's content process ends under it (a crash, the memory
// limit, a kill): the page is gone, so the window loads its start page again, which brings
// the user's templates back from local storage and the state file. A process that ends again
// and again would make that a loop; then the window stops and shows a notice instead.
// Platform-free: the backend reports each end and does what the answer says.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_facility.h"

namespace velkora {

// Why the content process ended, as the web view tells it.
enum class ContentEnd { kCrashed, kExceededMemory, kEndedByApi };

enum class AfterContentEnd { kLoadStartPage, kShowNotice };

// The window gives up at the third end within 30 s: two loads again have not held, and the
// cause (a driver that fails while painting, a page that outgrows its memory) is still there.
inline constexpr std::size_t kContentEndsToGiveUp = 3;
inline constexpr std::chrono::seconds kContentEndSpan{30};

// Shown in place of the web view once the window has given up: plain text, outside any page.
inline constexpr char kContentEndedNotice[] =
    "Die Ansicht wurde mehrmals kurz hintereinander unerwartet beendet und wird nicht mehr neu geladen. "
    "Bitte Velkora QR schließen und neu starten.";

// The start page as the window loads it again after a content-process end: `start_page` with
// "restarted=1" and, for each file in `unfinished` (the picked files that the ended page left
// unsaved, as Session::page_committed names them), "unfinished=" or, for a file cut short,
// "cut=" and its name, percent-encoded byte for byte as the page's encodeURIComponent would.
std::string start_page_after_content_end(std::string_view start_page, std::span<const UnsavedFile> unfinished);

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // `log` takes one line for each end; the error stream when empty.
  explicit PageRecovery(std::function<void(const std::string&)> log = {});

  // Counts an end at `now`, logs it with its reason and says what the window does next. Once
  // it has answered kShowNotice it answers that for every later end: the window has no page
  // left to load again.
  AfterContentEnd content_ended(ContentEnd why, Clock::time_point now);

 private:
  std::function<void(const std::string&)> log_;
  std::deque<Clock::time_point> recent_;  // the ends less than kContentEndSpan before the last one
  bool given_up_ = false;
};

}  // namespace velkora
