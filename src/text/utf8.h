#pragma once
// UTF-8 validation, lossy decoding and code points, shared by the relay, the
// streaming relay, the URL parser and file names.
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

// The code point at `i`, advancing `i` past it; a maximal invalid subpart
// reads as one U+FFFD, as in decode_utf8_lossy. `i` must be inside `s`.
char32_t next_code_point(std::string_view s, std::size_t& i);

std::size_t utf8_length(char32_t c);
void append_utf8(char32_t c, std::string& out);

// Removes and returns the decodable front of a streamed body, each invalid
// sequence as U+FFFD. Unless `final`, the start of a character cut off at
// the end (at most 3 bytes) waits for the next call; with `final` everything
// is taken.
std::string split_complete_utf8(std::string& buffer, bool final);

}  // namespace orvix::text
