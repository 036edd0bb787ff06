#pragma once
// JSON text as the MCP side reads it: a server's messages, the configuration
// file, stored secrets and pasted imports.
#include <cstddef>
#include <string_view>

#include "mcp/server.h"

namespace orvix::mcp {

struct JsonRead {
  enum class Status { Ok, TooDeep, NotJson };
  Status status = Status::Ok;
  std::size_t byte = 0;  // NotJson: the 1-based index of the byte the reader failed on
  bool ok() const { return status == Status::Ok; }
};

// Reads one JSON text into `out`. Objects keep their keys in the order of the
// text; a key given twice keeps its first place and its last value. Each key
// is placed in constant time however many an object holds (ordered_json's
// own reader searches the object for every key). Nesting deeper than
// `max_depth` is refused as it is met; nothing recurses while reading.
JsonRead read_json(std::string_view text, std::size_t max_depth, json& out);

// One message a server sent. Bytes that are no UTF-8 read as U+FFFD (each
// maximal invalid subpart, as the relay decodes), so one bad byte costs a
// character, not the message.
JsonRead parse_message(std::string_view text, std::size_t max_depth, json& out);

}  // namespace orvix::mcp
