/*
 * Builds the two records from which the application learns of AMD's chipset source and graphics
 * source: identifiers, key prefixes, coverage, the shared package source, command names and
 * factories. The factories run when called, one making a scan source from a network policy and
 * another making a runtime from lent services. A runtime owns the vendor transfer and the download
 * operations that point at it, then hands out roles built over those operations. Only the chipset
 * record adds a review of several offers and an install step; only the graphics record adds a
 * content check.
 */
#include "vendors/amd/amd_registration.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "vendors/amd/amd_base_display.h"
#include "vendors/amd/amd_chipset.h"
#include "vendors/amd/amd_chipset_source.h"
#include "vendors/amd/amd_coverage.h"
#include "vendors/amd/amd_graphics.h"
#include "vendors/amd/amd_graphics_download.h"
#include "vendors/amd/amd_hosts.h"
#include "vendors/amd/amd_install_step.h"
#include "vendors/common/source_runtime.h"
#include "vendors/common/vendor_transfer_services.h"

namespace quillet::vendors::amd {
namespace {

constexpr std::array<std::string_view, 1> kChipsetUpdateKeyPrefixes{"amdchipset:"};
// A chipset offer names one component of the bundle by its key.
constexpr std::array<std::string_view, kAmdChipsetComponents.size()> kChipsetUpdateKeyComponents = [] {
  // Filled at compile time from the component table and sized by it, so a component added there
  // gets its key here with no edit in this file.
  std::array<std::string_view, kAmdChipsetComponents.size()> keys{};
  for (std::size_t index = 0; index < keys.size(); ++index) keys[index] = kAmdChipsetComponents[index].key;
  return keys;
}();
constexpr std::array<std::string_view, 1> kGraphicsUpdateKeyPrefixes{kAmdGraphicsOfferPrefix};

// The reviewed chipset download as the window runs it: AMD's chipset pages over the lent network
// and the vendor transfer under the vendor address policy.
class AmdChipsetRuntime final : public SourceRuntime {
 public:
  // The operations receive the addresses of the lent network and of `vendor_`, so the services
  // must outlive this runtime, and the runtime must stay where it was built.
  explicit AmdChipsetRuntime(const SourceServices& services)
      : vendor_(services.network, services.package_sources, {}),
        operations_(AmdChipsetDownloadServices{
            .collect_inventory = services.collect_inventory, .network = &services.network, .vendor = &vendor_}) {}

  SourceRoles roles() override { return amd_chipset_roles(operations_); }

 private:
  // Declared before `operations_`, which takes its address: members are built in this order and
  // destroyed in reverse, so the transfer exists for the whole life of the operations. Keep the
  // order.
  OfficialVendorServices vendor_;
  AmdChipsetDownloadOperations operations_;
};

// The reviewed graphics download as the window runs it, the same way over AMD's graphics pages.
class AmdGraphicsRuntime final : public SourceRuntime {
 public:
  // The designated fields must follow the declaration order of the services struct, which here
  // puts the network before the inventory, unlike the chipset one.
  explicit AmdGraphicsRuntime(const SourceServices& services)
      : vendor_(services.network, services.package_sources, {}),
        operations_(
            {.network = &services.network, .collect_inventory = services.collect_inventory, .vendor = &vendor_}) {}

  // Fills the download role alone; graphics offers have no review over several offers, in line
  // with the command names registered below.
  SourceRoles roles() override { return {.download = amd_graphics_source_download(operations_)}; }

 private:
  // Must stay ahead of `operations_` for the same reason as in the chipset runtime: the operations
  // hold a pointer to it.
  OfficialVendorServices vendor_;
  AmdGraphicsDownloadOperations operations_;
};

}  // namespace

// The review callback captures the operations by reference, so they must outlive the returned
// roles. `AmdChipsetRuntime` meets this by owning the operations it passes in.
SourceRoles amd_chipset_roles(AmdChipsetDownloadOperations& operations) {
  return {.download = amd_chipset_source_download(operations),
          .review_several_offers = [&operations](sources::SourceHost& host, std::span<const std::string> ids) {
            return operations.review_amd_chipset_download(host, ids);
          }};
}

// The flag for several offers and the `review_several_offers` role filled by `amd_chipset_roles`
// describe the same ability, so change them together.
SourceRegistration amd_chipset_registration() {
  return SourceRegistration{
      .id = kAmdChipsetSourceId,
      .label = "AMD chipset official",
      .update_key_prefixes = kChipsetUpdateKeyPrefixes,
      .update_key_components = kChipsetUpdateKeyComponents,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<AmdChipsetScanSource>(network);
      },
      .coverage = amd_chipset_coverage(),
      .package_sources = {amd_package_source()},
      // The chipset review takes the list of the offers the user chose.
      .download_commands = DownloadCommandNames{.prepare = "prepare_chipset_download",
                                                .execute = "execute_chipset_download",
                                                .consent = DownloadConsent::AcceptLicence,
                                                .reviews_several_offers = true},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<AmdChipsetRuntime>(services);
      },
      .install_worker_role = kAmdInstallRole,
      .make_protected_install_step =
          [](std::string_view pinned_package_sha256) -> std::unique_ptr<broker::ProtectedInstallStep> {
        // The pinned digest arrives as a view, and the step is given a string made from it.
        return std::make_unique<AmdInstallStep>(std::string(pinned_package_sha256));
      }};
}

// Sets no component keys, no worker role and no install step, so those fields keep their defaults
// and this source stops at the download.
SourceRegistration amd_graphics_registration() {
  return SourceRegistration{
      .id = kAmdGraphicsSourceId,
      .label = "AMD graphics official",
      .update_key_prefixes = kGraphicsUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<AmdGraphicsScanSource>(network);
      },
      .coverage = amd_graphics_coverage(),
      .package_sources = {amd_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_graphics_download",
                                                .execute = "execute_graphics_download",
                                                .consent = DownloadConsent::AcceptLicence},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<AmdGraphicsRuntime>(services);
      },
      // AMD's graphics packages are read like the library checks' own, and their base-display
      // check reports the member reader's refusals in that source's words.
      .add_content_checks =
          [](package_library::PackageInspections& inspections, const formats::sevenzip::MemberReadingTexts& texts,
             const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
            // Filed under AMD's manufacturer name. The check is built from the caller's texts,
            // cancel flag and clock, so it is made anew for each set of inspections.
            inspections.add_content_check(kAmdPackageManufacturer, amd_base_display_check(texts, cancel, clock));
          }};
}

}  // namespace quillet::vendors::amd
