#include "lib/input_order.h"

namespace velkora {

bool InputOrder::arrives(PageInput input, Clock::time_point now) {
  if (held_.empty() && may_go(input, now)) return false;
  held_.push_back(input);
  return true;
}

bool InputOrder::Count::saw(std::uint64_t count) {
  // A lower count is a fresh document whose commit has not been reported yet, or a page that
  // makes it up; either way only its later progress tells something.
  const bool progress = count > reported && in_flight > 0;
  if (progress) {
    const std::uint64_t seen = count - reported;
    in_flight = seen >= in_flight ? 0 : in_flight - seen;
  }
  reported = count;
  return progress;
}

void InputOrder::page_saw(std::uint64_t keys, std::uint64_t buttons, Clock::time_point now) {
  // Beyond the keys handed on it tells of a key the web view made up itself: only the
  // answers may tell when the key queue is empty, never a report.
  if (keys != keys_.reported) ++key_reports_;
  const bool keys_moved = keys_.saw(keys);
  if (buttons_.saw(buttons) || keys_moved) progress_ = now;
}

std::size_t InputOrder::release(Clock::time_point now) {
  std::size_t n = 0;
  while (n < held_.size() && may_go(held_[n], now)) ++n;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool InputOrder::settling() const {
  return !held_.empty() && held_.front() == PageInput::kButton && keys_.in_flight == 0 && !keys_settled_;
}

std::optional<InputOrder::Clock::time_point> InputOrder::deadline() const {
  if (held_.empty()) return std::nullopt;
  if (asked_) return progress_ + kInputHoldLimit;
  if (settling()) return progress_;  // ask at once
  return progress_ + kInputQuietBeforeAsking;
}

std::optional<std::uint64_t> InputOrder::question(Clock::time_point now) {
  if (held_.empty() || asked_) return std::nullopt;
  const bool past_quiet = now - progress_ >= kInputQuietBeforeAsking;
  if (!past_quiet && !settling()) return std::nullopt;
  asked_ = Question{progress_, key_reports_, past_quiet, keys_.in_flight == 0};
  return ++questions_;
}

void InputOrder::page_answered(std::uint64_t number) {
  if (!asked_ || number != questions_) return;  // an answer from before a new document
  const Question asked = *asked_;
  asked_.reset();
  if (asked.progress != progress_) {
    quiet_answers_ = 0;
  } else if (asked.past_quiet && ++quiet_answers_ >= kQuietAnswers) {
    keys_.in_flight = buttons_.in_flight = 0;  // what is missing never reached the page
    keys_settled_ = true;
    quiet_answers_ = 0;
  }
  if (!asked.keys_seen || asked.key_reports != key_reports_) {
    settled_answers_ = 0;
  } else if (++settled_answers_ >= kSettledAnswers) {
    keys_settled_ = true;
    settled_answers_ = 0;
  }
}

void InputOrder::page_replaced() {
  keys_ = {};
  buttons_ = {};
  asked_.reset();
  quiet_answers_ = 0;
  keys_settled_ = true;
  settled_answers_ = 0;
}

std::size_t InputOrder::drop_all() {
  std::size_t n = held_.size();
  held_.clear();
  return n;
}

bool InputOrder::may_go(PageInput input, Clock::time_point now) {
  if (now - progress_ >= kInputHoldLimit) {  // the page is hung
    keys_.in_flight = buttons_.in_flight = 0;
    keys_settled_ = true;
  }
  // Keys among themselves, and buttons among themselves, keep their order in the web view's
  // own queues; each waits only for the other kind.
  Count* mine = nullptr;
  switch (input) {
    case PageInput::kKey:
      if (buttons_.in_flight > 0) return false;
      mine = &keys_;
      keys_settled_ = false;
      settled_answers_ = 0;
      if (asked_) asked_->keys_seen = false;  // its answer comes before this key is seen
      break;
    case PageInput::kButton:
      if (keys_.in_flight > 0 || !keys_settled_) return false;
      mine = &buttons_;
      break;
    case PageInput::kOther: return true;
  }
  ++mine->in_flight;
  progress_ = now;
  return true;
}

}  // namespace velkora
