#pragma once
// UTF-8 validation shared by the relay, the URL parser and file names.
#include <cstddef>
#include <string_view>

namespace orvix::text {

// Length of the valid character at `i`, or 0 when none starts there;
// `partial` receives how many of its bytes form a valid (but maybe
// unfinished) start.
std::size_t valid_char_at(std::string_view s, std::size_t i, std::size_t& partial);

// Length of the longest valid prefix.
std::size_t valid_prefix(std::string_view s);

inline bool valid_utf8(std::string_view s) { return valid_prefix(s) == s.size(); }

}  // namespace orvix::text
