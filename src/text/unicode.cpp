/*
 * Implements the UTF-8 character helpers. Code points are read with next_code_point, so a
 * malformed sequence counts as one U+FFFD character. Grapheme boundaries and NFD come from ICU,
 * and any failure to load ICU's data aborts the process.
 */
#include "text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "text/utf8.h"

namespace orvix::text {

std::string_view trim_white_space(std::string_view s) {
  // begin starts past the end and end at zero, so empty or all-white text leaves begin >= end and
  // gives an empty view; for "  ab " begin becomes 2 and end 4, giving "ab".
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(s, i)))) {
      begin = std::min(begin, start);
      end = i;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return s.substr(0, i);
}

std::string_view first_whole_chars(std::string_view s, std::size_t n) {
  // cap is the byte length of the first n code points; for "e" plus U+0301 with n = 1, cap is 1
  // and the boundaries are 0 and 3, so end stays 0 and the result is empty.
  const std::size_t cap = first_chars(s, n).size();
  if (cap == s.size()) return s;
  UErrorCode status = U_ZERO_ERROR;
  // Over the UTF-8 bytes themselves: boundaries come back as byte offsets.
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) std::abort();  // ICU's data is part of the build
  it->setText(ut, status);
  std::size_t end = 0;
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE && static_cast<std::size_t>(b) <= cap; b = it->next())
    end = static_cast<std::size_t>(b);
  it.reset();
  utext_close(ut);
  return s.substr(0, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string nfd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) std::abort();  // ICU's data is part of the build
  // fromUTF8 turns each invalid sequence into U+FFFD before normalising.
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = norm->normalize(in, status);
  if (U_FAILURE(status)) std::abort();
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace orvix::text
