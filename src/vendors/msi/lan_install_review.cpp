/*
 * Decides whether the one reviewed LAN archive may be offered for installation on this machine,
 * and builds the plan that says so. The receipt is first matched against the pinned digests, then
 * the offer is reviewed anew and handed to the planning step. Planning checks machine, offer and
 * device from data at hand before it reads the archive's members over the network, walks the INF
 * and runs the preflight. What these steps found goes into the review, and a digest over the same
 * facts binds the plan to them. The first failed check ends the work with its own text; preflight
 * blockers are instead carried inside the review.
 */
#include "vendors/msi/lan_install_review.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/pinned_digest.h"
#include "json/written_json.h"
#include "vendors/msi/lan_preflight.h"
#include "vendors/msi/msi_archive_transfer.h"
#include "vendors/msi/msi_board_source.h"

namespace quillet::vendors::msi {

namespace {

constexpr std::string_view kBoardHardwareId = "PCI\\VEN_10EC&DEV_8125&SUBSYS_7E281462&REV_05";
constexpr std::string_view kLanProviders[] = {"Realtek Semiconductor Corp.", "realtek"};
// A device listing more IDs than this is not the onboard device.
constexpr std::size_t kMaxLanDeviceIds = 64;

constexpr std::string_view kReceiptText = "Download and authenticate the exact supported MSI LAN archive first.";
constexpr std::string_view kMachineText =
    "This native MSI LAN profile requires the verified PRO B650M-B board on supported Windows 11 x64.";
constexpr std::string_view kOfferText = "The MSI LAN source no longer matches the reviewed exact package/profile.";
constexpr std::string_view kDeviceIdentityText = "Invalid MSI device identity";
constexpr std::string_view kDeviceMissingText = "The selected MSI device is missing or ambiguous";
constexpr std::string_view kDeviceStateText =
    "MSI LAN installation requires the exact onboard REV_05 device with a healthy, signed, older recoverable Realtek "
    "OEM driver.";
constexpr std::string_view kRevisionText = "MSI archive revision changed during installation review.";
constexpr std::string_view kMemberMissingText = "MSI LAN required file is missing or duplicated.";
constexpr std::string_view kMemberChangedText = "MSI LAN required file changed; a new installation profile is needed.";
constexpr std::string_view kMissingInstanceText = "Missing MSI instance";
constexpr std::string_view kMissingDeviceText = "Missing selected MSI device";

// The reviewed archive has to stay the first row of the board's package table, since both the
// offer check and the download take their address from here.
std::string_view reviewed_archive_address() { return msi_board_package_table().front().archive_url; }

std::string member_path(std::string_view name) { return std::string(kMsiLanMemberDirectory) + "/" + std::string(name); }

// The prefix test must come first: `substr` throws when the string is shorter than the prefix.
bool is_lan_offer_id(std::string_view id) {
  return id.starts_with(kMsiLanOfferIdPrefix) && base::is_lower_hex(id.substr(kMsiLanOfferIdPrefix.size()), 64);
}

// Every field must equal the reviewed profile, so a new release needs new constants and facts
// together. Requiring exactly one device ID is also what lets the planning step take `front()` of
// that list.
bool is_reviewed_offer(const MsiOfferPackage& offer, const MsiLanInstallFacts& facts) {
  // The parse result is dereferenced unchecked, so `kMsiLanVersion` must always be a valid
  // four-part version. Versions are compared as parsed values, not as text.
  static const FourPartVersion reviewed_version = *parse_four_part_version(kMsiLanVersion);
  return is_lan_offer_id(offer.id) && offer.package_url == reviewed_archive_address() &&
         offer.archive_size == kMsiLanArchiveBytes && parse_four_part_version(offer.version) == reviewed_version &&
         offer.inf_name == kMsiLanInfName && offer.catalog_name == kMsiLanCatalogName &&
         offer.inf_sha256 == facts.inf_sha256 && offer.catalog_sha256 == facts.catalog_sha256 &&
         offer.catalog_signer == kMsiCatalogSigner && !offer.manufacturer_replacement && offer.device_ids.size() == 1 &&
         offer.inf_archive_path == member_path(kMsiLanInfName) &&
         offer.catalog_archive_path == member_path(kMsiLanCatalogName);
}

// Accepts 0x20 (space) to 0x7E (tilde) only, so a tab, a line break or a byte of a UTF-8 sequence
// refuses the whole ID, as does an empty one.
bool is_printable_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxMsiDeviceIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Returns the first match, or null. The pointer refers into `inventory` and is valid only while
// that inventory lives unchanged.
const model::Device* find_device(const model::Inventory& inventory, std::string_view id) {
  const auto found = std::find_if(inventory.devices.begin(), inventory.devices.end(), [&](const model::Device& device) {
    return base::equal_ignore_ascii_case(device.id, id);
  });
  return found == inventory.devices.end() ? nullptr : &*found;
}

bool has_id(const std::vector<std::string>& ids, std::string_view wanted) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return base::equal_ignore_ascii_case(id, wanted); });
}

