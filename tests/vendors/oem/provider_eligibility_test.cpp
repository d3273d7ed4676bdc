/*
 * Runs a table of vendor offers through accepts_offer and compares each verdict with the expected
 * one. Three builders give an accepted baseline for Dell, HP and Lenovo, and the other cases
 * change a baseline or build a close variant of it. No pack is fetched: the decision rests on the
 * offer's fields alone. Cases share no offer, so their order does not matter.
 */
#include "vendors/oem/provider_eligibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vendors/oem/oem_machine.h"

namespace quillet::vendors::oem {
namespace {

// Has the 64 hex characters of a SHA-256 digest, which is enough here because no pack bytes are
// hashed against it.
const std::string kOfferDigest(64, 'a');

model::VendorOffer offer_of(const std::string& vendor, const std::string& url, const std::string& format,
                            const std::string& trust, const std::string& catalog) {
  // The id is derived from the same vendor and url stored below, so a case that edits either
  // afterwards leaves the id stale. The designated initializers must follow the declaration order
  // of VendorOffer.
  return {.id = provider_offer_id(vendor, url),
          .vendor = vendor,
          .title = "Pack",
          .metadata_url = catalog,
          .package_url = url,
          .metadata_sha256 = kOfferDigest,
          .size_bytes = 1'000,
          .format = format,
          .applicability = "Model match",
          .trust = trust};
}

model::VendorOffer dell() {
  return offer_of("Dell", "https://dl.dell.com/FOLDER1/Pack-A00.CAB", "cab", "dell-signed-metadata",
                  "https://downloads.dell.com/catalog/DriverPackCatalog.cab");
}
model::VendorOffer hp() {
  return offer_of("HP", "https://ftp.hp.com/pub/softpaq/sp150001-150500/sp150123.exe", "exe", "hp-signed-metadata",
                  "https://hpia.hpcloud.hp.com/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab");
}
model::VendorOffer lenovo() {
  return offer_of("Lenovo", "https://download.lenovo.com/pccbbs/mobiles/tp_w11.exe", "exe", "https-metadata-only",
                  "https://download.lenovo.com/cdrt/td/catalogv2.xml");
}

struct Case {
  const char* name;
  // Called once per case in the loop, so a lambda edits its own fresh copy and no change leaks
  // into another row.
  std::function<model::VendorOffer()> offer;
  bool accepted;
};

TEST(ProviderEligibilityTest, OnlyAnOfferTheDownloadWouldTake) {
  const Case cases[] = {
      {"Dell", dell, true},
      {"HP", hp, true},
      {"Lenovo", lenovo, true},
      {"Lenovo without size or digest",
       [] {
         auto o = lenovo();
         o.size_bytes.reset();
         // Both values may be absent together for Lenovo, while the two HP cases below show that
         // HP needs each of them.
         o.metadata_sha256.reset();
         return o;
       },
       true},
      {"HP without size",
       [] {
         auto o = hp();
         o.size_bytes.reset();
         return o;
       },
       false},
      {"HP without digest",
       [] {
         auto o = hp();
         o.metadata_sha256.reset();
         return o;
       },
       false},
      {"another vendor word",
       [] {
         auto o = dell();
         o.vendor = "dell";
         return o;
       },
       false},
      {"an identity of another address",
       [] {
         auto o = dell();
         o.id = provider_offer_id("Dell", "https://dl.dell.com/other.cab");
         return o;
       },
       false},
      {"the identity of the address as written, not as parsed",
       [] {
         // The id is computed from the same upper-case text as package_url, so the two agree as
         // written and the offer is still refused.
         auto o = offer_of("Dell", "HTTPS://DL.DELL.COM/a.cab", "cab", "dell-signed-metadata",
                           "https://downloads.dell.com/catalog/DriverPackCatalog.cab");
         return o;
       },
       false},
      {"another catalog",
       [] {
         auto o = dell();
         // Only the host differs from the accepted catalog address; the path is the same.
         o.metadata_url = "https://dl.dell.com/catalog/DriverPackCatalog.cab";
         return o;
       },
       false},
      {"a format that is not the ending",
       [] {
         auto o = dell();
         o.format = "exe";
         return o;
       },
       false},
      {"a cab from Lenovo",
       [] {
         // Format and file ending agree here, unlike the case above, so a matching pair is not
         // enough for acceptance.
         auto o = offer_of("Lenovo", "https://download.lenovo.com/pccbbs/mobiles/tp_w11.cab", "cab",
                           "https-metadata-only", "https://download.lenovo.com/cdrt/td/catalogv2.xml");
         return o;
       },
       false},
      {"another trust",
       [] {
         auto o = lenovo();
         // This value passes in the Dell baseline, so trust is judged together with the vendor.
         o.trust = "dell-signed-metadata";
         return o;
       },
       false},
      {"a size of nothing",
       [] {
         auto o = dell();
         // A present zero is not the same as an absent size, which the Lenovo case above may have.
         o.size_bytes = 0;
         return o;
       },
       false},
      {"a size above 3 GiB",
       [] {
         auto o = dell();
         o.size_bytes = kMaxProviderPackBytes + 1;
         return o;
       },
       false},
      {"a size of exactly 3 GiB",
       [] {
         auto o = dell();
         // The limit is inclusive: this value passes and one byte more, in the case above, fails.
         o.size_bytes = kMaxProviderPackBytes;
         return o;
       },
       true},
      {"a short digest",
       [] {
         auto o = dell();
         o.metadata_sha256 = std::string(63, 'a');
         return o;
       },
       false},
      {"a pack outside its location",
       [] {
         // The host is the accepted one; only the folder changes, from pccbbs/mobiles to other.
         auto o = offer_of("Lenovo", "https://download.lenovo.com/other/tp_w11.exe", "exe", "https-metadata-only",
                           "https://download.lenovo.com/cdrt/td/catalogv2.xml");
         return o;
       },
       false},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing case by its name.
  for (const Case& c : cases) EXPECT_EQ(accepts_offer(c.offer()), c.accepted) << c.name;
}

}  // namespace
}  // namespace quillet::vendors::oem
