#pragma once
// IP addresses as the page download sees them, and the table of ranges it
// never contacts: this machine, local networks, and special-purpose space.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::web {

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  bool operator==(const Address&) const = default;
};

// A literal in its usual text form ("10.0.0.1", "::1"; no brackets, no zone).
std::optional<Address> parse_address(std::string_view text);
std::string to_string(const Address& a);

// True for an address that must not be contacted. Mapped, NAT64 and 6to4
// forms are judged by the IPv4 address inside them; the IPv4-compatible,
// SIIT and Teredo ranges are refused whole.
bool is_private_address(const Address& a);

}  // namespace orvix::web
