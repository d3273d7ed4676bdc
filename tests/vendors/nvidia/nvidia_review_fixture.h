/*
 * The pieces fit together through shared constants: the offer names the GPU by `kGpuId`, and the
 * inventory holds a device with that ID, so a review built from both finds its target.
 * `ScriptedReviewSources` hands the code under test two callbacks that read its public fields at
 * call time. A test can therefore change an answer between calls and then read the counters to see
 * which step was reached.
 */
#pragma once

// An NVIDIA offer for one present GeForce GPU, the licence page that goes with
// it and the review services that answer from them, for the review and
// download tests.

#include <string>

#include "base/clock.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "vendors/nvidia/nvidia_review.h"

namespace quillet::vendors::nvidia::test_fixture {

inline constexpr std::string_view kGpuId = "PCI\\VEN_10DE&DEV_2786&SUBSYS_00000000&REV_A1\\4&1&0&0008";
inline constexpr std::string_view kVersion = "560.94";
// Holds the version number as literal text, twice. Changing `kVersion` means changing this path as
// well, or the offer's version and package URL disagree.
inline constexpr std::string_view kPackagePath =
    "/Windows/560.94/560.94-desktop-win10-win11-64bit-international-dch-whql.exe";

// The GPU is deliberately the last device. Tests reach it as `devices[1]` and unplug it with
// `pop_back`, so a device added after it would break them.
inline model::Inventory inventory() {
  model::Inventory inventory;
  inventory.machine.manufacturer = "Contoso";
  inventory.machine.model = "Desk 1";
  inventory.machine.os = "Windows 11 Pro";
  model::Device other;
  other.id = "PCI\\VEN_8086&DEV_1234\\0";
  other.name = "Intel Device";
  model::Device gpu;
  gpu.id = std::string(kGpuId);
  gpu.name = "NVIDIA GeForce RTX 4070";
  gpu.manufacturer = "NVIDIA";
  gpu.hardware_ids = {"PCI\\VEN_10DE&DEV_2786&SUBSYS_00000000&REV_A1"};
  inventory.devices = {other, gpu};
  return inventory;
}

// Download is allowed and installation is not, and the status is "newer". The acceptance test
// relies on this combination, since changing either flag there leads to a refusal.
inline model::VendorUpdateOffer offer() {
  return model::VendorUpdateOffer{.id = "vendor:nvidia:" + std::string(64, 'a'),
                                  .vendor = "NVIDIA",
                                  .device_ids = {std::string(kGpuId)},
                                  .device_names = {"NVIDIA GeForce RTX 4070"},
                                  .title = "NVIDIA GeForce Game Ready Driver",
                                  .installed_version = "32.0.15.5612",
                                  .installed_display_version = "556.12",
                                  .available_version = std::string(kVersion),
                                  .version_status = "newer",
                                  .channel = "gameReady",
                                  .release_date = "2024-08-20",
                                  .metadata_url = "https://gfwsl.geforce.com/services",
                                  .package_url = "https://us.download.nvidia.com" + std::string(kPackagePath),
                                  .license_url = "https://www.nvidia.com/en-us/drivers/nvidia-license/",
                                  .size_display = "675.1 MB",
                                  .hardware_match = "Exact GeForce RTX 4070 product match",
                                  .os_match = "Windows 11 64-bit",
                                  .can_download = true,
                                  .can_install = false,
                                  .caveats = {},
                                  .checked_at = 1'700'000'000};
}

// A licence page of `words` repeated until the licence is long enough.
inline std::string licence_page(std::string_view words = "The licence grants rights. ") {
  // The opening notice and the numbered closing section frame the text. The size test counts the
  // markup too, so the body passes 5,000 bytes including its tags. The loop also ends for empty
  // `words`, because the tags alone add 7 bytes per round.
  std::string body = "<p>IMPORTANT NOTICE: read carefully.</p>";
  while (body.size() < 5'000) body += "<p>" + std::string(words) + "</p>";
  body += "<p>20. Licensing. This is the whole agreement (v. 2025-01).</p>";
  return "<html><body><div>" + body + "</div></body></html>";
}

// Answers the recheck with `current` and the licence page with `page`, counting both.
struct ScriptedReviewSources {
  model::VendorUpdateOffer current = offer();
  // The default value means success. Assigning an error makes the recheck fail, and assigning `{}`
  // turns it back into success.
  Result<void> recheck_failure{};
  std::string page = licence_page();
  int rechecks = 0;
  int fetches = 0;
  std::string fetched_address{};

  // Both callbacks capture `this`, so the object has to outlive the returned sources and stay
  // where it is. Sources taken earlier still see later changes to the fields.
  NvidiaReviewSources sources() {
    return NvidiaReviewSources{
        .recheck_offer = [this](const model::Inventory&, std::string_view id) -> Result<model::VendorUpdateOffer> {
          // Counted before either refusal, so `rechecks` includes failed attempts. A scripted
          // failure takes precedence over an ID that does not match.
          ++rechecks;
          if (!recheck_failure) return std::unexpected(recheck_failure.error());
          if (id != current.id) return fail("Select a current NVIDIA driver offer.");
          return current;
        },
        .fetch_page = [this](std::string_view address) -> Result<std::string> {
          ++fetches;
          // Keeps the address most recently asked for, so a test can compare it with the licence
          // URL stored in the review.
          fetched_address = std::string(address);
          return page;
        }};
  }
};

}  // namespace quillet::vendors::nvidia::test_fixture
