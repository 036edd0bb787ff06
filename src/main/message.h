#pragma once
// Reads one command message from the page. The byte array of a file write can
// hold tens of millions of numbers: under {"a": {"bytes": [...]}} an array of
// integers 0..255 is read straight into a binary value instead of a JSON tree.
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvix {

// The parsed message, or a discarded value when the text is not JSON.
nlohmann::ordered_json parse_message(std::string_view text);

}  // namespace orvix
