#pragma once
// Decoding of web content by the WHATWG Encoding Standard: its label table,
// its byte order mark rule and its single-byte tables, with ICU's converters
// for the multi-byte encodings.
#include <optional>
#include <string>
#include <string_view>

namespace orvix::text {

// The name of the encoding a label stands for ("Latin1 " -> "windows-1252"),
// ignoring ASCII case and surrounding white space; nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes as UTF-8: a byte order mark (UTF-8, UTF-16LE, UTF-16BE) decides
// and is removed; otherwise the encoding the label names, else UTF-8.
// Malformed input becomes U+FFFD.
std::string decode_with_label(std::string_view bytes, std::string_view label);
// The same, taking the bytes: valid UTF-8 without a byte order mark (most of
// the web) is handed back without a copy.
std::string decode_with_label(std::string&& bytes, std::string_view label);

}  // namespace orvix::text
