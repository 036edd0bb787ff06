#pragma once
// One message a server sent, read the same way over every transport.
#include <cstddef>
#include <string_view>

#include "mcp/server.h"

namespace orvix::mcp {

enum class Parsed { Ok, TooDeep, NotJson };

// Bytes that are no UTF-8 read as U+FFFD (each maximal invalid subpart, as
// the relay decodes), so one bad byte costs a character, not the message.
// Nesting deeper than `max_depth` is refused before anything recurses.
Parsed parse_message(std::string_view text, std::size_t max_depth, json& out);

}  // namespace orvix::mcp
