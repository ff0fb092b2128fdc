// The addresses of host and shared mode reach the kernel, dnsmasq's command line and nft's
// rules; only well-formed ones get through, rewritten in canonical form.
#include "platform/subnet.h"

#include <gtest/gtest.h>

#include "platform/link_config.h"

namespace {

// One row of the table: three input texts and the outcome expected of them.
struct subnet_case {
  const char *gateway;
  const char *end;
  const char *mask;
  const char *first;  // nullptr: refused, with error containing the text below
  // The last DHCP address of an accepted row, or a part of the error text of a refused one; it
  // must not be null in either case.
  const char *last_or_error;
};

class Ipv4Subnet : public testing::TestWithParam<subnet_case> {};

TEST_P(Ipv4Subnet, AcceptsOnlyAConsistentSubnet) {
  const subnet_case &c = GetParam();
  ipv4_subnet subnet;
  std::string error;
  bool parsed = ipv4_subnet_parse(c.gateway, c.end, c.mask, &subnet, &error);
  // A refused row is also matched against its error, so that it cannot pass by failing an earlier
  // check than the one it is meant for.
  if (c.first == nullptr) {
    EXPECT_FALSE(parsed);
    EXPECT_NE(error.find(c.last_or_error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(ipv4_text(subnet.first), c.first);
  EXPECT_EQ(ipv4_text(subnet.last), c.last_or_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv4Subnet,
    testing::Values(
        subnet_case{"192.168.105.1", "192.168.105.254", "255.255.255.0", "192.168.105.2", "192.168.105.254"},
        subnet_case{"10.0.0.1", "10.0.3.7", "255.255.252.0", "10.0.0.2", "10.0.3.7"},
        subnet_case{"10.0.0.5", "10.0.0.6", "255.255.255.248", "10.0.0.6", "10.0.0.6"},
        subnet_case{"192.168.105.1", "192.168.105.254", "255.0.255.0", nullptr, "not a mask"},
        subnet_case{"192.168.105.1", "192.168.105.2", "255.255.255.254", nullptr, "not a mask"},
        subnet_case{"192.168.105.0", "192.168.105.254", "255.255.255.0", nullptr, "network or broadcast"},
        subnet_case{"192.168.105.255", "192.168.105.254", "255.255.255.0", nullptr, "network or broadcast"},
        subnet_case{"192.168.105.1", "192.168.106.9", "255.255.255.0", nullptr, "is not an address of 192.168.105.0/24"},
        subnet_case{"192.168.105.9", "192.168.105.3", "255.255.255.0", nullptr, "after the gateway"},
        subnet_case{"192.168.105.1", "192.168.105.255", "255.255.255.0", nullptr, "DHCP end"},
        // Texts that would add to dnsmasq's or nft's words if they got through.
        subnet_case{"192.168.105.1,8.8.8.8", "192.168.105.254", "255.255.255.0", nullptr, "not an IPv4 address"},
        subnet_case{"192.168.105.1", "192.168.105.254 --dhcp-script=/tmp/x", "255.255.255.0", nullptr, "DHCP end"},
        subnet_case{"192.168.105.1", "192.168.105.254", "255.255.255.0; flush ruleset", nullptr, "not a mask"},
        subnet_case{"192.168.105.1", nullptr, "255.255.255.0", nullptr, "DHCP end"}));

// Upper case and padded zeros must come back in the short lower-case form. The address ending in
// ::1 is valid IPv6 and fails only because its last byte is not zero.
TEST(Ipv6Prefix, ReadsA64PrefixAndNothingElse) {
  ipv6_prefix prefix;
  std::string error;
  ASSERT_TRUE(ipv6_prefix_parse("fd00:1:2:3::", &prefix, &error)) << error;
  EXPECT_EQ(ipv6_prefix_text(prefix), "fd00:1:2:3::");
  ASSERT_TRUE(ipv6_prefix_parse("FD00:0001:0002:0003::/64", &prefix, &error)) << error;
  EXPECT_EQ(ipv6_prefix_text(prefix), "fd00:1:2:3::");
  EXPECT_FALSE(ipv6_prefix_parse("fd00:1:2:3::1", &prefix, &error));
  EXPECT_NE(error.find("not a /64 prefix"), std::string::npos) << error;
  // The second text has four groups and no "::", so it is not a whole address; the fourth carries
  // a quote that would end a quoted word in a rule.
  for (const char *bad : {"", "fd00:1:2:3", "fd00::/48", "fd00::\" masquerade", "192.168.1.0"}) {
    EXPECT_FALSE(ipv6_prefix_parse(bad, &prefix, &error)) << bad;
  }
}

// The id's eighth byte, 0xf0, and those after it must not show in the prefix.
TEST(Ipv6Prefix, DerivedFromTheInterfaceIdIsUniqueLocal) {
  const unsigned char id[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ipv6_prefix_text(ipv6_prefix_from_id(id)), "fd12:3456:789a:bcde::");
}

TEST(LinkName, AllowsOnlyWhatCanStandInAPathOrARule) {
  for (const char *good : {"eth0", "vmnet12", "br-lan", "enp0s3.100", "a_b"}) EXPECT_TRUE(link_name_valid(good)) << good;
  // The name "sixteen-letters0" has 16 characters, one more than the 15 that fit IFNAMSIZ with the
  // terminating zero.
  for (const char *bad : {"", "eth0\"", "a b", "../x", "sixteen-letters0", "x;y"}) EXPECT_FALSE(link_name_valid(bad)) << bad;
}

}  // namespace
