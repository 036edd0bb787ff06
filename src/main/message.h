#pragma once
// Reads the JSON text of a call's arguments, within bounds: nesting depth,
// number of values, and the byte array of a file write, whose tens of
// millions of numbers are read straight into bytes instead of a JSON tree
// (and not kept past the largest file that can be written).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace orvix {

inline constexpr std::size_t kMaxArgumentDepth = 512;
inline constexpr std::size_t kMaxArgumentValues = 1u << 20;
inline constexpr std::size_t kKeptBytes = 50'000'000 + 1;  // files::kMaxWriteBytes + 1

inline constexpr const char* kTooDeep = "Dữ liệu gửi tới ứng dụng lồng nhau quá sâu.";
inline constexpr const char* kTooManyValues = "Dữ liệu gửi tới ứng dụng có quá nhiều phần tử.";

// The arguments, or an error text. The top-level "bytes" array of integers
// 0..255 becomes a binary value of at most `kept_bytes` bytes (by default one
// more than a file write takes, so an oversized array still reads as too
// large); any other element in it leaves an array holding just that element,
// as binding reports the first element that is not a byte. Lone UTF-16
// surrogates read as U+FFFD.
Result<nlohmann::ordered_json> read_arguments(std::string json_text, std::size_t kept_bytes = kKeptBytes);

}  // namespace orvix
