#pragma once
// A streamed body is cut only at character boundaries.
#include <string>

namespace orvix::net {

// Removes and returns the decodable front of `buffer`. Unless `final`, only
// the longest valid prefix is taken, so the start of a character cut off at
// the end of a chunk (and, after an invalid byte, everything from that byte
// on) waits for the next call. With `final` everything is taken.
std::string split_complete_utf8(std::string& buffer, bool final);

}  // namespace orvix::net
