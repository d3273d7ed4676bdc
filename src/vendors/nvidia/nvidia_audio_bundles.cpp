/*
 * Turns a scanned audio device into a download offer for one of two pinned NVIDIA packages, and
 * later decides whether the downloaded package may be accepted for that same device. The offer
 * functions filter a device through cheap checks and derive an id by hashing the device and
 * package identity. After the transfer, the verify functions run those offer functions again on a
 * current inventory and compare the result with the stored offer, so both stages share one set of
 * rules. Only then do they read three small members from the archive and check the INF against its
 * catalog. Package facts are passed in as a parameter, and the same facts must be used at both
 * stages or the ids and URLs no longer agree.
 */
#include "vendors/nvidia/nvidia_audio_bundles.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "candidates/driver_version.h"
#include "catalog_readers/inf_reader.h"
#include "downloads/pinned_digest.h"
#include "formats/sevenzip/installer_archive.h"
#include "native_devices/native_candidates.h"
#include "vendors/nvidia/geforce_identity.h"
#include "vendors/nvidia/nvidia_audio_checks.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_metadata_trust.h"
#include "vendors/nvidia/nvidia_package_members.h"

namespace quillet::vendors::nvidia {
namespace {

using base::equal_ignore_ascii_case;
using vendors::nvidia::is_nvidia_hd_audio_device;

constexpr std::string_view kOfferIdPrefix = "vendor:nvidia:";
constexpr std::string_view kNvidiaVendor = "NVIDIA";
constexpr std::string_view kMediaClass = "media";
constexpr std::string_view kVirtualAudioProvider = "nvidia";
constexpr std::string_view kVirtualAudioHardwareId = "USB\\VID_0955&PID_9000";
// The Virtual Audio offer is made only below this component's first two parts.
constexpr std::uint16_t kVirtualAudioMajor = 4;
constexpr std::uint16_t kVirtualAudioMinor = 92;
constexpr candidates::DriverVersion kHdAudioVersion{1, 4, 6, 6};

// The paths inside the archive. The .nvi is read along with the pair but dropped before
// authentication.
constexpr std::array<std::string_view, 3> kVirtualAudioMembers{"NvVAD/nvvad.inf", "NvVAD/nvvad.cat", "NvVAD/nvvad.nvi"};
constexpr std::string_view kVirtualAudioCatalogName = "nvvad.cat";
// The INF must stay first, because verify_hd_audio_bundle_members looks it up as element 0.
constexpr std::array<std::string_view, 3> kHdAudioMembers{"HDAudio/nvhda.inf", "HDAudio/nvhda.cat",
                                                          "HDAudio/HDAudio.nvi"};

// The path must bring its own leading slash, as nothing is put between host and path.
std::string https_url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

// No C0 or C1 control character, DEL included, in the text's code points.
bool free_of_controls(std::string_view text) {
  // Works on bytes, not decoded characters: a tab (09) is refused at once, while bytes 80 to 9F
  // count only straight after C2. So C3 89 passes although 89 alone lies in that range.
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are written as C2 80 to C2 9F.
    if (byte == 0xC2 && index + 1 < text.size()) {
      // C2 85 is refused and C2 A0 passes. A C2 that ends the text has no next byte to test and is
      // let through.
      const auto next = static_cast<unsigned char>(text[index + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The id must be non-empty because it identifies the device in the offer and in the later
// re-check. Limits are in bytes and inclusive: an id of 512 bytes fits, one of 513 does not.
bool device_texts_fit(const model::Device& device) {
  return !device.id.empty() && device.id.size() <= kMaxAudioDeviceIdBytes &&
         device.name.size() <= kMaxAudioDeviceNameBytes && free_of_controls(device.id);
}

// Hashing gives an id of fixed length however long the device id is. The parts and their order are
// the identity, so changing either makes stored offers fail their re-check.
std::string offer_id(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // The separator keeps part boundaries in the hash: "ab" and "c" give "ab|c", while "a" and
    // "bc" give "a|bc".
    if (!joined.empty()) joined += '|';
    joined += part;
  }
  return std::string(kOfferIdPrefix) + base::sha256_hex(joined);
}

// Call this only once the device has qualified: "newer" is stated here without comparing any
// versions. The caller fills in the id, versions, URLs and texts.
model::VendorUpdateOffer common_offer(const model::Device& device, std::uint64_t now) {
  model::VendorUpdateOffer offer;
  offer.vendor = std::string(kNvidiaVendor);
  offer.device_ids = {device.id};
  offer.device_names = {device.name};
  offer.installed_version = device.driver_version;
  offer.installed_display_version = device.driver_version;
  offer.version_status = "newer";
  offer.license_url = std::string(hosts::kNvidiaLicenseUrl);
  // The time is not part of the offer id, so rebuilding the offer later still yields the same id.
  offer.checked_at = now;
  offer.can_download = true;
  // Both verify functions refuse an offer whose can_install is true, so this value is part of what
  // they check.
  offer.can_install = false;
  return offer;
}

Result<void> download_cancelled(const std::atomic<bool>& cancel) {
  // Relaxed order is enough, since only the flag's own value is used here.
  if (cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::cancelled, kVendorDownloadCancelledText);
  return {};
}

// The digest is compared as exact text, so both sides must be lower-case hexadecimal; the same
// digest in capitals would not match.
bool transfer_matches(const BundleTransfer& transfer, const AudioBundleFacts& facts) {
  return transfer.bytes == facts.size_bytes && transfer.sha256 == facts.sha256;
}

// The pointer refers into the given list, so the list must outlive it and stay unchanged. Null
// means no member has that path.
const MetadataMember* first_member_named(const formats::sevenzip::MemberList& members, std::string_view path) {
  const auto found = std::ranges::find_if(
      members, [&](const MetadataMember& member) { return equal_ignore_ascii_case(member.path, path); });
  return found == members.end() ? nullptr : &*found;
}

// The package's directory, then the three named members.
Result<formats::sevenzip::MemberList> read_bundle_members(formats::ByteSource& package,
                                                          const std::array<std::string_view, 3>& names,
                                                          const std::atomic<bool>& cancel,
                                                          base::MonotonicClock& clock) {
  auto manifest = formats::sevenzip::read_installer_archive(package, cancel);
  if (!manifest) return fail(manifest.error());
  // The span has a fixed extent of three, so adding or removing a member name means changing the
  // array types and this call together.
  return read_named_package_members(package, *manifest, std::span<const std::string_view, 3>(names), cancel, clock);
}

}  // namespace

const AudioBundleFacts& virtual_audio_bundle_facts() {
  // Built once on first use and kept for the life of the program, which lets the returned
  // reference serve as a default argument.
  static const AudioBundleFacts facts{https_url(kNvidiaDriverDownloadHost, kVirtualAudioBundlePath),
                                      kVirtualAudioBundleBytes, std::string(kVirtualAudioBundleSha256)};
  return facts;
}

const AudioBundleFacts& hd_audio_package_facts() {
  static const AudioBundleFacts facts{https_url(kNvidiaDriverDownloadHost, kHdAudioPackagePath), kHdAudioPackageBytes,
                                      std::string(kHdAudioPackageSha256)};
  return facts;
}

std::optional<model::VendorUpdateOffer> nvidia_virtual_audio_offer(const model::Device& device, std::uint64_t now,
                                                                   const AudioBundleFacts& facts) {
  // Size and character limits come first, so oversized text never reaches the matching or the
  // hash.
  if (!device_texts_fit(device)) return std::nullopt;
  if (device.hardware_ids.size() > kMaxAudioDeviceIds || !device.present || device.problem_code != 0 ||
      !equal_ignore_ascii_case(device.device_class, kMediaClass)) {
    return std::nullopt;
  }
  // The whole provider text must be "NVIDIA" in any letter case. "NVIDIA Corporation", which the
  // HD Audio offer requires, does not qualify here.
  if (!device.provider || !equal_ignore_ascii_case(*device.provider, kVirtualAudioProvider)) return std::nullopt;
  if (!vendors::nvidia::is_nvidia_virtual_audio_id(device.hardware_ids)) return std::nullopt;
  const auto installed =
      device.driver_version ? candidates::parse_driver_version(*device.driver_version) : std::nullopt;
  if (!installed || !((*installed)[0] < kVirtualAudioMajor ||
                      ((*installed)[0] == kVirtualAudioMajor && (*installed)[1] < kVirtualAudioMinor))) {
    return std::nullopt;
  }

  model::VendorUpdateOffer offer = common_offer(device, now);
  // The installed version is left out of the id, which is why the re-check compares it separately.
  // A different package digest gives a different id.
  offer.id =
      offer_id({kVirtualAudioChannel, kVirtualAudioHardwareId, device.id, kVirtualAudioComponentVersion, facts.sha256});
  offer.title = "NVIDIA Virtual Audio " + std::string(kVirtualAudioComponentVersion) + " — bundle download";
  // This is the version of the containing bundle, not of the audio component, and
  // is_nvidia_virtual_audio_offer compares against it.
  offer.available_version = std::string(kVirtualAudioBundleVersion);
  offer.channel = std::string(kVirtualAudioChannel);
  offer.release_date = "2026-08-04 (component INF date)";
  offer.metadata_url = facts.package_url;
  offer.package_url = facts.package_url;
  // Fixed text for 990,853,104 bytes in decimal megabytes, rounded up from 990.85. It does not
  // follow facts.size_bytes, so a new package needs a new text.
  offer.size_display = "991 MB";
  offer.hardware_match = "Exact primary " + std::string(kVirtualAudioHardwareId) +
                         "; reviewed signed MEDIA INF version " + std::string(kVirtualAudioComponentVersion) + ".";
  offer.os_match = "Reviewed NTamd64 model on Windows 10/11 x64; package download only.";
  offer.caveats = {
      "Virtual Audio " + std::string(kVirtualAudioComponentVersion) +
          " is newer than this installed audio driver. The containing graphics bundle is " +
          std::string(kVirtualAudioBundleVersion) +
          "; this is not a GPU upgrade recommendation or a claim of the latest audio release.",
      "Downloads the full NVIDIA bundle as an inert file. Its exact reviewed SHA-256, current NVIDIA signature and "
      "Virtual Audio INF catalog membership must pass verification. No installer is launched.",
      "Standalone Virtual Audio installation and NVIDIA App dependencies have not been validated. Do not use this "
      "older bundle to downgrade an already newer graphics driver."};
  return offer;
}

Result<void> check_audio_bundle_digest(const model::VendorUpdateOffer& offer, const AudioBundleFacts& virtual_audio,
                                       const AudioBundleFacts& hd_audio) {
  // The channel alone picks the digest; vendor, URL and version are left to the checks made after
  // the transfer.
  if (offer.channel == kVirtualAudioChannel) return downloads::check_pinned_digest(virtual_audio.sha256);
  if (offer.channel == kHdAudioChannel) return downloads::check_pinned_digest(hd_audio.sha256);
  return {};
}

bool is_nvidia_virtual_audio_offer(const model::VendorUpdateOffer& offer, const AudioBundleFacts& facts) {
  // The package URL ties the offer to the facts passed in, so an offer built from other facts with
  // another URL is not recognised. The device count and can_install are left to the caller.
  return offer.vendor == kNvidiaVendor && offer.channel == kVirtualAudioChannel &&
         offer.available_version == kVirtualAudioBundleVersion && offer.package_url == facts.package_url &&
         offer.id.starts_with(kOfferIdPrefix);
}

Result<void> verify_nvvad_bundle_members(formats::ByteSource& package, const model::VendorUpdateOffer& offer,
                                         const BundleTransfer& transfer, const model::Inventory& inventory,
                                         const std::filesystem::path& library_folder, const std::atomic<bool>& cancel,
                                         base::MonotonicClock& clock, const AudioBundleFacts& facts) {
  // The steps run from cheap to costly: flag, offer, size and digest, device, and only then the
  // archive.
  if (auto go = download_cancelled(cancel); !go) return go;
  // Exactly one device id is required because front() is read further down.
  if (!is_nvidia_virtual_audio_offer(offer, facts) || offer.device_ids.size() != 1 || offer.can_install) {
    return fail(kInvalidVirtualAudioProfileText);
  }
  if (!transfer_matches(transfer, facts)) return fail(kVirtualAudioIdentityText);

  bool still_offered = false;
  // Too many devices, or a Windows build without a known name, leaves still_offered false and ends
  // in the same refusal as a changed device.
  if (inventory.devices.size() <= kMaxAudioRecheckDevices && vendors::nvidia::nvidia_os_name_for_build(inventory)) {
    still_offered = std::ranges::any_of(inventory.devices, [&](const model::Device& device) {
      const auto fresh = nvidia_virtual_audio_offer(device, offer.checked_at, facts);
      // A matching id shows the same device and package. The installed version must also be
      // unchanged, so a driver updated during the download is refused even if it is still older
      // than 4.92.
      return fresh && fresh->id == offer.id && fresh->installed_version == offer.installed_version &&
             fresh->device_ids == offer.device_ids;
    });
  }
  if (!still_offered) return fail(kVirtualAudioDeviceChangedText);

  auto read = read_bundle_members(package, kVirtualAudioMembers, cancel, clock);
  if (!read) return fail(read.error());
  formats::sevenzip::MemberList members;
  for (MetadataMember& member : *read) {
    // The .nvi is taken out before any positions are computed, so the positions found below refer
    // to this shorter list.
    if (!base::ascii_lower(member.path).ends_with(".nvi")) members.push_back(std::move(member));
  }
  std::vector<std::string> paths;
  // Same order as members, so a position found in paths is valid in members too.
  for (const MetadataMember& member : members) paths.push_back(member.path);
  const auto inf = vendors::nvidia::find_nvvad_inf_member(paths);
  if (!inf) return fail(kMissingVirtualAudioInfText);
  const auto catalog = vendors::nvidia::find_nvvad_cat_member(paths);
  if (!catalog) return fail(kMissingVirtualAudioCatalogText);

  // Ties the INF, by its digest and position, to the catalog's position. The span below only
  // points at this object, so it must live until the call returns.
  const CatalogSelection selection{members[*inf].sha256, std::string(kVirtualAudioCatalogName), *inf, *catalog};
  auto evidence = authenticate_nvidia_metadata_members(members, std::span(&selection, 1),
                                                       library_folder / kVirtualAudioAuthFolderName, cancel, clock);
  if (!evidence) return fail(evidence.error());
  // The INF is interpreted only after authentication succeeded, so the version and class tested
  // below come from authenticated bytes.
  auto reading = catalog_readers::read_inf(members[*inf].bytes, inventory);
  if (!reading) return fail(reading.error());

  // The INF's own reading against the inventory must list this device as having an older driver;
  // the fixed 4.92 limit used for the offer does not settle it.
  const bool newer_for_device = std::ranges::find(reading->older_same_provider_devices, offer.device_ids.front()) !=
                                reading->older_same_provider_devices.end();
  if (evidence->size() != 1 || !evidence->front().catalog_membership_verified ||
      reading->driver_version != kVirtualAudioComponentVersion ||
      !equal_ignore_ascii_case(reading->setup_class, kMediaClass) || !newer_for_device) {
    return fail(kVirtualAudioNoLongerNewerText);
  }
  // Asked once more at the end, so a cancellation made during the archive and INF work is not
  // reported as success.
  return download_cancelled(cancel);
}

std::optional<model::VendorUpdateOffer> nvidia_hd_audio_offer(const model::Device& device, std::uint64_t now,
                                                              const AudioBundleFacts& facts) {
  if (!device.present || device.problem_code != 0 || !equal_ignore_ascii_case(device.device_class, kMediaClass)) {
    return std::nullopt;
  }
  if (!device.provider || !equal_ignore_ascii_case(*device.provider, kHdAudioProvider)) return std::nullopt;
  // Both lists may hold up to 64 ids; 65 in either one gives no offer.
  if (device.compatible_ids.size() > kMaxAudioDeviceIds || device.hardware_ids.size() > kMaxAudioDeviceIds) {
    return std::nullopt;
  }
  // The name must be free of control characters here too, not just the id.
  if (!device_texts_fit(device) || !free_of_controls(device.name)) return std::nullopt;
  const auto installed =
      device.driver_version ? candidates::parse_driver_version(*device.driver_version) : std::nullopt;
  if (!installed || !(*installed < kHdAudioVersion)) return std::nullopt;
  const auto matched = is_nvidia_hd_audio_device(device.compatible_ids, device);
  if (!matched) return std::nullopt;

  model::VendorUpdateOffer offer = common_offer(device, now);
  // The matched model is part of the id, so if the device matches a different model at the
  // re-check, the stored offer is refused.
  offer.id = offer_id({kHdAudioChannel, *matched, device.id, facts.sha256});
  offer.title = "NVIDIA High Definition Audio " + std::string(kHdAudioComponentVersion) + " (HDMI / DisplayPort)";
  offer.available_version = std::string(kHdAudioPackageVersion);
  offer.channel = std::string(kHdAudioChannel);
  offer.release_date = "2026-08-25 (audio INF)";
  // Points to the package's details page, unlike the Virtual Audio offer, which uses the package
  // URL for both fields.
  offer.metadata_url = https_url(hosts::kNvidiaWebHost, kHdAudioDetailsPath);
  offer.package_url = facts.package_url;
  // Fixed text for 1,035,795,016 bytes in decimal gigabytes, rounded from 1.036; it must be
  // changed along with the package.
  offer.size_display = "1.04 GB";
  offer.hardware_match = "Signed NVIDIA audio model " + *matched + " matches the device subsystem family.";
  offer.os_match = "Reviewed Windows 10/11 x64 desktop package.";
  offer.caveats = {"The reviewed Game Ready " + std::string(kHdAudioPackageVersion) +
                   " package contains HDMI / DisplayPort audio. If you already have that package, one download "
                   "covers both components. Keep a newer installed graphics driver. Standalone audio installation is "
                   "unavailable."};
  return offer;
}

namespace hd_audio {
bool is_reviewed_offer(const model::VendorUpdateOffer& offer, const AudioBundleFacts& facts) {
  // Requiring exactly one device id is what allows verify_hd_audio_bundle_members to call front()
  // on the list.
  return offer.channel == kHdAudioChannel && offer.vendor == kNvidiaVendor &&
         offer.available_version == kHdAudioPackageVersion && offer.package_url == facts.package_url &&
         !offer.can_install && offer.device_ids.size() == 1;
}
}  // namespace hd_audio

Result<void> verify_hd_audio_bundle_members(formats::ByteSource& package, const model::VendorUpdateOffer& offer,
                                            const BundleTransfer& transfer, const model::Inventory& inventory,
                                            const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                            const AudioBundleFacts& facts) {
  if (!hd_audio::is_reviewed_offer(offer, facts) || !transfer_matches(transfer, facts)) {
    return fail(kHdAudioIdentityText);
  }
  const auto device = std::ranges::find_if(
      inventory.devices, [&](const model::Device& each) { return each.id == offer.device_ids.front(); });
  // The end test must come first, as the iterator is dereferenced further down.
  if (device == inventory.devices.end() || !vendors::nvidia::reviewed_geforce_models(inventory)) {
    return fail(kHdAudioDeviceChangedText);
  }
  // Runs every offer rule again on the device as it is now. The version is compared apart from the
  // id, which does not contain it.
  const auto fresh = nvidia_hd_audio_offer(*device, offer.checked_at, facts);
  if (!fresh || fresh->id != offer.id || fresh->installed_version != offer.installed_version) {
    return fail(kHdAudioDeviceChangedText);
  }

  auto members = read_bundle_members(package, kHdAudioMembers, cancel, clock);
  if (!members) return fail(members.error());
  // Finds the INF by its full path inside the archive, ignoring letter case.
  const MetadataMember* inf = first_member_named(*members, kHdAudioMembers[0]);
  if (inf == nullptr) return fail(kMissingHdAudioMetadataText);
  std::vector<std::string> paths;
  for (const MetadataMember& member : *members) paths.push_back(member.path);
  // On success this gives the catalog's position in paths, which is also its position in members
  // because both have the same order.
  auto catalog = vendors::nvidia::check_hd_audio_metadata(paths);
  if (!catalog) return fail(catalog.error());

  auto reading = catalog_readers::read_inf(inf->bytes, inventory);
  if (!reading) return fail(reading.error());
  // The INF must name nvhda.cat as its catalog, since the pair is staged under fixed names.
  if (reading->driver_version != kHdAudioComponentVersion ||
      !equal_ignore_ascii_case(reading->catalog_file, kHdAudioCatalogName) ||
      !equal_ignore_ascii_case(reading->setup_class, kMediaClass)) {
    return fail(kHdAudioComponentChangedText);
  }
  // The std::function type is spelled out because the template's Inspection type is deduced from
  // it; a bare lambda would not match. It captures locals by reference, and they stay alive
  // through the call below.
  const std::function<Result<std::vector<std::string>>(const std::filesystem::path&)> inspect =
      [&](const std::filesystem::path& authenticated_inf) {
        // Inspects the staged INF at the path it is handed, together with the reading taken from
        // the same bytes.
        return native_devices::inspect_native_compatibility(authenticated_inf, *device, *reading, cancel);
      };
  auto confirmed = verify_hd_audio_inf_catalog(inf->bytes, (*members)[*catalog].bytes, inspect);
  if (!confirmed) return fail(confirmed.error());
  // An inspection can succeed and still return an empty list. That counts as a refusal, because no
  // model was confirmed for the device.
  if (confirmed->second.empty()) return fail(kHdAudioModelUnconfirmedText);
  return {};
}

}  // namespace quillet::vendors::nvidia
