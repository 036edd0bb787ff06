#pragma once
// JSON string text as the page's JSON.stringify writes it. A page string may
// hold half of a surrogate pair (a text cut inside an emoji), which
// stringify writes as a lone \uD8xx escape that no strict reader takes: here
// it reads as U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::text {

// Rewrites each \u escape of a lone surrogate as \uFFFD, in place: the text
// keeps its length.
void replace_lone_surrogates(std::string& json_text);

// The first `limit` characters of the JSON string literal `literal` (quotes
// included), decoded; `complete` tells whether that was all of it. Nothing
// when the literal is not JSON.
std::optional<std::string> decode_json_string(std::string_view literal, std::size_t limit, bool& complete);

}  // namespace orvix::text
