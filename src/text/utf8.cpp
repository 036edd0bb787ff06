#include "text/utf8.h"

namespace orvix::text {

// Length of the valid character at `i`, or 0 when none starts there;
// `partial` receives how many of its bytes form a valid (but maybe
// unfinished) start.
std::size_t valid_char_at(std::string_view s, std::size_t i, std::size_t& partial) {
  const auto c = static_cast<unsigned char>(s[i]);
  partial = 0;
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  partial = 1;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    partial = k + 1;
  }
  return len;
}

std::size_t valid_prefix(std::string_view s) {
  size_t i = 0, partial;
  while (i < s.size()) {
    size_t n = valid_char_at(s, i, partial);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, partial;
  while (i < bytes.size()) {
    size_t n = valid_char_at(bytes, i, partial);
    if (n) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += partial ? partial : 1;
    }
  }
  return out;
}

}  // namespace orvix::text
