/*
 * Builds the registration through which the application reaches the NVIDIA source: fixed
 * descriptions plus factories for the scan source, the download runtime and the library checks.
 * Each runtime wires the services lent by the application into NVIDIA's own functions through
 * structs of callbacks. It owns the clocks and helper objects those callbacks use, while the lent
 * network policy stays outside and has to outlive the download runtime.
 */
#include "vendors/nvidia/nvidia_registration.h"

#include <array>
#include <string_view>

#include "base/clock.h"
#include "vendors/common/source_runtime.h"
#include "vendors/common/vendor_transfer_services.h"
#include "vendors/nvidia/nvidia_answers.h"
#include "vendors/nvidia/nvidia_audio_bundles.h"
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"
#include "vendors/nvidia/nvidia_coverage.h"
#include "vendors/nvidia/nvidia_download.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_library_checks.h"
#include "vendors/nvidia/nvidia_lookup.h"
#include "vendors/nvidia/nvidia_metadata_request.h"
#include "vendors/nvidia/nvidia_offers.h"
#include "vendors/nvidia/nvidia_package_members.h"
#include "vendors/nvidia/nvidia_package_verification.h"
#include "vendors/nvidia/nvidia_preflight.h"
#include "vendors/nvidia/nvidia_scan_source.h"

namespace quillet::vendors::nvidia {
namespace {

// Has static storage, so a view of it held by a registration stays valid for the whole run.
constexpr std::array<std::string_view, 1> kUpdateKeyPrefixes{kNvidiaOfferIdPrefix};
// The reviewed NVIDIA download as the window runs it: NVIDIA's lookup and licence page over the
// lent network, the offer rules of the NVIDIA source and the vendor transfer under the vendor
// address policy, with the audio bundles' member checks.
class NvidiaRuntime final : public SourceRuntime {
 public:
  // download_services runs here while the object is still being built. It may take the address of
  // vendor_ and capture this, but the callbacks it returns read clock_ only when they are called
  // later.
  explicit NvidiaRuntime(const SourceServices& services)
      : vendor_(services.network, services.package_sources,
                audio_bundle_checks({.collect_inventory = services.collect_inventory})),
        operations_(download_services(services)) {}

  // Names the download role alone; the other roles keep their defaults.
  SourceRoles roles() override { return {.download = nvidia_source_download(operations_)}; }

 private:
  NvidiaDownloadServices download_services(const SourceServices& services) {
    // The callbacks below capture the policy object through this reference and not the services
    // parameter, so they do not depend on the parameter's own name staying in scope. The policy
    // must live as long as operations_.
    const downloads::NetworkPolicy& network = services.network;
    return NvidiaDownloadServices{
        .lookup = {
            .recheck_offer =
                [&network, this](const model::Inventory& inventory, std::string_view offer_id) {
                  // Built anew for each recheck and needed only until that call returns. Unlike
                  // the lookup in NvidiaScanSource::check, it sets no cancel flag, so that member
                  // keeps its default.
                  const NvidiaLookupServices lookup{
                      .network = network,
                      .clock = clock_,
                      .hd_audio_offer = [](const model::Device& device,
                                           std::uint64_t now) { return nvidia_hd_audio_offer(device, now); },
                      .virtual_audio_offer = [](const model::Device& device,
                                                std::uint64_t now) { return nvidia_virtual_audio_offer(device, now); }};
                  return recheck_nvidia_offer(inventory, offer_id, lookup);
                },
            .fetch_page =
                [&network](std::string_view address) { return request_nvidia_driver_lookup(address, network); }},
        .rules = {.to_candidate = nvidia_offer_to_candidate,
                  .label = nvidia_offer_label,
                  .display_version = nvidia_offer_display_version,
                  .check_package_digest =
                      [](const model::VendorUpdateOffer& offer) { return check_audio_bundle_digest(offer); }},
        .collect_inventory = services.collect_inventory,
        .vendor = &vendor_};
  }

  // The declaration order matters: members are built from top to bottom and destroyed in reverse.
  // operations_ receives a pointer to vendor_ and callbacks that read clock_, so it has to come
  // last.
  base::SystemWallClock clock_{};
  OfficialVendorServices vendor_;
  NvidiaDownloadOperations operations_;
};

// The package library's NVIDIA checks as the window runs them: the verification steps, with each
// install profile's preflight observing this PC read-only through the lent observations, and the
// other sources' content checks of the graphics packages read like NVIDIA's, in NVIDIA's metadata
// words.
class NvidiaLibraryChecksRuntime final : public LibraryChecksRuntime {
 public:
  // Each member is built from the ones declared before it: the clocks and preflight_ feed steps_,
  // and steps_ feeds context_. Reordering the declarations would pass on objects that are not
  // built yet.
  explicit NvidiaLibraryChecksRuntime(const LibraryCheckServices& services)
      : preflight_(services.machine),
        steps_(nvidia_verification_steps(monotonic_, preflight_, wall_)),
        context_{.steps = steps_, .monotonic = monotonic_, .clock = wall_, .sources = services.sources} {
    // add is copied into the callback because services is a constructor parameter and the callback
    // is kept in steps_. The hook is set after context_ was built from steps_, so it takes effect
    // only while context_ refers to steps_ and holds no copy of it.
    steps_.add_other_checks = [this, add = services.add_other_content_checks](
                                  package_library::PackageInspections& inspections, const std::atomic<bool>& cancel) {
      // An application that lends no such callback gets NVIDIA's own checks alone.
      if (add) add(inspections, kMemberReadingTexts, cancel, monotonic_);
    };
  }

  SourceLibraryChecks checks() const override { return nvidia_library_checks(context_); }

 private:
  base::SystemWallClock wall_;
  base::SystemMonotonicClock monotonic_;
  MachineNvidiaPreflight preflight_;
  NvidiaVerificationSteps steps_;
  NvidiaVerificationContext context_;
};

}  // namespace

// The factories capture nothing, and each call hands the caller a new object to own. The coverage
// and the package source are built at once, while the scan source and both runtimes wait until
// their factory is called.
SourceRegistration nvidia_registration() {
  return SourceRegistration{
      .id = kNvidiaSourceId,
      .label = "NVIDIA official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<NvidiaScanSource>(network);
      },
      .coverage = nvidia_coverage(),
      .package_sources = {nvidia_package_source()},
      .download_commands = DownloadCommandNames{.prepare = "prepare_vendor_download",
                                                .execute = "execute_vendor_download",
                                                .consent = DownloadConsent::AcceptLicence},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<NvidiaRuntime>(services);
      },
      .make_library_checks = [](const LibraryCheckServices& services) -> std::unique_ptr<LibraryChecksRuntime> {
        return std::make_unique<NvidiaLibraryChecksRuntime>(services);
      },
      .library_files_command = "verify_nvidia_driver_files"};
}

}  // namespace quillet::vendors::nvidia
