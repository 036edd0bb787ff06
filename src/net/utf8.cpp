#include "net/utf8.h"

#include "text/utf8.h"

namespace orvix::net {

using text::valid_char_at;
using text::valid_prefix;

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

std::string split_complete_utf8(std::string& buffer, bool final) {
  const size_t n = final ? buffer.size() : valid_prefix(buffer);
  std::string text = decode_utf8_lossy(std::string_view(buffer).substr(0, n));
  buffer.erase(0, n);
  return text;
}

}  // namespace orvix::net
