#include "lib/page_recovery.h"

#include <iostream>

namespace velkora {
namespace {

const char* reason_text(ContentEnd why) {
  switch (why) {
    case ContentEnd::kCrashed: return "crashed";
    case ContentEnd::kExceededMemory: return "exceeded its memory limit";
    case ContentEnd::kEndedByApi: return "was ended through the web view's API";
  }
  return "ended";
}

}  // namespace

PageRecovery::PageRecovery(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

AfterContentEnd PageRecovery::content_ended(ContentEnd why, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kContentEndSpan) recent_.pop_front();
  recent_.push_back(now);
  const bool was_given_up = given_up_;
  given_up_ = given_up_ || recent_.size() >= kContentEndsToGiveUp;

  std::string line = std::string("Velkora QR: the web view's content process ") + reason_text(why) + "; ";
  if (!given_up_) {
    line += "loading the start page again";
  } else if (!was_given_up) {
    line += "gave up after " + std::to_string(kContentEndsToGiveUp) + " ends within " +
            std::to_string(kContentEndSpan.count()) + " s and shows a notice in place of the page";
  } else {
    line += "the window shows its notice";
  }
  if (log_) {
    log_(line);
  } else {
    std::cerr << line << std::endl;
  }
  return given_up_ ? AfterContentEnd::kShowNotice : AfterContentEnd::kLoadStartPage;
}

}  // namespace velkora
