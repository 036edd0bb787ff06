#include "web/address.h"

#include <arpa/inet.h>

namespace orvix::web {
namespace {

bool private_v4(std::uint8_t a, std::uint8_t b) {
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 0) || (a == 192 && b == 168) ||
         (a == 198 && (b == 18 || b == 19)) || a >= 224;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  const std::string s(text);
  Address out;
  if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

std::string to_string(const Address& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
  return buf;
}

bool is_private_address(const Address& a) {
  const auto& b = a.bytes;
  if (!a.v6) return private_v4(b[0], b[1]);
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  auto zero = [&](int upto) {
    for (int i = 0; i <= upto; ++i)
      if (g[i] != 0) return false;
    return true;
  };
  // In order; the first rule that matches decides.
  if (zero(6) && g[7] <= 1) return true;                            // :: and ::1
  // The IPv4-compatible, SIIT and Teredo forms carry an IPv4 address that
  // some stack may still reach, and no web page needs them: refused whole.
  if (zero(5)) return true;                                         // ::a.b.c.d, ::/96
  if (zero(4) && g[5] == 0xffff) return private_v4(b[12], b[13]);   // ::ffff:a.b.c.d
  if (zero(3) && g[4] == 0xffff && g[5] == 0) return true;          // SIIT, ::ffff:0:0/96
  if (g[0] == 0x2001 && g[1] == 0) return true;                     // Teredo, 2001::/32
  if (g[0] == 0x0064 && g[1] == 0xff9b) return private_v4(b[12], b[13]);  // NAT64, 64:ff9b::/32
  if (g[0] == 0x2002) return private_v4(b[2], b[3]);                // 6to4
  if ((g[0] & 0xfe00) == 0xfc00) return true;                       // unique local
  if ((g[0] & 0xff80) == 0xfe80) return true;                       // link-local and old site-local
  return g[0] >= 0xff00;                                            // multicast
}

}  // namespace orvix::web
