/*
 * Takes an Ethernet kit through three steps: a device request becomes a short-lived review, the
 * review becomes a folder with archive and manifest, and that folder is checked against the PC it
 * is used on. The first and last steps both run review_ethernet_kit_target, so the configuration
 * digest in the manifest and the one worked out again at the end come from the same code.
 * EthernetKitOperations wraps the free functions in dialogs and the host's operation slot, and
 * holds one review between its review and export calls. An export needs the id of that review
 * before it expires.
 */
#include "vendors/intel/intel_ethernet_kit.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/uuid.h"
#include "candidates/update_identity.h"
#include "downloads/cache_files.h"
#include "downloads/pinned_digest.h"
#include "json/record.h"
#include "model/scan/history.h"
#include "offline/offline_inventory.h"
#include "platform/cache_files.h"
#include "platform/folder_removal.h"
#include "vendors/common/source_operation.h"
#include "vendors/intel/intel_offers.h"

namespace quillet::vendors::intel {
namespace {

using offline::check_kit_cancelled;
using offline::check_kit_free_space;
using offline::check_kit_path;
using offline::NewKitFolder;

constexpr std::string_view kIntelNamePrefix = "Intel ";

// How far `later` lies after `earlier`; nothing when it does not.
std::uint64_t after(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// Strips the prefix as often as it repeats, so "Intel Intel X" and "Intel X" both give "X"; a name
// without it stays whole.
std::string adapter_model(std::string_view name) {
  while (name.starts_with(kIntelNamePrefix)) name.remove_prefix(kIntelNamePrefix.size());
  return std::string(name);
}

// The digest of the target as a document of the matched devices alone would
// carry it, read back as any request is read.
Result<std::string> target_configuration(const model::Inventory& matched, std::uint64_t now) {
  // The manifest carries the digest made for the request, and verify_ethernet_kit_folder compares
  // it with one made from the target's own inventory, so both must come by this one route.
  auto written = offline::write_offline_inventory(matched, now);
  if (!written) return std::unexpected(written.error());
  auto read = offline::read_offline_inventory(*written);
  if (!read) return std::unexpected(read.error());
  return std::move(read->target_configuration_sha256);
}

// Fills a new kit folder: the archive first, then the manifest that vouches for it.
Result<void> fill_kit(const EthernetReview& review, const NewKitFolder& kit, const EthernetKitWriter& writer) {
  {
    // The block closes the archive before the manifest is written and the folder gets its final
    // name.
    auto archive = downloads::open_cache_file_exclusive(kit.chain, kIntelEthernetArchiveName, true, true);
    if (!archive) return std::unexpected(archive.error());
    auto downloaded = download_intel_ethernet_kit(
        *archive,
        EthernetTransfer{
            .network = writer.network, .cancel = writer.cancel, .progress = writer.progress, .facts = writer.facts});
    if (!downloaded) return std::unexpected(downloaded.error());
  }
  // Catches a cancel that arrives as the transfer ends, while the folder still has no manifest.
  // After this, fill_kit no longer looks at the flag.
  if (auto cancelled = check_kit_cancelled(writer.cancel); !cancelled) return cancelled;
  const KitReceipt receipt{.kind = std::string(kEthernetKitKind),
                           .configuration = review.configuration,
                           .archive_sha512 = writer.facts.sha512};
  auto bytes = json::write_checked(receipt);
  if (!bytes) return std::unexpected(bytes.error());
  return offline::write_kit_file(kit.chain, kReceiptFileName, *bytes);
}

// What a kit made goes again: its two files, then the folder once nothing
// holds it and nothing else is in it. The failure that ended the kit is the
// one answered, so these are not.
void remove_kit_folder(const std::filesystem::path& folder) {
  {
    // The chain lives only in this block, so it is released before remove_empty_folder runs. A
    // folder that cannot be opened is left as it is.
    auto chain = downloads::open_cache_directory(folder, false);
    if (!chain) return;
    (void)downloads::remove_incomplete_file(*chain, kReceiptFileName);
    (void)downloads::remove_incomplete_file(*chain, kIntelEthernetArchiveName);
  }
  (void)platform::remove_empty_folder(folder);
}

// Needs a kit that is set. The path is copied first because the reset destroys the kit, and the
// reset precedes the removal because the kit's own chain would still hold the folder.
void remove_failed_kit(std::optional<NewKitFolder>& kit) {
  const std::filesystem::path folder = kit->path;
  kit.reset();
  remove_kit_folder(folder);
}

// A kit folder under the visible name that builds before the hidden name gave
// a kit while it was written, holding at most a part of its archive: every
// build writes the receipt last and only then is a kit finished, so a folder
// without one was never a kit. A folder holding anything else is the user's.
bool is_unfinished_visible_kit(const std::filesystem::path& folder, std::string_view name) {
  // The prefix "EthernetKit" has 11 characters, so the dash must be at index 11 and the UUID
  // starts at 12. The length test comes before the index: a folder named just "EthernetKit" has no
  // character there.
  const std::string_view prefix = kEthernetKitFolderPrefix;
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-' ||
      !base::parse_v4_uuid(name.substr(prefix.size() + 1))) {
    return false;
  }
  auto held = platform::FolderHandle::open(folder);
  if (!held || !held->folder) return false;
  auto entries = held->folder->list();
  // all_of is true for an empty list, so a folder left before its archive was created counts as
  // unfinished too. Any other name, the manifest's included, makes the answer false, which keeps
  // finished kits from removal.
  return entries && std::ranges::all_of(*entries, [](const platform::ListedEntry& entry) {
           return entry.name == kIntelEthernetArchiveName;
         });
}

// Kits that an export killed before their naming left in the chosen folder,
// under the hidden name only this program gives them, and those that an older
// build's export killed left under the visible name. A kit another export
// still writes holds its archive open, so that folder is not emptied and stays.
void remove_abandoned_kits(const downloads::HeldDirectoryChain& chosen) {
  // Cleanup is best effort: a folder that cannot be listed ends it silently and the export goes
  // on.
  auto entries = chosen.folder().list();
  if (!entries) return;
  for (const platform::ListedEntry& entry : *entries) {
    const std::filesystem::path folder = chosen.path() / entry.name;
    // The hidden name is proof enough by itself. The visible one is also what a finished kit
    // carries, so there the contents are looked at as well.
    if (!offline::is_unfinished_kit_name(entry.name, kEthernetKitFolderPrefix) &&
        !is_unfinished_visible_kit(folder, entry.name)) {
      continue;
    }
    // A matching hidden name does not prove that the entry is a folder; a file with such a name
    // stays, as does an entry whose kind cannot be read.
    auto kind = platform::look_without_following(folder);
    if (kind && *kind == platform::ObjectKind::directory) remove_kit_folder(folder);
  }
}

}  // namespace

EthernetKitResult ethernet_kit_result(const EthernetReview& review, std::optional<std::filesystem::path> directory) {
  return EthernetKitResult{.id = review.id,
                           .model = review.model,
                           .adapters = review.adapters,
                           .size_bytes = review.size_bytes,
                           .file_name = review.file_name,
                           .directory = directory ? std::optional<std::string>(directory->string()) : std::nullopt};
}

Result<EthernetReview> review_ethernet_kit_target(const model::Inventory& inventory, std::uint64_t now,
                                                  const model::Settings* settings, const IntelEthernetKitFacts& facts) {
  if (settings != nullptr) {
    // Every saved exclusion is checked before one is compared, even if no adapter matches: one
    // without a key fails the review, since it could stand for a choice that would go unnoticed.
    for (const model::UpdateExclusion& exclusion : settings->ignored_updates) {
      if (!candidates::update_has_key(exclusion)) return fail(kInvalidExclusionText);
    }
  }
  // The copy keeps the machine's fields and drops its devices, so the digest is made from the
  // served adapters alone, in inventory order. Otherwise unrelated hardware would enter the
  // document too.
  model::Inventory matched = inventory;
  matched.devices.clear();
  std::vector<EthernetAdapterModel> adapters;
  for (const model::Device& device : inventory.devices) {
    const IntelEthernetAdapter* row = match_intel_ethernet_adapters(inventory, device);
    if (row == nullptr) continue;
    // An error here ends the whole review instead of skipping the device, because leaving an
    // adapter out would give the digest of a smaller target.
    auto offer = review_intel_ethernet_kit(inventory, device, now, facts);
    if (!offer) return std::unexpected(offer.error());
    // An offer the device cannot take is one whose driver is already current.
    if (!*offer || !(*offer)->can_download) continue;
    if (settings != nullptr) {
      const model::Update candidate = intel_offer_to_candidate(**offer);
      const bool ignored = std::ranges::any_of(settings->ignored_devices, [&](const std::string& id) {
        return base::equal_ignore_ascii_case(id, device.id);
      });
      const bool excluded = std::ranges::any_of(settings->ignored_updates, [&](const model::UpdateExclusion& each) {
        return candidates::same_update(each, candidate);
      });
      // One excluded adapter refuses the whole kit; the others are not served without it. Devices
      // that need no driver were skipped above, so an exclusion on those has no effect here.
      if (ignored || excluded) return fail(kEthernetExcludedText);
    }
    matched.devices.push_back(device);
    adapters.push_back({.model = adapter_model(row->adapter_name),
                        .version = std::string(row->driver_version),
                        .inf_path = std::string(row->inf_path)});
  }
  if (adapters.empty()) return fail(kNoEthernetAdapterText);
  auto configuration = target_configuration(matched, now);
  if (!configuration) return std::unexpected(configuration.error());
  // The zero expiry keeps this review from being written as a kit, since write_ethernet_kit
  // refuses once now >= expires_at. check_ethernet_kit_request fills in the id and the expiry.
  return EthernetReview{.id = "",
                        .model = inventory.machine.model,
                        .adapters = std::move(adapters),
                        .size_bytes = facts.size_bytes,
                        .file_name = std::string(kIntelEthernetArchiveName),
                        .configuration = std::move(*configuration),
                        .expires_at = 0};
}

Result<EthernetReview> check_ethernet_kit_request(std::string_view request, std::uint64_t now, base::UuidSource& uuids,
                                                  const IntelEthernetKitFacts& facts) {
  auto imported = offline::read_offline_inventory(request);
  if (!imported) return std::unexpected(imported.error());
  const std::uint64_t exported = imported->exported_at;
  const std::uint64_t scanned = imported->inventory.scanned_at;
  // Each time is tested in both directions, as after answers 0 for the wrong order instead of
  // wrapping. An export stamped 200 seconds ahead of this clock passes, one 301 ahead fails. The
  // scan's age counts separately: a fresh export of a 31-day-old scan is refused.
  if (after(exported, now) > kRequestClockAllowanceSeconds || after(now, exported) > kRequestAgeLimitSeconds ||
      after(scanned, exported) > kRequestClockAllowanceSeconds || after(now, scanned) > kRequestAgeLimitSeconds) {
    return fail(kOldRequestText);
  }
  auto review = review_ethernet_kit_target(imported->inventory, now, nullptr, facts);
  if (!review) return review;
  auto id = uuids.next_v4();
  if (!id) return std::unexpected(id.error());
  review->id = std::move(*id);
  // The earliest limit wins. For a recent request that is now + 600, but one exported 2,591,900
  // seconds ago has 100 seconds left of its 2,592,000, so its review lasts 100 at most.
  review->expires_at =
      std::min({exported + kRequestAgeLimitSeconds, scanned + kRequestAgeLimitSeconds, now + kEthernetReviewSeconds});
  return review;
}

Result<EthernetKitResult> write_ethernet_kit(const EthernetReview& review, const std::filesystem::path& folder,
                                             std::uint64_t now, const EthernetKitWriter& writer) {
  // The moment of expiry already counts as expired. No kit folder exists until new_offline_folder
  // succeeds, so failures before it have none to remove.
  if (now >= review.expires_at) return fail(kEthernetReviewExpiredText);
  if (auto cancelled = check_kit_cancelled(writer.cancel); !cancelled) return std::unexpected(cancelled.error());
  // An archive that could only be refused once fetched makes no folder.
  if (auto known = downloads::check_pinned_digest(writer.facts.sha512); !known) return std::unexpected(known.error());
  if (auto checked = check_kit_path(folder); !checked) return std::unexpected(checked.error());
  auto chosen = downloads::open_cache_directory(folder, false);
  if (!chosen) return std::unexpected(chosen.error());
  if (auto room = check_kit_free_space(*chosen, writer.facts.size_bytes + kEthernetManifestRoomBytes); !room) {
    return std::unexpected(room.error());
  }
  // Runs before the new folder is made, so the listing cannot include the kit about to be written.
  remove_abandoned_kits(*chosen);
  auto made = offline::new_offline_folder(folder, kEthernetKitFolderPrefix, writer.uuids);
  if (!made) return std::unexpected(made.error());
  std::optional<NewKitFolder> kit(std::move(*made));
  if (auto filled = fill_kit(review, *kit, writer); !filled) {
    remove_failed_kit(kit);
    return std::unexpected(filled.error());
  }
  // Copied because the move below gives the kit away, and a failed naming still needs a path to
  // clean up by.
  const std::filesystem::path unfinished = kit->path;
  auto named = offline::name_finished_kit(std::move(*kit));
  if (!named) {
    remove_kit_folder(unfinished);
    return std::unexpected(named.error());
  }
  return ethernet_kit_result(review, *named);
}

// The archive is read last, so a wrong folder or PC is refused before the longest step. It is
// reviewed against `facts`, not against what the manifest says.
Result<EthernetKitResult> verify_ethernet_kit_folder(const std::filesystem::path& folder,
                                                     const model::Inventory& inventory, const model::Settings& settings,
                                                     std::uint64_t now, const IntelEthernetKitFacts& facts) {
  if (auto current = offline::check_current_evidence(inventory, now); !current) return std::unexpected(current.error());
  if (auto checked = check_kit_path(folder); !checked) return std::unexpected(checked.error());
  auto held = downloads::open_cache_directory(folder, false);
  if (!held) return std::unexpected(held.error());
  auto entries = held->folder().list();
  if (!entries) return std::unexpected(entries.error());
  // Only extra names are refused here; a missing manifest or archive is left to the read and the
  // open further down.
  for (const platform::ListedEntry& entry : *entries) {
    if (entry.name != kReceiptFileName && entry.name != kIntelEthernetArchiveName) {
      return fail(kExtraKitFilesText);
    }
  }
  auto bytes = offline::read_bounded_kit_file(folder / kReceiptFileName, kMaxReceiptBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto receipt = read_receipt(*bytes);
  if (!receipt) return std::unexpected(receipt.error());
  // Worked out afresh from this PC's adapters and exclusions. An adapter that got the driver after
  // the request was made drops out of the set behind the digest; if none is left, the review
  // itself fails.
  auto review = review_ethernet_kit_target(inventory, now, &settings, facts);
  if (!review) return std::unexpected(review.error());
  if (auto matches = check_receipt(*receipt, review->configuration, facts.sha512); !matches) {
    return std::unexpected(matches.error());
  }
  auto archive = downloads::open_cache_file_exclusive(*held, kIntelEthernetArchiveName, false, false);
  if (!archive) return std::unexpected(archive.error());
  if (auto verified = review_intel_ethernet_archive(*archive, facts); !verified) {
    return std::unexpected(verified.error());
  }
  return ethernet_kit_result(*review, folder);
}

const IntelEthernetKitFacts& EthernetKitOperations::facts() const {
  return services_.facts != nullptr ? *services_.facts : intel_ethernet_kit_facts();
}

Result<EthernetKitResult> EthernetKitOperations::review_ethernet_kit(sources::SourceHost& host) {
  if (auto idle = host.check_no_operation_running(); !idle) return std::unexpected(idle.error());
  // A review the user walks away from leaves none behind to export from.
  review_.clear();
  // A failed or cancelled dialog is not answered at once: its error waits in `picked` until the
  // operation has begun, so finish receives it like any other failure. begin_operation can still
  // refuse if something else started during the dialog.
  auto picked = services_.pick_json_file(kEthernetRequestTitle);
  auto operation = host.begin_operation(model::history_kind::kOfflineReview, kEthernetReviewLabel, false);
  if (!operation) return std::unexpected(operation.error());
  auto reviewed = [&]() -> Result<EthernetKitResult> {
    if (!picked) return std::unexpected(picked.error());
    auto request = offline::read_offline_inventory_request(*picked);
    if (!request) return std::unexpected(request.error());
    auto review = check_ethernet_kit_request(*request, host.clock().now_unix_seconds(), host.uuids(), facts());
    if (!review) return std::unexpected(review.error());
    // Kept only once every check has passed, so a refused request leaves the slot cleared.
    review_.keep(*review);
    return ethernet_kit_result(*review, std::nullopt);
  }();
  return operation->finish(std::move(reviewed));
}

Result<EthernetKitResult> EthernetKitOperations::export_ethernet_kit(sources::SourceHost& host,
                                                                     std::string_view plan_id) {
  if (auto idle = host.check_no_operation_running(); !idle) return std::unexpected(idle.error());
  // The kept review is copied, not taken: a failed kit leaves it for another folder.
  const std::optional<EthernetReview> review = review_.find(plan_id);
  // Starts as the failure for an id with no kept review; then no folder dialog opens and this
  // error is returned through the operation.
  Result<std::filesystem::path> folder = fail(kOpenRequestAgainText);
  if (review) {
    folder = services_.pick_folder
                 ? services_.pick_folder(kEthernetFolderTitle)
                 : Result<std::filesystem::path>(fail(ErrorKind::cancelled, offline::kFolderCancelledText));
  }
  auto operation = host.begin_operation(model::history_kind::kDownload, kEthernetExportLabel, true);
  if (!operation) return std::unexpected(operation.error());
  auto exported = [&]() -> Result<EthernetKitResult> {
    if (!folder) return std::unexpected(folder.error());
    const EthernetKitWriter writer{
        .network = services_.network,
        .cancel = host.cancel_token().flag(),
        .progress = [&host](std::uint64_t done,
                            std::uint64_t total) { vendors::update_vendor_download_progress(host, done, total); },
        .facts = facts(),
        .uuids = host.uuids()};
    // `review` can be dereferenced because `folder` holds a path only when a review was found. The
    // clock is read after the dialog, so time spent choosing a folder counts towards the expiry.
    auto written = write_ethernet_kit(*review, *folder, host.clock().now_unix_seconds(), writer);
    if (written) review_.use_up(plan_id);
    return written;
  }();
  return operation->finish(std::move(exported));
}

Result<EthernetKitResult> EthernetKitOperations::verify_ethernet_kit(sources::SourceHost& host) {
  if (auto idle = host.check_no_operation_running(); !idle) return std::unexpected(idle.error());
  auto folder = offline::pick_kit_manifest(services_.pick_json_file);
  auto operation = host.begin_operation(model::history_kind::kOfflineReview, kEthernetVerifyLabel, false);
  if (!operation) return std::unexpected(operation.error());
  auto verified = [&]() -> Result<EthernetKitResult> {
    if (!folder) return std::unexpected(folder.error());
    // Collected after the dialog and inside the operation, so the kit is compared with the PC as
    // it is now.
    auto inventory = services_.collect_inventory();
    if (!inventory) return std::unexpected(inventory.error());
    auto settings = host.settings();
    if (!settings) return std::unexpected(settings.error());
    return verify_ethernet_kit_folder(*folder, *inventory, *settings, host.clock().now_unix_seconds(), facts());
  }();
  return operation->finish(std::move(verified));
}

// This and the next two methods run the typed command and turn its answer into JSON text; a
// failure passes through unchanged.
Result<std::string> EthernetKitOperations::review_kit_request(sources::SourceHost& host) {
  auto kit = review_ethernet_kit(host);
  if (!kit) return std::unexpected(std::move(kit.error()));
  return json::write_checked(*kit);
}

Result<std::string> EthernetKitOperations::export_kit(sources::SourceHost& host, std::string_view plan_id) {
  auto kit = export_ethernet_kit(host, plan_id);
  if (!kit) return std::unexpected(std::move(kit.error()));
  return json::write_checked(*kit);
}

Result<std::string> EthernetKitOperations::verify_kit(sources::SourceHost& host) {
  auto kit = verify_ethernet_kit(host);
  if (!kit) return std::unexpected(std::move(kit.error()));
  return json::write_checked(*kit);
}

}  // namespace quillet::vendors::intel
