#pragma once
// UTF-8 validation and lossy decoding shared by the relay, the URL parser and
// file names.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::text {

// Length of the valid character at `i`, or 0 when none starts there;
// `partial` receives how many of its bytes form a valid (but maybe
// unfinished) start.
std::size_t valid_char_at(std::string_view s, std::size_t i, std::size_t& partial);

// Length of the longest valid prefix.
std::size_t valid_prefix(std::string_view s);

inline bool valid_utf8(std::string_view s) { return valid_prefix(s) == s.size(); }

// Valid UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace orvix::text
