#include "net/utf8.h"

#include <utility>

#include "text/utf8.h"

namespace orvix::net {

std::string split_complete_utf8(std::string& buffer, bool final) {
  if (final) {
    std::string text = text::decode_utf8_lossy(buffer);
    buffer.clear();
    return text;
  }
  // The prefix is valid already: it is handed on as it is.
  const size_t n = text::valid_prefix(buffer);
  if (n == buffer.size()) return std::exchange(buffer, {});
  std::string text = buffer.substr(0, n);
  buffer.erase(0, n);
  return text;
}

}  // namespace orvix::net
