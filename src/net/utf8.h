#pragma once
// UTF-8 decoding for relayed bodies: invalid sequences become U+FFFD, and a
// streamed body is cut only at character boundaries.
#include <string>
#include <string_view>

namespace orvix::net {

// Valid UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes and returns the decodable front of `buffer`. Unless `final`, only
// the longest valid prefix is taken, so the start of a character cut off at
// the end of a chunk (and, after an invalid byte, everything from that byte
// on) waits for the next call. With `final` everything is taken.
std::string split_complete_utf8(std::string& buffer, bool final);

}  // namespace orvix::net
