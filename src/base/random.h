#pragma once
// The kernel's strong random source. Without it nothing that needs a secret
// (channel token, data key, file ids) can be made safely, so a failure aborts.
#include <cstddef>
#include <span>
#include <string>

namespace orvix {

void fill_random(std::span<unsigned char> out);

// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits.
std::string random_hex(std::size_t bytes);

}  // namespace orvix
