/*
 * fill_random calls getrandom until the span is full, retrying on EINTR and aborting otherwise.
 * random_hex prints those bytes as hex.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvix {

void fill_random(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // Blocks only until the kernel's pool is seeded at boot.
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return would loop forever, so it aborts like an error.
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  fill_random(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High nibble first: byte 0xa7 gives "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace orvix
