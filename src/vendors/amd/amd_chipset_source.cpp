/*
 * Compares the installed drivers of recognised chipset devices with the component versions in
 * AMD's release notes and makes one offer for each component that has an older device. The scope
 * and device ids are tested first, then the support page names the bundle and the address of its
 * notes, and the notes give the versions to compare. The first failure ends the check with a
 * single status and no bundle, so the presence of a bundle marks a completed check. The scan
 * source runs the same comparison and only reshapes the result.
 */
#include "vendors/amd/amd_chipset_source.h"

#include <set>
#include <utility>

#include "base/ascii.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_package_addresses.h"
#include "vendors/amd/amd_pages.h"

namespace quillet::vendors::amd {
namespace {

namespace vendor_hosts = ::quillet::vendors::amd::hosts;

constexpr std::string_view kAmdProvider = "AMD";

using AmdVersion = std::array<std::uint16_t, 4>;

std::string chipset_note(std::string_view bundle_version) {
  return "Newer component version published by AMD for this identified chipset component. Included in AMD Chipset "
         "Software " +
         std::string(bundle_version) +
         " (one shared bundle). The published component version is compared with the installed driver version. "
         "Package INF applicability must be verified before installation.";
}

// Leaves offers, compared devices and bundle empty, so a failure cannot be taken for a check that
// found nothing newer.
AmdChipsetCheck failed_check(std::string_view status, std::string_view text, std::uint64_t now) {
  AmdChipsetCheck check;
  check.statuses.push_back(model::SourceStatus{.id = std::string(kAmdChipsetSourceId),
                                               .name = std::string(kAmdChipsetSourceName),
                                               .status = std::string(status),
                                               .message = std::string(text),
                                               .checked_at = now});
  return check;
}

std::string status_message(std::size_t compared, std::size_t offers, std::string_view bundle_version) {
  return std::to_string(compared) + " identified AMD chipset components compared with current AMD release notes; " +
         std::to_string(offers) + " newer components in one chipset bundle (" + std::string(bundle_version) +
         "). Other AMD components and graphics are outside this source's coverage.";
}

}  // namespace

AmdChipsetCheck compare_amd_chipset_components(const model::Inventory& inventory, const AmdChipsetServices& services) {
  // Read once, so the status carries the time the check began, even when the pages take long to
  // arrive.
  const std::uint64_t now = services.clock.now_unix_seconds();
  const std::optional<AmdChipsetScope> scope = check_amd_chipset_scope(inventory);
  // An unsupported machine is turned away before any page is requested.
  if (!scope) return failed_check(model::source_status::kUnsupported, kChipsetScopeText, now);
  std::set<std::string> identities;
  for (const model::Device& device : inventory.devices) {
    // Ids are compared without regard to ASCII case, so "ab1" and "AB1" count as the same device
    // and stop the check. Devices that are not present are left out of this test.
    if (device.present && !identities.insert(base::ascii_upper(device.id)).second) {
      return failed_check(model::source_status::kError, kAmbiguousIdentitiesText, now);
    }
  }
  const auto error = [&](const Error& failure) {
    return failed_check(model::source_status::kError, failure.text, now);
  };
  auto support_page = fetch_amd_page(std::string(vendor_hosts::kAmdWebRoot) + std::string(kAmdB650SupportPath),
                                     services.network, services.cancel);
  if (!support_page) return error(support_page.error());
  auto bundle = read_amd_chipset_support_page(*support_page);
  if (!bundle) return error(bundle.error());
  // The address comes from the support page just read, so the two fetches cannot be swapped or run
  // side by side.
  auto notes_page = fetch_amd_page(bundle->release_notes_url, services.network, services.cancel);
  if (!notes_page) return error(notes_page.error());
  auto versions = read_amd_chipset_release_notes(*notes_page, *bundle, *scope);
  if (!versions) return error(versions.error());

  AmdChipsetCheck check;
  for (std::size_t index = 0; index < kAmdChipsetComponents.size(); ++index) {
    const AmdChipsetComponent& component = kAmdChipsetComponents[index];
    // Versions and components are parallel lists joined by index, so their order must agree. The
    // dereference relies on every version from the release notes being one that parse_amd_version
    // accepts.
    const AmdVersion published = *parse_amd_version((*versions)[index]);
    std::vector<std::string> older;
    std::string_view older_id;
    for (const model::Device& device : inventory.devices) {
      const std::optional<std::string_view> matched = match_device_pci_id(device, component);
      if (!matched || !device.driver_version) continue;
      const std::optional<AmdVersion> installed = parse_amd_version(*device.driver_version);
      // A device whose version cannot be read is neither offered an update nor counted as
      // compared.
      if (!installed) continue;
      // Recorded before the comparison, so devices that are already up to date count as examined
      // too.
      check.compared_device_ids.push_back(device.id);
      if (*installed < published) {
        older.push_back(device.id);
        // With several older devices, the last one in inventory order supplies the offer's
        // hardware id, while all of them are listed in its device ids.
        older_id = *matched;
      }
    }
    if (older.empty()) continue;
    // The bundle version is part of the id, so an offer saved from one bundle no longer matches
    // once AMD publishes another. The component itself cannot be downloaded; the review makes a
    // separate offer for the whole bundle.
    check.offers.push_back(
        model::Update{.id = "amdchipset:" + bundle->bundle_version + ":" + std::string(component.key),
                      .title = std::string(component.title),
                      .provider = std::string(kAmdProvider),
                      .version = (*versions)[index],
                      .size_bytes = 0,
                      .device_ids = std::move(older),
                      .hardware_id = std::string(older_id),
                      .driver_class = std::string(component.device_class),
                      .source = std::string(kAmdChipsetSourceId),
                      .can_download = false,
                      .can_install = false,
                      .ignored = false,
                      .package_sha256 = std::nullopt,
                      .note = chipset_note(bundle->bundle_version)});
  }
  // Added even when there are no offers, which tells an up-to-date machine from a failed check.
  check.statuses.push_back(model::SourceStatus{
      .id = std::string(kAmdChipsetSourceId),
      .name = std::string(kAmdChipsetSourceName),
      .status = std::string(model::source_status::kChecked),
      .message = status_message(check.compared_device_ids.size(), check.offers.size(), bundle->bundle_version),
      .checked_at = now});
  // Moved last, because the offers and the status message above still read the bundle version.
  check.bundle = std::move(*bundle);
  return check;
}

sources::SourceAnswer amd_chipset_source_answer(const AmdChipsetCheck& check) {
  sources::SourceAnswer answer;
  answer.offers = check.offers;
  answer.rows = check.statuses;
  answer.examined_device_ids = check.compared_device_ids;
  // True only after a completed check, whether or not it produced offers.
  answer.package_identified = check.bundle.has_value();
  return answer;
}

sources::SourceAnswer AmdChipsetScanSource::check(const model::Inventory& inventory,
                                                  const sources::SourceCheckContext& context) {
  // The services borrow the network policy, clock and cancel flag, which must stay alive until the
  // comparison returns.
  const AmdChipsetServices services{.network = network_, .clock = context.clock, .cancel = &context.cancel.flag()};
  return amd_chipset_source_answer(compare_amd_chipset_components(inventory, services));
}

}  // namespace quillet::vendors::amd