bool is_recoverable_onboard_device(const model::Device& device) {
  static const FourPartVersion reviewed_version = *parse_four_part_version(kMsiLanVersion);
  // A missing or unreadable version becomes an empty optional, which the test below refuses. The
  // installed version must be strictly lower: a device already at the reviewed version does not
  // qualify.
  const auto installed = device.driver_version ? parse_four_part_version(*device.driver_version) : std::nullopt;
  const bool realtek = device.provider &&
                       std::any_of(std::begin(kLanProviders), std::end(kLanProviders), [&](std::string_view provider) {
                         return base::equal_ignore_ascii_case(*device.provider, provider);
                       });
  // The board's full ID must be among the hardware IDs, while the shorter chip ID may stand in
  // either list. The size limits come before these searches, so oversized lists are never scanned.
  return device.present && device.problem_code == 0 && device.is_signed == true &&
         base::equal_ignore_ascii_case(device.device_class, "net") && device.inf && is_oem_inf_name(*device.inf) &&
         realtek && installed && *installed < reviewed_version && device.hardware_ids.size() <= kMaxLanDeviceIds &&
         device.compatible_ids.size() <= kMaxLanDeviceIds && has_id(device.hardware_ids, kBoardHardwareId) &&
         (has_id(device.hardware_ids, kRtl8125Rev05Id) || has_id(device.compatible_ids, kRtl8125Rev05Id));
}

// Each package file read from the archive at the reviewed address and proved to be the reviewed one.
Result<std::string> read_reviewed_members(const MsiOfferPackage& offer, const MsiLanReviewServices& services) {
  auto metadata = fetch_msi_zip_metadata(reviewed_archive_address(), services.network);
  if (!metadata) return fail(metadata.error());
  // The entity tag and size tie this archive to the one the offer was made from; if the server has
  // replaced it since, the offer's facts no longer describe it.
  if (metadata->etag != offer.archive_etag || metadata->total_size != kMsiLanArchiveBytes) return fail(kRevisionText);
  std::string inf;
  for (const ReviewedFile& file : msi_lan_package_files(services.facts)) {
    const std::string path = member_path(file.name);
    const formats::zip::ZipEntry* member = nullptr;
    // The loop goes on after a match instead of stopping, because a second entry with the same
    // path makes it unclear which file would be meant. Paths are compared exactly, case included.
    for (const formats::zip::ZipEntry& entry : metadata->entries) {
      if (entry.name != path) continue;
      if (member) return fail(kMemberMissingText);
      member = &entry;
    }
    if (!member) return fail(kMemberMissingText);
    auto bytes = read_remote_zip_member(*metadata, *member);
    if (!bytes) return fail(bytes.error());
    // The size is compared first, so a member of the wrong length is refused without being hashed.
    if (bytes->size() != file.bytes || base::sha256_hex(*bytes) != file.sha256) return fail(kMemberChangedText);
    // Only the INF's text is needed afterwards; the catalog and the driver are read just to prove
    // their digests. The move has to follow the hashing above.
    if (file.name == kMsiLanInfName) inf = std::move(*bytes);
  }
  return inf;
}

// One value's compact JSON with every object's keys in ascending byte order.
Result<std::string> sorted_json(std::string text) {
  auto sorted = json::WrittenJson::from_text(std::move(text), json::KeyOrder::Ascending);
  if (!sorted) return fail(sorted.error());
  return sorted->text();
}

// Digests the facts the plan rests on. The review's own id is not a member, so it does not affect
// the result. Adding, dropping or renaming a member changes every binding.
Result<std::string> install_binding(const MsiInstallReview& review, const model::Device& device,
                                    const model::Machine& machine, const MsiOfferPackage& offer,
                                    const MsiLanInstallFacts& facts) {
  auto offer_json = serialize_msi_offer_package(offer);
  if (!offer_json) return fail(offer_json.error());
  // Each value is already JSON text or an error, and is inserted below without quoting. All are
  // written before the loop starts, which then reports the first failure in this order.
  const std::pair<std::string_view, Result<std::string>> members[] = {
      {"archiveSha256", json::write_checked(facts.archive_sha256)},
      {"closure", json::write_checked(review.dependency_graph)},
      {"device", json::write_checked(device)},
      {"licenseReviewComplete", std::string("false")},
      {"machine", json::write_checked(machine)},
      {"offer", offer_json->text()},
      {"preflight", review.preflight.text()},
      {"target", json::write_checked(review.device)}};
  std::string document = "{";
  for (const auto& [key, value] : members) {
    if (!value) return fail(value.error());
    // For the first member the document is just "{", of size 1, so no comma is written; from the
    // second on it is longer and each gets one in front.
    if (document.size() > 1) document += ',';
    document += "\"" + std::string(key) + "\":" + *value;
  }
  document += "}";
  // Sorting the keys at every depth makes the digest independent of the order in which the members
  // were written.
  auto sorted = sorted_json(std::move(document));
  if (!sorted) return fail(sorted.error());
  return base::sha256_hex(*sorted);
}

}  // namespace

