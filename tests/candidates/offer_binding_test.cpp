/*
 * Pins the digest that ties an offer to the machine, device, hardware id and licence text shown
 * with it. Reviewed holds one complete set of these inputs, and its digest() passes them to
 * encode_offer_binding_identity. One test rebuilds the hashed text by hand; the other alters
 * single fields and compares digests.
 */
#include "candidates/offer_binding.h"

#include <gtest/gtest.h>

#include "base/digest.h"

namespace quillet::candidates {
namespace {

struct Reviewed {
  model::Machine machine{"Micro-Star", "MS-7E12", std::nullopt, std::nullopt, "Windows 11 Pro", 22631, "x64"};
  model::Device device{};
  model::VendorUpdateOffer offer{};
  std::string licence = "AMD licence";

  Reviewed() {
    device.id = "PCI\\VEN_1002&DEV_744C\\4&1";
    device.name = "Radeon RX 7900";
    device.device_class = "Display";
    device.hardware_ids = {"PCI\\VEN_1002&DEV_744C"};
    device.driver_version = "31.0.24033.1003";
    offer.id = "vendor:amd-graphics:" + std::string(64, 'a');
    offer.size_display = "600 MB";
    offer.checked_at = 1'700'000'000;
  }
  std::string digest() const { return encode_offer_binding_identity(machine, device, "DEV_744C", offer, licence); }
};

TEST(OfferBinding, IsTheDigestOfTheCompactArray) {
  const Reviewed reviewed;
  auto offer = reviewed.offer;
  // The time of the check is hashed as 0, so checking the same offer again later does not change
  // its binding.
  offer.checked_at = 0;
  // The order of the five elements and the absence of spaces are part of the digest; changing
  // either gives a different value for the same offer.
  const std::string expected = base::sha256_hex("[" + model::write_machine(reviewed.machine) + "," +
                                                model::write_device(reviewed.device) + ",\"DEV_744C\"," +
                                                model::write_vendor_update_offer(offer) + ",\"AMD licence\"]");
  EXPECT_EQ(reviewed.digest(), expected);
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(OfferBinding, EverySeenThingChangesIt) {
  const std::string original = Reviewed().digest();
  std::vector<void (*)(Reviewed&)> changes{
      [](Reviewed& r) { r.licence += "."; },
      [](Reviewed& r) { r.offer.size_display = "601 MB"; },
      [](Reviewed& r) { r.device.driver_version = "31.0.24033.1004"; },
      [](Reviewed& r) { r.machine.build = 22621; },
  };
  for (const auto change : changes) {
    // A fresh fixture for each change keeps an earlier change from hiding one that has no effect.
    Reviewed changed;
    change(changed);
    EXPECT_NE(changed.digest(), original);
  }
  Reviewed rechecked;
  rechecked.offer.checked_at += 60;
  rechecked.device.compatible_ids.clear();
  EXPECT_EQ(rechecked.digest(), original);
}

}  // namespace
}  // namespace quillet::candidates
