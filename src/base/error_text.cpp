/*
 * Formats a user-facing sentence with an optional one-line detail; with_system_detail takes the
 * detail from the system's errno message.
 */
#include "base/error_text.h"

#include <system_error>

namespace orvix {

std::string with_detail(std::string_view sentence, std::string_view detail) {
  std::string clean;
  clean.reserve(detail.size());
  bool space = false;
  for (char c : detail) {
    // Runs of control bytes and spaces become one space, and leading and trailing ones vanish: "
    // no\n file " gives "no file". Bytes of 0x80 and above pass, so UTF-8 stays whole.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
      space = !clean.empty();
      continue;
    }
    if (space) clean += ' ';
    space = false;
    clean += c;
  }
  while (!clean.empty() && clean.back() == '.') clean.pop_back();
  std::string out(sentence);
  if (!clean.empty()) out += " (" + clean + ")";
  out += '.';
  return out;
}

std::string with_system_detail(std::string_view sentence, int error_number) {
  return with_detail(sentence, std::system_category().message(error_number));
}

}  // namespace orvix
