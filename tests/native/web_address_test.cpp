// The table of addresses the page download never contacts, as a pure function.
#include <gtest/gtest.h>

#include "web/address.h"

namespace {

using orvix::web::is_private_address;
using orvix::web::parse_address;

struct Case {
  const char* address;
  bool is_private;
};

void check(const Case& c) {
  SCOPED_TRACE(c.address);
  auto a = parse_address(c.address);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(is_private_address(*a), c.is_private);
}

TEST(WebAddress, Ipv4Table) {
  const Case cases[] = {
      {"0.0.0.0", true},        {"0.255.255.255", true},  {"1.0.0.0", false},        {"9.255.255.255", false},
      {"10.0.0.0", true},       {"10.255.255.255", true}, {"11.0.0.0", false},       {"100.63.255.255", false},
      {"100.64.0.0", true},     {"100.127.255.255", true}, {"100.128.0.0", false},   {"126.255.255.255", false},
      {"127.0.0.1", true},      {"127.0.0.2", true},      {"127.255.255.255", true}, {"128.0.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true},  {"169.254.169.254", true}, {"169.255.0.0", false},
      {"172.15.255.255", false}, {"172.16.0.0", true},    {"172.31.255.255", true},  {"172.32.0.0", false},
      {"191.255.255.255", false}, {"192.0.0.0", true},    {"192.0.2.10", true},      {"192.0.255.255", true},
      {"192.1.0.0", false},     {"192.167.255.255", false}, {"192.168.0.0", true},   {"192.168.255.255", true},
      {"192.169.0.0", false},   {"198.17.255.255", false}, {"198.18.0.0", true},     {"198.19.255.255", true},
      {"198.20.0.0", false},    {"203.0.113.5", false},   {"8.8.8.8", false},        {"223.255.255.255", false},
      {"224.0.0.0", true},      {"239.255.255.250", true}, {"240.0.0.1", true},      {"255.255.255.255", true},
  };
  for (const auto& c : cases) check(c);
}

TEST(WebAddress, Ipv6Table) {
  const Case cases[] = {
      {"::", true},
      {"::1", true},
      // The old IPv4-compatible form, ::/96, whatever address it holds.
      {"::2", true},
      {"::a00:1", true},
      {"::127.0.0.1", true},
      {"::8.8.8.8", true},
      {"::ffff:ffff", true},
      {"::1:0:0", false},  // g5 not zero: outside ::/96
      // SIIT, ::ffff:0:0/96, whatever address it holds.
      {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:8.8.8.8", true},
      {"::fffe:0:8.8.8.8", false},
      {"::ffff:1:8.8.8.8", false},
      {"::1:ffff:0:8.8.8.8", false},
      // Teredo, 2001::/32.
      {"2001::1", true},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},
      {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:1::1", false},
      {"2000:ffff::1", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:192.0.2.1", true},
      {"::1:ffff:127.0.0.1", false},  // g4 not zero: not the mapped form
      {"64:ff9b::c0a8:101", true},     // 192.168.1.1
      {"64:ff9b::808:808", false},
      {"64:ff9b:1:2:3:4:7f00:1", true},  // g2..g5 not looked at
      {"64:ff9a::7f00:1", false},
      {"2002:c0a8:101::", true},       // 6to4 of 192.168.1.1
      {"2002:7f00:1::", true},
      {"2002:808:808::1", false},
      {"2002:808:808:0:0:0:7f00:1", false},  // only g1, g2 count
      {"fc00::1", true},
      {"fdff:ffff::1", true},
      {"fe00::1", false},
      {"fe7f::1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"feff::1", true},
      {"ff00::1", true},
      {"ff02::1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(WebAddress, ParsingIsStrict) {
  for (const char* bad : {"", "127.1", "2130706433", "0x7f.0.0.1", "[::1]", "::1%lo", "1.2.3.4.5", "localhost",
                          "127.0.0.1 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_address(bad).has_value());
  }
  EXPECT_EQ(orvix::web::to_string(*parse_address("0:0::ffff:7f00:1")), "::ffff:127.0.0.1");
}

}  // namespace
