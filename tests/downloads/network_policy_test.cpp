#include "downloads/network_policy.h"

#include <gtest/gtest.h>

#include "downloads/package_hosts.h"

namespace quillet::download {
namespace {

platform::IpAddress policy_ip(const char* text) {
  auto parsed = platform::parse_ip_address(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

TEST(PublicAddressTest, RefusesEveryAddressThatDoesNotLeadToThePublicInternet) {
  for (const char* refused : {
           "0.0.0.0",
           "0.255.255.255",
           "10.0.0.1",
           "10.255.255.255",
           "100.64.0.0",
           "100.127.255.255",
           "127.0.0.1",
           "127.255.255.254",
           "169.254.1.1",
           "172.16.0.1",
           "172.31.255.255",
           "192.0.2.7",
           "198.51.100.7",
           "203.0.113.7",
           "192.168.1.1",
           "224.0.0.1",
           "239.255.255.255",
           "240.0.0.1",
           "255.255.255.255",
           "::",
           "::1",
           "fe80::1",
           "febf:ffff::1",
           "fc00::1",
           "fdff::1",
           "ff02::1",
           "2001:db8::1",
           "2001:db8:ffff::1",
           // IPv6 forms that carry a private IPv4 address end at that address.
           "::ffff:10.0.0.1",
           "::ffff:127.0.0.1",
           "64:ff9b::10.0.0.1",
           "64:ff9b::127.0.0.1",
           "64:ff9b::192.168.0.1",
           "2002:0a00:0001::1",
           "2002:7f00:0001::",
           "2002:c0a8:0101:1::1",
           "::10.0.0.1",
           "::127.0.0.1",
           "::169.254.169.254",
       }) {
    EXPECT_FALSE(is_public_address(policy_ip(refused))) << refused;
  }
}

TEST(PublicAddressTest, AcceptsPublicAddressesAndTheBlocksTheRuleLeavesOpen) {
  for (const char* accepted : {
           "8.8.8.8",
           "1.1.1.1",
           "100.63.255.255",
           "100.128.0.0",
           "172.15.255.255",
           "172.32.0.0",
           "192.0.0.9",
           "198.18.0.1",
           "223.255.255.255",
           "2600::1",
           "2001:4860::8888",
           "fec0::1",
           "2001:db9::1",
           "::ffff:8.8.8.8",
           "64:ff9b::8.8.8.8",
           "2002:0808:0808::1",
           "::8.8.8.8",
           "64:ff9b:1::10.0.0.1",
       }) {
    EXPECT_TRUE(is_public_address(policy_ip(accepted))) << accepted;
  }
}

TEST(ProductionPolicyTest, IsFixedToPublicAddressesOnPort443WithTheSystemsAuthorities) {
  const NetworkPolicy& policy = production_network_policy();

  EXPECT_FALSE(policy.may_contact(platform::IpAddress::v4(127, 0, 0, 1)));
  EXPECT_FALSE(policy.may_contact(policy_ip("::1")));
  EXPECT_TRUE(policy.may_contact(policy_ip("8.8.8.8")));
  EXPECT_EQ(policy.connect_port(), 443);
  EXPECT_TRUE(policy.ca_file().empty());
  EXPECT_EQ(policy.connect_timeout(), std::chrono::seconds(15));
  EXPECT_EQ(policy.request_timeout(), std::chrono::seconds(900));
}

struct HostCase {
  const char* url;
  const char* manufacturer;
  const char* text;  // null: approved
};

TEST(ApprovedPackageHostTest, OnlyTheManufacturersOwnHttpsHostsOnPort443) {
  const std::string too_long = "https://dl.dell.com/" + std::string(4'100, 'a');
  const HostCase cases[] = {
      {"https://dl.dell.com/drivers/pack.cab", "Dell", nullptr},
      {"https://DL.Dell.COM:443/drivers/pack.cab?x=1", "Dell", nullptr},
      {"HTTPS://download.nvidia.com/a.exe", "NVIDIA", nullptr},
      {"https://ftp.ext.hp.com/pub/a.exe", "HP", nullptr},
      {"https://dl.dell.com/a.cab", "dell", "This manufacturer is not approved for direct downloads."},
      {"https://dl.dell.com/a.cab", "Acme", "This manufacturer is not approved for direct downloads."},
      {"not a url", "Dell", "Invalid package URL"},
      {"http://dl.dell.com/a.cab", "Dell", "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://dl.dell.com:8443/a.cab", "Dell",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://user:secret@dl.dell.com/a.cab", "Dell",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://dl.dell.com/a.cab#part", "Dell",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://downloads.dell.com/a.cab", "Dell",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://dl.dell.com.example.org/a.cab", "Dell",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {"https://drivers.amd.com/a.exe", "Intel",
       "The download address is outside this manufacturer's approved HTTPS hosts."},
      {too_long.c_str(), "Dell", "The download address is outside this manufacturer's approved HTTPS hosts."},
  };
  for (const HostCase& c : cases) {
    const auto approved = approved_package_host(c.url, c.manufacturer);
    if (c.text == nullptr) {
      EXPECT_TRUE(approved) << c.url << ": " << approved.error().text;
    } else {
      ASSERT_FALSE(approved) << c.url;
      EXPECT_EQ(approved.error().text, c.text) << c.url;
    }
  }
  EXPECT_EQ(approved_package_host("https://DL.Dell.COM/a.cab", "Dell")->host, "dl.dell.com");
}

}  // namespace
}  // namespace quillet::download
