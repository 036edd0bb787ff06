/*
 * Checks and decodes UTF-8. valid_char_at judges one sequence and reports how much of a broken one
 * is a valid start, and every other function builds on it. Lossy decoding and next_code_point turn
 * each maximal invalid subpart into one U+FFFD. split_complete_utf8 holds back a character cut off
 * between stream chunks.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace orvix::text {

std::size_t valid_char_at(std::string_view s, std::size_t i, std::size_t& partial) {
  const auto c = static_cast<unsigned char>(s[i]);
  partial = 0;
  if (c < 0x80) return 1;
  size_t len;
  // lo and hi bound only the second byte: E0 and F0 raise the floor against overlong forms, ED
  // lowers the ceiling against surrogates, and F4 keeps the value at or below U+10FFFF.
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
    // partial counts the bytes accepted so far, so "\xE2\x82" at the end of s returns 0 with
    // partial 2.
    partial = k + 1;
  }
  return len;
}

// Past the ASCII bytes starting at i, eight at a time: most text is mostly ASCII.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A set high bit means some byte of these eight is non-ASCII; the byte loop below finds which.
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

std::size_t valid_prefix(std::string_view s) {
  size_t i = 0, partial;
  while ((i = skip_ascii(s, i)) < s.size()) {
    size_t n = valid_char_at(s, i, partial);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, run = 0, partial;  // valid text is copied a run at a time
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    size_t n = valid_char_at(bytes, i, partial);
    if (n) {
      i += n;
      continue;
    }
    // run marks the first byte not yet copied, so valid text between errors goes out in one
    // append. The scan then skips the whole maximal subpart, at least one byte: "a\xE2\x82b"
    // becomes "a", U+FFFD, "b".
    out.append(bytes.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    i += partial ? partial : 1;
    run = i;
  }
  out.append(bytes.data() + run, i - run);
  return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::size_t partial;
  const std::size_t n = valid_char_at(s, i, partial);
  if (n == 0) {
    i += partial ? partial : 1;
    return U'\uFFFD';
  }
  const auto b = static_cast<unsigned char>(s[i]);
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string split_complete_utf8(std::string& buffer, bool final) {
  const size_t valid = valid_prefix(buffer);
  if (valid == buffer.size()) return std::exchange(buffer, {});  // handed on as it is
  // Only the start of a character that the next chunk may finish waits; an
  // invalid sequence becomes U+FFFD at once and the text after it flows on.
  size_t end = buffer.size();
  if (!final) {
    size_t partial;
    // Only the last one to three bytes past the valid prefix are tried, and only a start running
    // exactly to the buffer's end (partial == back) waits. For "ab\xE2\x82", back 1 hits a
    // continuation byte (partial 0) and back 2 gives partial 2, so "ab" is returned and "\xE2\x82"
    // stays.
    for (size_t back = 1; back <= 3 && back <= buffer.size() - valid; ++back) {
      const size_t at = buffer.size() - back;
      if (valid_char_at(buffer, at, partial) == 0 && partial == back) {
        end = at;
        break;
      }
    }
  }
  std::string text = decode_utf8_lossy(std::string_view(buffer).substr(0, end));
  buffer.erase(0, end);
  return text;
}

}  // namespace orvix::text
