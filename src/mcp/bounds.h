#pragma once
// The nesting bound checked before anything recurses over a value built
// elsewhere (copying and writing JSON recurse; a few ten thousand levels
// overflow a thread's stack). Text is bounded as it is read (mcp/message.h).
#include <cstddef>

#include "mcp/server.h"

namespace orvix::mcp {

// Whether the value nests arrays and objects deeper than `limit`; no recursion.
bool value_nests_deeper(const json& value, std::size_t limit);

}  // namespace orvix::mcp
