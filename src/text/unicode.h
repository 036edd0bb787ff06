#pragma once
// Character-level helpers over valid UTF-8: "characters" are Unicode scalar
// values, white space is Unicode's White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::text {

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// The first `n` characters (all of them when there are fewer).
std::string_view first_chars(std::string_view s, std::size_t n);

// The longest start of whole user-perceived characters (grapheme clusters:
// a flag, an emoji sequence, a letter with its marks) that holds at most
// `n` characters.
std::string_view first_whole_chars(std::string_view s, std::size_t n);

// The text with its ASCII letters lower-cased; nothing else changes.
std::string ascii_lower(std::string_view s);

// Canonical decomposition (NFD). Invalid UTF-8 comes back with U+FFFD.
std::string nfd(std::string_view s);

}  // namespace orvix::text