Result<MsiLanInstallPlan> plan_msi_lan_install(const model::Inventory& inventory, const MsiDownloadReview& download,
                                               const MsiLanReviewServices& services) {
  const MsiOfferPackage& offer = download.offer;
  if (!is_supported_msi_board(inventory.machine)) return fail(kMachineText);
  if (!is_reviewed_offer(offer, services.facts)) return fail(kOfferText);
  const std::string& device_id = offer.device_ids.front();
  if (!is_printable_id(device_id)) return fail(kDeviceIdentityText);
  // Counting instead of finding refuses both 0 matches and 2 or more, so two IDs that differ only
  // in letter case count as ambiguous.
  const auto matching =
      std::count_if(inventory.devices.begin(), inventory.devices.end(),
                    [&](const model::Device& device) { return base::equal_ignore_ascii_case(device.id, device_id); });
  if (matching != 1) return fail(kDeviceMissingText);
  const model::Device& device = *find_device(inventory, device_id);
  if (!is_recoverable_onboard_device(device)) return fail(kDeviceStateText);
  // The target takes the inventory's spelling of the ID, not the offer's. Its problem code can be
  // a plain 0 because the check above has already required that.
  const model::DriverState target{.device_id = device.id,
                                  .inf = device.inf,
                                  .version = device.driver_version,
                                  .provider = device.provider,
                                  .problem_code = 0};

  auto inf = read_reviewed_members(offer, services);
  if (!inf) return fail(inf.error());
  // The walk relies on `read_reviewed_members` having proved the INF's size and digest.
  auto closure = check_msi_install_package(*inf, services.facts);
  if (!closure) return fail(closure.error());

  auto request = msi_preflight_request(target.device_id);
  if (!request) return fail(request.error());
  auto output = services.run_preflight(*request);
  if (!output) return fail(output.error());
  auto evidence = read_msi_preflight_evidence(*output);
  if (!evidence) return fail(evidence.error());

  auto id = services.uuids.next_v4();
  if (!id) return fail(id.error());
  // The evidence is copied, not moved, because the blockers are read from the same object later in
  // this initialiser. Blockers do not fail the plan; the review carries them.
  MsiInstallReview review =
      make_msi_install_review(MsiReviewInputs{.id = std::move(*id),
                                              .now = services.clock.now_unix_seconds(),
                                              .offer_id = offer.id,
                                              .title = offer.title,
                                              .archive_sha256 = services.facts.archive_sha256,
                                              .device = target,
                                              .hardware_ids = {},
                                              .compatible_ids = {},
                                              .files = msi_lan_package_files(services.facts),
                                              .dependency_graph = std::move(*closure),
                                              .preflight = *evidence,
                                              .found_blockers = msi_lan_preflight_blockers(evidence->text(), target)});
  const model::Device* bound = find_device(inventory, target.device_id);
  if (!bound) return fail(kMissingInstanceText);
  auto binding = install_binding(review, *bound, inventory.machine, offer, services.facts);
  if (!binding) return fail(binding.error());
  const model::Device* listed = find_device(inventory, target.device_id);
  if (!listed) return fail(kMissingDeviceText);
  // The ID lists are filled in only now. The binding takes just the closure, the preflight and the
  // target from the review, so it does not depend on them.
  review.hardware_ids = listed->hardware_ids;
  review.compatible_ids = listed->compatible_ids;
  return MsiLanInstallPlan{.review = std::move(review), .binding = std::move(*binding)};
}

Result<MsiLanInstallPlan> review_msi_lan_install(const model::Inventory& inventory, std::string_view key,
                                                 const StagedMsiPackage& receipt,
                                                 const MsiLanReviewServices& services) {
  // A build that does not know the reviewed archive can match no receipt to it, however the user
  // downloaded and authenticated it; that is the build's gap to say, not the user's step to repeat.
  for (const std::string& pinned :
       {services.facts.archive_sha256, services.facts.inf_sha256, services.facts.catalog_sha256}) {
    if (auto known = downloads::check_pinned_digest(pinned); !known) return fail(known.error());
  }
  // The receipt must agree with both the requested key and the pinned facts, so one kept for
  // another offer or another archive stops here, before the offer is reviewed.
  if (receipt.offer_id != key || receipt.sha256 != services.facts.archive_sha256 ||
      receipt.size_bytes != kMsiLanArchiveBytes || receipt.inf_sha256 != services.facts.inf_sha256 ||
      receipt.catalog_sha256 != services.facts.catalog_sha256 || receipt.catalog_signer != kMsiCatalogSigner) {
    return fail(kReceiptText);
  }
  // The offer is reviewed anew against this inventory, so planning works on its present state and
  // not on what held when the archive was downloaded.
  auto download = review_msi_offer_package(
      inventory, key,
      MsiLibraryServices{.network = services.network, .clock = services.clock, .uuids = services.uuids});
  if (!download) return fail(download.error());
  return plan_msi_lan_install(inventory, *download, services);
}

}  // namespace quillet::vendors::msi
