#include "lib/input_order.h"

namespace velkora {

bool InputOrder::arrives(PageInput input, Clock::time_point now) {
  if (held_.empty() && may_go(input, now)) return false;
  held_.push_back(input);
  return true;
}

void InputOrder::page_saw(std::uint64_t keys, Clock::time_point now) {
  // A lower count is a fresh document whose commit has not been reported yet, or a page that
  // makes it up; either way only its later progress tells something.
  if (keys > reported_ && in_flight_ > 0) {
    const std::uint64_t seen = keys - reported_;
    in_flight_ = seen >= in_flight_ ? 0 : in_flight_ - seen;
    progress_ = now;
  }
  reported_ = keys;
}

std::size_t InputOrder::release(Clock::time_point now) {
  std::size_t n = 0;
  while (n < held_.size() && may_go(held_[n], now)) ++n;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::optional<InputOrder::Clock::time_point> InputOrder::deadline() const {
  if (held_.empty()) return std::nullopt;
  return progress_ + (asked_ ? kInputHoldLimit : kInputQuietBeforeAsking);
}

std::optional<std::uint64_t> InputOrder::question(Clock::time_point now) {
  if (held_.empty() || asked_ || now - progress_ < kInputQuietBeforeAsking) return std::nullopt;
  asked_ = progress_;
  return ++questions_;
}

void InputOrder::page_answered(std::uint64_t number) {
  if (!asked_ || number != questions_) return;  // an answer from before a new document
  quiet_answers_ = *asked_ == progress_ ? quiet_answers_ + 1 : 0;
  if (quiet_answers_ >= kQuietAnswers) {
    in_flight_ = 0;  // what is missing never reached the page
    quiet_answers_ = 0;
  }
  asked_.reset();
}

void InputOrder::page_replaced() {
  in_flight_ = 0;
  reported_ = 0;
  asked_.reset();
  quiet_answers_ = 0;
}

std::size_t InputOrder::drop_all() {
  std::size_t n = held_.size();
  held_.clear();
  return n;
}

bool InputOrder::may_go(PageInput input, Clock::time_point now) {
  if (now - progress_ >= kInputHoldLimit) in_flight_ = 0;  // the page is hung, or lost count
  switch (input) {
    case PageInput::kKeyPress:
      ++in_flight_;
      progress_ = now;
      return true;
    case PageInput::kButton: return in_flight_ == 0;
    case PageInput::kOther: return true;
  }
  return true;
}

}  // namespace velkora
