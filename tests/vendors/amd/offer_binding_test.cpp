/*
 * Tests the digest that ties a review to what was reviewed: the machine, the device, the matched
 * hardware text, the offer and the licence. One sample is checked against a written-out JSON text
 * with a known SHA-256, then copies of it are altered to see which changes move the digest. The
 * time of the check must not move it, while a change in content must.
 */
#include "vendors/amd/offer_binding.h"

#include <gtest/gtest.h>

#include "base/digest.h"

namespace quillet::vendors::amd {
namespace {

// Holds one complete sample. Fields left at their defaults matter too, since they are written out
// as empty strings, nulls, false or zero.
struct Reviewed {
  model::Machine machine{"Micro-Star",     "MS-7E12", "PRO Z790-A", "Micro-Star International Co., Ltd.",
                         "Windows 11 Pro", 22631,     "x64"};
  model::Device device{};
  model::VendorUpdateOffer offer{};
  // The quotation marks make the writer escape them, as the end of the expected text shows.
  std::string licence = "AMD \"EULA\"";

  Reviewed() {
    device.id = "PCI\\VEN_1002&DEV_744C\\4&1";
    device.name = "Radeon RX 7900";
    device.device_class = "Display";
    device.hardware_ids = {"PCI\\VEN_1002&DEV_744C"};
    device.driver_version = "31.0.24033.1003";
    offer.id = "vendor:amd-graphics:" + std::string(64, 'a');
    offer.size_display = "600 MB";
    // Deliberately not zero, so the expected text with its zero proves that the encoder replaces
    // the time.
    offer.checked_at = 1'700'000'000;
  }
  std::string digest() const { return encode_offer_binding_identity(machine, device, "DEV_744C", offer, licence); }
};

// The records in their key order, the offer checked at 0, compact; the digest
// was taken with sha256sum over this text.
TEST(OfferBinding, IsTheDigestOfTheCompactArray) {
  Reviewed reviewed;
  // This is a raw string, so its double backslashes are JSON escapes: each stands for the single
  // backslash in the device's ID.
  const std::string hashed =
      R"([{"manufacturer":"Micro-Star","model":"MS-7E12","baseboardProduct":"PRO Z790-A",)"
      R"("baseboardManufacturer":"Micro-Star International Co., Ltd.","os":"Windows 11 Pro","build":22631,)"
      R"("architecture":"x64"},{"id":"PCI\\VEN_1002&DEV_744C\\4&1","name":"Radeon RX 7900","class":"Display",)"
      R"("manufacturer":"","hardwareIds":["PCI\\VEN_1002&DEV_744C"],"driverVersion":"31.0.24033.1003",)"
      R"("driverDate":null,"provider":null,"inf":null,"signed":null,"present":true,"problemCode":0},"DEV_744C",)"
      R"({"id":"vendor:amd-graphics:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","vendor":"",)"
      R"("deviceIds":[],"deviceNames":[],"title":"","installedVersion":null,"installedDisplayVersion":null,)"
      R"("availableVersion":"","versionStatus":"","channel":"","releaseDate":"","metadataUrl":"","packageUrl":"",)"
      R"("licenseUrl":"","sizeDisplay":"600 MB","hardwareMatch":"","osMatch":"","canDownload":false,)"
      R"("canInstall":false,"caveats":[],"checkedAt":0},"AMD \"EULA\""])";
  // Checks the written text against the digest first. If this fails the literal is wrong; if only
  // the next line fails, the encoder is.
  EXPECT_EQ(base::sha256_hex(hashed), "0707e05b9afd00f22259b1638a73477576b2c3181407583ccc61adcd2f01c20f");
  EXPECT_EQ(reviewed.digest(), "0707e05b9afd00f22259b1638a73477576b2c3181407583ccc61adcd2f01c20f");
  // Compatible IDs are written only when there are some.
  reviewed.device.compatible_ids = {"PCI\\VEN_1002&CC_0300"};
  // The key is absent while the list is empty, so filling the list adds text and must change the
  // digest.
  EXPECT_NE(reviewed.digest(), "0707e05b9afd00f22259b1638a73477576b2c3181407583ccc61adcd2f01c20f");
}

// Takes one change each from the licence, offer, device and machine, always on a new sample so
// that changes do not add up.
TEST(OfferBinding, EverySeenThingChangesIt) {
  const std::string original = Reviewed().digest();
  std::vector<void (*)(Reviewed&)> changes{
      [](Reviewed& r) { r.licence += "."; },
      [](Reviewed& r) { r.offer.size_display = "601 MB"; },
      [](Reviewed& r) { r.device.driver_version = "31.0.24033.1004"; },
      [](Reviewed& r) { r.machine.build = 22621; },
  };
  for (const auto change : changes) {
    Reviewed changed;
    change(changed);
    EXPECT_NE(changed.digest(), original);
  }
  // The opposite case: a check 60 seconds later and an empty list of compatible IDs leave the
  // digest as it was.
  Reviewed rechecked;
  rechecked.offer.checked_at += 60;
  rechecked.device.compatible_ids.clear();
  EXPECT_EQ(rechecked.digest(), original);
}

}  // namespace
}  // namespace quillet::vendors::amd
