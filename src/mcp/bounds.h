#pragma once
// Nesting bounds checked before anything recurses over a value (copying and
// writing JSON recurse; a few ten thousand levels overflow a thread's stack).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvix::mcp {

// Whether the JSON text nests arrays and objects deeper than `limit`; a
// linear scan that needs no valid JSON.
bool text_nests_deeper(std::string_view text, std::size_t limit);

// The same for a value already built, without recursion.
bool value_nests_deeper(const nlohmann::json& value, std::size_t limit);
bool value_nests_deeper(const nlohmann::ordered_json& value, std::size_t limit);

}  // namespace orvix::mcp
