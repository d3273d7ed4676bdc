#pragma once

// The two NVIDIA audio components that have no download of their own, offered
// through the one reviewed graphics package that carries each: the Virtual
// Audio driver (bundle 616.92) and the HDMI / DisplayPort audio driver
// (package 621.40). An offer is made only for a present device whose installed
// driver is older than the reviewed component; after the download and its
// publisher check, the package's own signed metadata must show that it carries
// that component for that device before the file is accepted. The download
// stays an inert file: nothing here installs or runs anything.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "formats/byte_source.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "package_library/package_library.h"
#include "trust/catalog_membership.h"
#include "vendors/common/inf_membership.h"

namespace quillet::vendors::nvidia {

// The reviewed package an audio offer points at; tests bring their own.
struct AudioBundleFacts {
  std::string package_url{};
  std::uint64_t size_bytes = 0;
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
};

// The reviewed packages' SHA-256 digests, fixed when the build is made. Until
// the release process enters them they are placeholders, and an offer of that
// bundle is refused before its transfer starts.
inline constexpr std::string_view kVirtualAudioBundleSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kHdAudioPackageSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline constexpr std::uint64_t kVirtualAudioBundleBytes = 990'853'104;
inline constexpr std::uint64_t kHdAudioPackageBytes = 1'035'795'016;
inline constexpr std::string_view kVirtualAudioBundlePath =
    "/Windows/616.92/616.92-desktop-win10-win11-64bit-international-dch-whql.exe";
inline constexpr std::string_view kHdAudioPackagePath =
    "/Windows/621.40/621.40-desktop-win10-win11-64bit-international-dch-whql.exe";
inline constexpr std::string_view kHdAudioDetailsPath = "/en-us/drivers/details/288689/";

// The host of NVIDIA's driver downloads that the reviewed packages are fetched from.
inline constexpr std::string_view kNvidiaDriverDownloadHost = "us.download.nvidia.com";

inline constexpr std::string_view kVirtualAudioChannel = "virtualAudio";
inline constexpr std::string_view kVirtualAudioComponentVersion = "4.92.0.0";
inline constexpr std::string_view kVirtualAudioBundleVersion = "616.92";
inline constexpr std::string_view kHdAudioChannel = "hdAudio";
inline constexpr std::string_view kHdAudioComponentVersion = "1.4.6.6";
inline constexpr std::string_view kHdAudioPackageVersion = "621.40";
inline constexpr std::string_view kHdAudioProvider = "NVIDIA Corporation";
// The folder inside the package library where the Virtual Audio metadata is
// authenticated; the library's quota check knows it by this name.
inline constexpr std::string_view kVirtualAudioAuthFolderName = package_library::kBundleCheckFolderName;

// What a device may bring to an audio offer.
inline constexpr std::size_t kMaxAudioDeviceIdBytes = 512;
inline constexpr std::size_t kMaxAudioDeviceNameBytes = 512;
inline constexpr std::size_t kMaxAudioDeviceIds = 64;
// The re-check at download time reads at most this many devices.
inline constexpr std::size_t kMaxAudioRecheckDevices = 20'000;

inline constexpr std::string_view kVendorDownloadCancelledText = "Vendor download cancelled; no driver was installed.";
inline constexpr std::string_view kInvalidVirtualAudioProfileText = "Invalid Virtual Audio profile";
inline constexpr std::string_view kVirtualAudioIdentityText =
    "The Virtual Audio bundle does not match its reviewed size and SHA-256.";
inline constexpr std::string_view kVirtualAudioDeviceChangedText =
    "The Virtual Audio device changed during download. Review it again.";
inline constexpr std::string_view kMissingVirtualAudioInfText = "Missing Virtual Audio INF";
inline constexpr std::string_view kMissingVirtualAudioCatalogText = "Missing Virtual Audio catalog";
inline constexpr std::string_view kVirtualAudioNoLongerNewerText =
    "Authenticated Virtual Audio metadata no longer establishes a newer exact device match.";
inline constexpr std::string_view kHdAudioIdentityText = "Unexpected NVIDIA HD Audio package identity.";
inline constexpr std::string_view kHdAudioDeviceChangedText = "The HD Audio device changed after review.";
inline constexpr std::string_view kMissingHdAudioMetadataText = "Missing HD Audio metadata";
inline constexpr std::string_view kHdAudioComponentChangedText = "The signed HD Audio component identity has changed.";
inline constexpr std::string_view kHdAudioModelUnconfirmedText = "Windows did not confirm the reviewed HD Audio model.";

// What the download loop proved of the stored file.
struct BundleTransfer {
  std::uint64_t bytes = 0;
  // 64 lower-case hexadecimal digits.
  std::string sha256{};
};

// The production facts of the two reviewed packages.
const AudioBundleFacts& virtual_audio_bundle_facts();
const AudioBundleFacts& hd_audio_package_facts();

// The Virtual Audio offer for one device, or none when it does not qualify.
std::optional<model::VendorUpdateOffer> nvidia_virtual_audio_offer(
    const model::Device& device, std::uint64_t now, const AudioBundleFacts& facts = virtual_audio_bundle_facts());

// The offer is the reviewed Virtual Audio bundle's.
bool is_nvidia_virtual_audio_offer(const model::VendorUpdateOffer& offer,
                                   const AudioBundleFacts& facts = virtual_audio_bundle_facts());

// Nothing, or the refusal of an audio bundle offer (told by its channel) whose
// reviewed package's digest this build does not know; other offers pass.
Result<void> check_audio_bundle_digest(const model::VendorUpdateOffer& offer,
                                       const AudioBundleFacts& virtual_audio = virtual_audio_bundle_facts(),
                                       const AudioBundleFacts& hd_audio = hd_audio_package_facts());

// After the transfer and its publisher check: the bundle is the reviewed one,
// the device still qualifies, and the bundle's signed Virtual Audio INF still
// offers the device a newer driver. `package` is the downloaded file as its
// caller holds it; `library_folder` holds the authentication folder.
Result<void> verify_nvvad_bundle_members(formats::ByteSource& package, const model::VendorUpdateOffer& offer,
                                         const BundleTransfer& transfer, const model::Inventory& inventory,
                                         const std::filesystem::path& library_folder, const std::atomic<bool>& cancel,
                                         base::MonotonicClock& clock,
                                         const AudioBundleFacts& facts = virtual_audio_bundle_facts());

// The HD Audio offer for one device, or none when it does not qualify.
std::optional<model::VendorUpdateOffer> nvidia_hd_audio_offer(const model::Device& device, std::uint64_t now,
                                                              const AudioBundleFacts& facts = hd_audio_package_facts());

namespace hd_audio {
// The offer is the reviewed HD Audio package's, for one device.
bool is_reviewed_offer(const model::VendorUpdateOffer& offer, const AudioBundleFacts& facts = hd_audio_package_facts());
}  // namespace hd_audio

// After the transfer and its publisher check: the package is the reviewed one,
// the device and a reviewed GeForce are still present, and Windows confirms the
// package's signed HD Audio INF for the device.
Result<void> verify_hd_audio_bundle_members(formats::ByteSource& package, const model::VendorUpdateOffer& offer,
                                            const BundleTransfer& transfer, const model::Inventory& inventory,
                                            const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                            const AudioBundleFacts& facts = hd_audio_package_facts());

// The HD-audio bundle's INF and catalog, under the names they are staged by.
inline constexpr std::string_view kHdAudioInfName = "nvhda.inf";
inline constexpr std::string_view kHdAudioCatalogName = "nvhda.cat";

// The HD-audio bundle's membership: its fixed pair checked against the catalog,
// then one native inspection of the INF, through `inspect`, for the caller's
// reviewed device. Answers the catalog's signer and that inspection's answer.
template <class Inspection>
Result<std::pair<std::string, Inspection>> verify_hd_audio_inf_catalog(
    std::string_view inf_bytes, std::string_view cat_bytes,
    const std::function<Result<Inspection>(const std::filesystem::path& inf)>& inspect) {
  std::optional<Inspection> inspected;
  auto signer =
      trust::run_in_staging_folder(kHdAudioInfName, inf_bytes, kHdAudioCatalogName, cat_bytes,
                                   kInfMembershipRefusedPrefix, [&](const std::filesystem::path& inf) -> Result<void> {
                                     auto result = inspect(inf);
                                     if (!result) {
                                       return fail(result.error());
                                     }
                                     inspected = std::move(*result);
                                     return {};
                                   });
  if (!signer) {
    return fail(signer.error());
  }
  return std::pair<std::string, Inspection>(std::move(*signer), std::move(*inspected));
}

}  // namespace quillet::vendors::nvidia
