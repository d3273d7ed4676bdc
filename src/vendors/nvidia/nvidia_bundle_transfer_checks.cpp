/*
 * Applies the audio bundle checks before and after a package transfer. The digest check comes
 * first and needs just the offer; the member check then reads the transferred file through its
 * open handle and compares it with the offer, the transfer's size and hash, and a newly collected
 * inventory. Both steps use the same bundle facts held in bundles_, so they judge an offer by one
 * set of values.
 */
#include "vendors/nvidia/nvidia_bundle_transfer_checks.h"

#include <atomic>

#include "vendors/common/held_package_file.h"

namespace quillet::vendors::nvidia {

Result<void> AudioBundleTransferChecks::before_transfer(const model::VendorUpdateOffer& offer) {
  return check_audio_bundle_digest(offer, bundles_.virtual_audio, bundles_.hd_audio);
}

Result<void> AudioBundleTransferChecks::check_members(const model::VendorUpdateOffer& offer,
                                                      const platform::SharedReadFile& package,
                                                      const package_library::TransferResult& transferred,
                                                      const std::filesystem::path& library_folder,
                                                      const downloads::DownloadMonitor& monitor) {
  const bool virtual_audio = is_nvidia_virtual_audio_offer(offer, bundles_.virtual_audio);
  const bool hd_audio = hd_audio::is_reviewed_offer(offer, bundles_.hd_audio);
  // This check applies to audio bundles alone; for any other offer it reports success without
  // reading the file.
  if (!virtual_audio && !hd_audio) return {};
  // An empty std::function throws when called, so its absence is turned into a refusal before
  // either branch uses it.
  if (!bundles_.collect_inventory) return fail(kNoBundleInventoryText);
  // The member readers watch a flag; a monitor without one is asked once, here.
  const std::atomic<bool> asked{monitor.cancel_requested()};
  // `asked` is a local, so this reference must not be kept by anything that outlives the call. Its
  // value is also fixed, so a later cancel request does not show through it.
  const std::atomic<bool>& cancel = monitor.cancel_flag() != nullptr ? *monitor.cancel_flag() : asked;
  // Read through the locked handle, so the members are those of the file just verified.
  HeldPackageFile file(package.handle());
  const BundleTransfer transfer{.bytes = transferred.bytes, .sha256 = transferred.sha256};
  if (virtual_audio) {
    auto inventory = bundles_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    auto checked = verify_nvvad_bundle_members(file, offer, transfer, *inventory, library_folder, cancel, clock_,
                                               bundles_.virtual_audio);
    if (!checked) return fail(checked.error());
  }
  if (hd_audio) {
    auto inventory = bundles_.collect_inventory();
    if (!inventory) return fail(inventory.error());
    auto checked = verify_hd_audio_bundle_members(file, offer, transfer, *inventory, cancel, clock_, bundles_.hd_audio);
    if (!checked) return fail(checked.error());
  }
  return {};
}

// Built with push_back because a vector of unique_ptr cannot be filled from an initializer list,
// which would have to copy its elements.
std::vector<std::unique_ptr<TransferChecks>> audio_bundle_checks(BundleCheckServices bundles) {
  std::vector<std::unique_ptr<TransferChecks>> checks;
  checks.push_back(std::make_unique<AudioBundleTransferChecks>(std::move(bundles)));
  return checks;
}

}  // namespace quillet::vendors::nvidia
