/*
 * Turns each reported end of the web view's content process into one logged line and a verdict,
 * and builds the start-page address the window loads again. content_ended keeps the times of
 * recent ends in recent_, drops those a full span old, and sets given_up_ for good at the third
 * end within the span. start_page_after_content_end adds the restart flag and one percent-encoded
 * pair for each unsaved file.
 */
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
  // Reached only for a value outside the three listed cases.
  return "ended";
}

void append_uri_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // ASCII by hand: the locale that GTK sets may count more letters.
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Any byte that is not an ASCII letter, digit or listed mark becomes %XX, high nibble first:
      // a space (0x20) gives %20.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string start_page_after_content_end(std::string_view start_page, std::span<const UnsavedFile> unfinished) {
  std::string uri(start_page);
  // A start page that already has a query gets the flag joined with '&', so "index.html?v=3"
  // becomes "index.html?v=3&restarted=1".
  uri += uri.find('?') == std::string::npos ? "?restarted=1" : "&restarted=1";
  for (const UnsavedFile& file : unfinished) {
    uri += file.cut_short ? "&cut=" : "&unfinished=";
    append_uri_component(uri, file.name);
  }
  return uri;
}

PageRecovery::PageRecovery(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

AfterContentEnd PageRecovery::content_ended(ContentEnd why, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kContentEndSpan) recent_.pop_front();
  recent_.push_back(now);
  const bool was_given_up = given_up_;
  // Once set, it stays set, however far apart later ends come.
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
