#include "mcp/message.h"

#include <string>

#include "mcp/bounds.h"
#include "text/utf8.h"

namespace orvix::mcp {

Parsed parse_message(std::string_view text, std::size_t max_depth, json& out) {
  if (text_nests_deeper(text, max_depth)) return Parsed::TooDeep;
  std::string decoded;
  if (!text::valid_utf8(text)) {
    decoded = text::decode_utf8_lossy(text);
    text = decoded;
  }
  out = json::parse(text, nullptr, false);
  return out.is_discarded() ? Parsed::NotJson : Parsed::Ok;
}

}  // namespace orvix::mcp
