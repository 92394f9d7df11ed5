/*
 * Validates UTF-8 and rewrites ill-formed input with U+FFFD, both driven by one scanner that
 * measures either the well-formed sequence or the maximal ill-formed subpart at a position.
 * is_valid_utf8 stops at the first failure, while utf8_lossy copies good sequences and replaces
 * each bad subpart once, stepping past it.
 */
#include "core/utf8.h"

namespace velkora {
namespace {

// Length of the well-formed sequence at `pos`, or 0 with `*bad` the number of bytes of its
// maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view s, size_t pos, size_t* bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // A narrower second-byte range after E0 rejects overlongs, and after ED it rejects the
    // surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    // After F0 the second byte must be at least 0x90 (no overlongs), and after F4 at most 0x8F
    // (nothing above U+10FFFF).
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    // A cut-off sequence counts the lead and the continuations already accepted, so "a\xE2\x82"
    // ends in one replacement, not two.
    if (pos + i >= s.size()) {
      *bad = i;
      return 0;
    }
    unsigned char c = byte(pos + i);
    // Only the byte right after the lead has a narrowed range.
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      *bad = i;
      return 0;
    }
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    size_t bad = 0;
    size_t n = sequence_length(bytes, pos, &bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    size_t bad = 0;
    size_t n = sequence_length(bytes, pos, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop always moves forward.
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace velkora
