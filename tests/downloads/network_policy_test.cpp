#include "downloads/network_policy.h"

#include <gtest/gtest.h>

#include "app/source_registrations.h"
#include "downloads/endpoint_resolution.h"
#include "downloads/package_hosts.h"

namespace quillet::downloads {
namespace {

platform::IpAddress policy_ip(const char* text) {
  auto parsed = platform::parse_ip_address(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

// The one rule reaches every outbound request through these three doors: the
// rule itself, the product's policy (the vendor and manufacturer downloads)
// and the endpoint check (the catalog site and its package downloads).
void expect_everywhere(const char* text, bool allowed) {
  const platform::IpAddress address = policy_ip(text);
  EXPECT_EQ(is_public_address(address), allowed) << text;
  EXPECT_EQ(production_network_policy().may_contact(address), allowed) << text;
  EXPECT_EQ(check_catalog_endpoint_addresses({Endpoint{address, 443}}).has_value(), allowed) << text;
}

TEST(PublicAddressTest, RefusesEveryAddressThatIsNotGloballyReachable) {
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
           "192.0.0.1",    // IETF protocol assignments
           "192.0.0.9",    // its anycast service too
           "192.0.0.170",  // NAT64 discovery
           "192.0.2.7",
           "192.88.99.1",  // 6to4 relay anycast
           "198.18.0.1",   // benchmarking
           "198.19.255.254",
           "198.51.100.7",
           "203.0.113.7",
           "192.168.1.1",
           "224.0.0.1",
           "239.255.255.255",
           "240.0.0.1",
           "255.255.255.255",
           "::",
           "::1",
           "::8.8.8.8",       // IPv4-compatible
           "::ffff:8.8.8.8",  // IPv4-mapped
           "::ffff:10.0.0.1",
           "::ffff:0:10.0.0.1",  // SIIT
           "64:ff9b::8.8.8.8",   // NAT64, outside global unicast space
           "64:ff9b::10.0.0.1",
           "64:ff9b:1::10.0.0.1",  // local-use NAT64
           "100::1",               // discard-only
           "2001:0:1::1",          // Teredo
           "2001:2::1",            // benchmarking
           "2001:10::1",           // ORCHID
           "2001:20::1",           // ORCHIDv2
           "2001:1ff:ffff::1",     // the end of the IETF protocol block
           "2001:db8::1",
           "2001:db8:ffff::1",
           "2002:808:808::1",  // 6to4
           "2002:c0a8:0101:1::1",
           "3fff::1",  // documentation
           "4000::1",  // not allocated for unicast
           "5f00::1",
           "fc00::1",
           "fdff::1",
           "fe80::1",
           "febf:ffff::1",
           "fec0::1",  // site-local
           "ff02::1",
       }) {
    expect_everywhere(refused, false);
  }
}

TEST(PublicAddressTest, AcceptsGloballyReachableUnicastAddresses) {
  for (const char* accepted : {
           "8.8.8.8",        "1.1.1.1",    "100.63.255.255",  "100.128.0.0",   "172.15.255.255",
           "172.32.0.0",     "192.0.1.1",  "192.0.3.1",       "192.88.98.255", "192.88.100.1",
           "198.17.255.255", "198.20.0.1", "223.255.255.255", "2001:200::1",   "2001:4860::8888",
           "2001:db9::1",    "2003::1",    "2600::1",         "3ffe::1",
       }) {
    expect_everywhere(accepted, true);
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
    const auto approved = approved_package_host(c.url, app::product_package_sources().find(c.manufacturer));
    if (c.text == nullptr) {
      EXPECT_TRUE(approved) << c.url << ": " << approved.error().text;
    } else {
      ASSERT_FALSE(approved) << c.url;
      EXPECT_EQ(approved.error().text, c.text) << c.url;
    }
  }
  EXPECT_EQ(approved_package_host("https://DL.Dell.COM/a.cab", app::product_package_sources().find("Dell"))->host,
            "dl.dell.com");
}

}  // namespace
}  // namespace quillet::downloads
