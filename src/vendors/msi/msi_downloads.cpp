/*
 * Finds a board offer again, binds it to the hardware as a reviewed download, and keeps the
 * verified archives in a locked folder where each .zip has a receipt beside it. A review stores a
 * digest over the machine, the devices and the offer; the download repeats the source check and
 * compares that digest before it stores anything. Storing transfers the archive, checks its INF
 * and catalog, and publishes the receipt last, so a receipt marks a finished download. Listing and
 * removal work from these receipts. Functions that change or list the folder take its lock first,
 * and the helpers that receive a held folder expect the lock to be held already.
 */
#include "vendors/msi/msi_downloads.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "formats/zip/zip_reader.h"
#include "platform/file_cursor.h"
#include "trust/catalog_membership.h"
#include "vendors/common/held_package_file.h"
#include "vendors/common/inf_membership.h"
#include "vendors/common/reviewed_download.h"

namespace quillet::vendors::msi {

const json::RecordTable<MsiDownloadReview> MsiDownloadReview::json_table{
    "MsiDownloadReview",
    json::Strict,
    json::field("id", &MsiDownloadReview::id),
    json::field("offer", &MsiDownloadReview::offer),
    json::field("warnings", &MsiDownloadReview::warnings),
    json::field("binding", &MsiDownloadReview::binding),
    json::field("createdAt", &MsiDownloadReview::created_at),
    json::field("expiresAt", &MsiDownloadReview::expires_at)};

namespace {

constexpr std::array<std::string_view, 3> kReviewWarnings{
    "Download the MSI archive for the selected devices. No installer is executed and no driver is changed by this "
    "action.",
    "The archive revision, exact hardware match and selected INF/catalog are reverified. Catalog authentication "
    "covers that base INF, not every executable or optional component in the archive.",
    "Installing this package requires a separate supported installation review, complete payload verification and "
    "the applicable license terms. Downloading does not record license acceptance."};

constexpr std::string_view kSelectOfferText = "Select a current MSI driver offer";
constexpr std::string_view kBusyText = "Another MSI download is using this cache";
constexpr std::string_view kEntryLimitText = "MSI cache entry limit reached";
constexpr std::string_view kReceiptTooLargeText = "MSI receipt exceeds its size limit";
// One text and kind serve every step of writing a receipt, so the message does not tell which step
// failed.
constexpr downloads::StoreFailureText kCannotPersistReceipt{.text = "Cannot persist MSI download receipt",
                                                            .kind = ErrorKind::io};

constexpr downloads::StoreLockRules kLockRules{.file_name = kMsiLockFileName, .busy_text = kBusyText};
constexpr downloads::StoreLimits kLimits{.max_bytes = kMsiLibraryMaxBytes,
                                         .overflow_text = "MSI cache size overflow",
                                         .full_text = "MSI cache limit reached; remove unneeded downloaded packages"};
constexpr downloads::StoreRecordTexts kReceiptTexts{.cannot_inspect = {.text = "Cannot inspect MSI receipt"},
                                                    .too_large = kReceiptTooLargeText,
                                                    .cannot_read = {.text = "Cannot read MSI receipt"},
                                                    .grew = kReceiptTooLargeText};

// Accepts the prefix, then "lan:" or "audio:", then exactly the hexadecimal length of a SHA-256
// digest, 64 digits in either case. Anything before, between or after these parts makes the key
// invalid.
bool is_offer_key(std::string_view key) {
  if (!key.starts_with(kMsiOfferKeyPrefix)) return false;
  std::string_view rest = key.substr(kMsiOfferKeyPrefix.size());
  for (const std::string_view kind : {std::string_view("lan:"), std::string_view("audio:")}) {
    if (rest.starts_with(kind)) return base::is_hex_any_case(rest.substr(kind.size()), base::kSha256HexLength);
  }
  return false;
}

// Whether `name` is an archive name this library gives: a canonical version-4 UUID and ".zip".
bool is_generated_archive_name(std::string_view name) {
  // The suffix test has to come first: it guarantees that the subtraction cannot wrap below zero.
  // The name ".zip" passes it and leaves an empty text, which is no UUID.
  return name.ends_with(kMsiArchiveExtension) &&
         base::parse_v4_uuid(name.substr(0, name.size() - kMsiArchiveExtension.size()));
}

// Whether `name` is a receipt still being written: an archive's receipt name and the suffix.
bool is_partial_receipt_name(std::string_view name) {
  // Peels the endings from the outside in: partial suffix, receipt suffix, then ".zip" and the
  // UUID. A finished receipt lacks the outermost ending and is refused at once.
  if (!name.ends_with(kMsiPartialReceiptSuffix)) return false;
  name.remove_suffix(kMsiPartialReceiptSuffix.size());
  return name.ends_with(kMsiReceiptSuffix) &&
         is_generated_archive_name(name.substr(0, name.size() - kMsiReceiptSuffix.size()));
}

// A download holds the library's lock from its first look at the folder to its
// receipt, so under the lock an archive of a generated name without a receipt,
// or a receipt never named, is what a killed download left: the listing would
// never show it, nobody could remove it, and it would count against the
// limits. The transfer cannot continue such an archive, so it goes. Names
// this library does not give are left alone.
void remove_abandoned_downloads(const downloads::HeldDirectoryChain& folder) {
  auto listed = downloads::list_store(folder, {});
  // Cleaning up is best effort. Both callers list the folder again right afterwards and report a
  // listing error there.
  if (!listed) return;
  downloads::remove_abandoned_entries(folder, *listed, [&folder](std::string_view name) {
    if (is_partial_receipt_name(name)) return true;
    if (!is_generated_archive_name(name)) return false;
    auto receipt =
        platform::look_without_following(folder.path() / (std::string(name) + std::string(kMsiReceiptSuffix)));
    // The archive goes only if the look succeeded and found no receipt. A look that fails says
    // nothing about the receipt, so the archive is kept.
    return receipt && !receipt->has_value();
  });
}

// The sizes of the library's entries other than the lock file.
Result<downloads::StoreUse> library_use(const downloads::HeldDirectoryChain& folder) {
  auto entries = downloads::list_store(folder, {.cannot_list = {.text = "Cannot inspect MSI package cache"},
                                                .limit = kMsiLibraryMaxEntries,
                                                .over_limit_text = kEntryLimitText});
  if (!entries) return fail(entries.error());
  downloads::StoreUse use(kLimits);
  // Files with names the library does not give count towards the limit too, since they take the
  // same space. An entry that cannot be opened or measured fails the whole count, so a download
  // never starts on a total that is too low.
  for (const platform::ListedEntry& entry : *entries) {
    if (entry.name == kMsiLockFileName) continue;
    auto file = downloads::open_cache_file_exclusive(folder, entry.name, false, false);
    if (!file) return fail(file.error());
    auto facts = file->facts();
    if (!facts) return fail(facts.error().kind, "Cannot inspect cache size");
    if (auto added = use.add(facts->size); !added) return fail(added.error());
  }
  return use;
}

}  // namespace

// Runs the board check afresh and returns the package whose identifier equals the key, so the
// offer reflects what the source publishes now and not what an earlier scan saw.
Result<MsiOfferPackage> select_current_msi_offer(const model::Inventory& inventory, std::string_view key,
                                                 const MsiLibraryServices& services) {
  // Malformed keys and unsupported boards are refused here, before the source is asked.
  if (!is_offer_key(key) || !is_supported_msi_board(inventory.machine)) return fail(kSelectOfferText);
  const MsiSourceResult result =
      check_msi_realtek_source(inventory, MsiSourceServices{services.network, services.clock});
  // Packages are searched before the statuses are looked at, so a failed audio check does not
  // block a LAN offer that was found.
  for (const MsiOfferPackage& package : result.packages) {
    if (package.id == key) return package;
  }
  std::string text = "The MSI offer could not be reverified. Scan again. ";
  bool first = true;
  // Collects the messages of the checks that did not complete, separated by spaces, so that the
  // refusal tells the user why the offer could not be found.
  for (const model::SourceStatus& status : result.statuses) {
    if (status.status == model::source_status::kChecked) continue;
    if (!first) text += " ";
    text += status.message;
    first = false;
  }
  return fail(ErrorKind::unavailable, text);
}

// Digests a JSON array of the form [machine,[devices],offer]. Any difference in these serialized
// parts gives another digest, which is how the download notices changed hardware, a changed driver
// or a changed archive.
Result<std::string> bind_msi_download_review(const model::Inventory& inventory, const MsiOfferPackage& offer) {
  std::string document = "[";
  if (!model::serialize_machine(inventory.machine, document)) return fail("Cannot bind MSI download review");
  document += ",[";
  bool first = true;
  // Devices are written in the offer's order, not the inventory's, so a mere reordering of the
  // inventory does not change the digest. A device that is gone ends the binding with not_found.
  for (const std::string& id : offer.device_ids) {
    const auto device = std::ranges::find(inventory.devices, id, &model::Device::id);
    if (device == inventory.devices.end())
      return fail(ErrorKind::not_found, "The selected MSI device is no longer present");
    if (!first) document += ",";
    first = false;
    if (!model::serialize_device(*device, document)) return fail("Cannot bind MSI download review");
  }
  document += "],";
  serialize_msi_offer_package_receipt(offer, document);
  document += "]";
  if (!base::is_valid_utf8(document)) return fail("Cannot bind MSI download review");
  return base::sha256_hex(document);
}

Result<MsiDownloadReview> review_msi_offer_package(const model::Inventory& inventory, std::string_view key,
                                                   const MsiLibraryServices& services) {
  auto offer = select_current_msi_offer(inventory, key, services);
  if (!offer) return fail(offer.error());
  // Read after the source check, so the time that check takes does not shorten the review's
  // validity.
  const std::uint64_t now = services.clock.now_unix_seconds();
  auto id = services.uuids.next_v4();
  if (!id) return fail(id.error());
  auto binding = bind_msi_download_review(inventory, *offer);
  if (!binding) return fail(binding.error());
  return MsiDownloadReview{.id = std::move(*id),
                           .offer = std::move(*offer),
                           .warnings = {kReviewWarnings.begin(), kReviewWarnings.end()},
                           .binding = std::move(*binding),
                           .created_at = now,
                           .expires_at = now + kMsiDownloadReviewSeconds};
}

// Requires a version-4 identifier in its canonical spelling, an explicit confirmation and a
// current review. The comparison with format_uuid refuses other spellings of the same UUID.
Result<void> check_msi_download_acceptance(const MsiDownloadReview& review, bool confirmed, std::uint64_t now) {
  const auto uuid = base::parse_uuid_text(review.id);
  if (!uuid) return fail("Invalid MSI review identity");
  // The start time is included and the end time is not: a review created at 1000 that expires at
  // 1060 is accepted from 1000 to 1059. The first two time tests prove expires_at greater than
  // created_at, so the unsigned subtraction after them cannot wrap. That last test refuses a
  // review with a longer life than this library grants.
  if (base::uuid_version(*uuid) != 4 || !confirmed || review.id != base::format_uuid(*uuid) ||
      review.created_at > now || now >= review.expires_at ||
      review.expires_at - review.created_at > kMsiDownloadReviewSeconds) {
    return fail("A current backend MSI download review and explicit confirmation are required");
  }
  return {};
}

Result<MsiLibraryLock> msi_download_lock(const std::filesystem::path& folder, bool create) {
  return downloads::open_locked_store(folder, create, kLockRules);
}

Result<StagedMsiPackage> read_msi_receipt(const downloads::HeldDirectoryChain& folder, std::string_view file_name) {
  if (!file_name.ends_with(kMsiArchiveExtension)) return fail("Select a generated MSI download");
  // The name must be a UUID before it is joined to the folder, so a text with path separators is
  // refused before any file is opened.
  if (!base::parse_v4_uuid(file_name.substr(0, file_name.size() - kMsiArchiveExtension.size()))) {
    return fail("Invalid MSI download identity");
  }
  auto file = downloads::open_cache_file_exclusive(folder, std::string(file_name) + std::string(kMsiReceiptSuffix),
                                                   false, false);
  if (!file) return fail(file.error());
  auto bytes = downloads::read_store_record(*file, kMsiReceiptFileBound, kReceiptTexts);
  if (!bytes) return fail(bytes.error());
  // The parser gets the file name along with the text, because the receipt has to be judged as
  // that of this archive.
  return read_msi_receipt(std::string_view(*bytes), file_name);
}

// Compares the archive with its receipt by length and SHA-256 of the whole file. It shows that the
// bytes are those recorded at download time; the catalog signature is not evaluated again here.
Result<void> verify_msi_archive(const downloads::HeldDirectoryChain& folder, const StagedMsiPackage& receipt) {
  auto file = downloads::open_cache_file_exclusive(folder, receipt.file_name, false, false);
  if (!file) return fail(file.error());
  auto facts = file->facts();
  if (!facts) return fail(facts.error().kind, "Cannot inspect MSI download");
  // The cheap length test comes first, so a truncated archive is refused without hashing it.
  if (facts->size != receipt.size_bytes) return fail("MSI download length differs from its recorded receipt");
  base::Hasher sha256(base::DigestAlgorithm::sha256);
  std::vector<char> piece(kMsiVerifyPieceBytes);
  std::uint64_t total = 0;
  while (true) {
    auto read = platform::read_at_position(file->handle(), piece);
    if (!read) return fail(read.error().kind, "Cannot verify MSI download");
    if (*read == 0) break;
    total += *read;
    // Stops as soon as more bytes arrive than recorded, so a growing file cannot keep the loop
    // running. A file that shrinks meanwhile ends early and fails the digest comparison.
    if (total > receipt.size_bytes) return fail("MSI download length changed");
    sha256.update(std::string_view(piece.data(), *read));
  }
  if (sha256.finish_hex() != receipt.sha256) return fail("MSI download checksum differs from its recorded receipt");
  return {};
}

// Gives one entry per receipt, whether or not its archive verifies; a damaged archive becomes an
// entry with a message. Errors of the folder itself, such as a busy lock or too many entries, fail
// the whole call.
Result<std::vector<MsiReceiptCheck>> verify_msi_download_receipts(const std::filesystem::path& folder) {
  auto library = msi_download_lock(folder);
  if (!library) return fail(library.error());
  remove_abandoned_downloads(library->folder);
  auto entries = downloads::list_store(library->folder, {.cannot_list = {.text = "Cannot list MSI downloads"},
                                                         .limit = kMsiLibraryMaxEntries,
                                                         .over_limit_text = kEntryLimitText});
  if (!entries) return fail(entries.error());
  std::vector<MsiReceiptCheck> checks;
  for (const platform::ListedEntry& entry : *entries) {
    if (!base::is_valid_utf8(entry.name)) return fail("Invalid MSI cache filename");
    if (!entry.name.ends_with(kMsiReceiptSuffix)) continue;
    // Cutting the receipt suffix gives the archive's name, and read_msi_receipt then checks that
    // it is a generated one. A receipt with a foreign name therefore shows up as a failed entry.
    const std::string archive = entry.name.substr(0, entry.name.size() - kMsiReceiptSuffix.size());
    auto receipt = read_msi_receipt(library->folder, archive);
    if (!receipt) {
      // Listed rather than failing the whole listing, so that it can be removed.
      checks.push_back(MsiReceiptCheck{.receipt = StagedMsiPackage{.file_name = archive},
                                       .integrity_verified = false,
                                       .message = receipt.error().text});
      continue;
    }
    auto verified = verify_msi_archive(library->folder, *receipt);
    // The receipt can be moved here because the verification above has finished with it and its
    // result holds no reference to it.
    checks.push_back(MsiReceiptCheck{.receipt = std::move(*receipt),
                                     .integrity_verified = verified.has_value(),
                                     .message = verified ? std::string(kMsiVerifiedMessage) : verified.error().text});
  }
  // Newest first, and equal times keep the order of the folder listing: times 300, 500, 500 come
  // out as 500, 500, 300.
  std::ranges::stable_sort(checks, std::greater<>{}, [](const MsiReceiptCheck& c) { return c.receipt.verified_at; });
  return checks;
}

namespace {

// What a fresh look at the source finds again of a reviewed offer.
struct FreshMsiOffer {
  MsiOfferPackage offer{};
  // Computed in the same way as the review's binding, so comparing the two texts is enough to
  // detect a change.
  std::string binding{};
};

// The archive of an offer the fresh look bound to its review, transferred,
// checked against its signed metadata and kept with its receipt.
Result<StagedMsiPackage> store_msi_archive(const MsiOfferPackage& offer, const std::filesystem::path& folder,
                                           const std::atomic<bool>& cancel, const MsiTransferProgress& progress,
                                           const MsiLibraryServices& services) {
  // The remote archive is compared with the review before the library is locked, so a replaced
  // archive costs no disk space and does not keep other callers waiting.
  auto metadata = fetch_msi_zip_metadata(offer.package_url, services.network);
  if (!metadata) return fail(metadata.error());
  if (metadata->etag != offer.archive_etag || metadata->total_size != offer.archive_size) {
    return fail("MSI archive changed after review; scan again");
  }
  auto library = msi_download_lock(folder);
  if (!library) return fail(library.error());
  remove_abandoned_downloads(library->folder);
  auto used = library_use(library->folder);
  if (!used) return fail(used.error());
  // Checks room for the full archive size up front, so a library that is too full refuses before
  // the transfer and not in the middle of it.
  if (auto room = used->check_room(offer.archive_size); !room) return fail(room.error());
  auto archive_id = services.uuids.next_v4();
  if (!archive_id) return fail(archive_id.error());
  const std::string archive_name = *archive_id + std::string(kMsiArchiveExtension);
  const std::string receipt_name = archive_name + std::string(kMsiReceiptSuffix);
  // The order of these locals matters, as they are destroyed in reverse: the archive's handle
  // closes first, then the cleanup runs, and the library's lock is released last. Moving clean_up
  // above library would run it without the lock.
  downloads::IncompleteFileCleanup clean_up(library->folder);
  auto archive = downloads::open_cache_file_exclusive(library->folder, archive_name, true, true);
  if (!archive) return fail(archive.error());
  // Registered only after the file was created, so a failed creation cannot lead to the deletion
  // of a file that was already there.
  clean_up.add(archive_name);
  auto sha256 = transfer_msi_archive(*metadata, *archive, cancel, progress);
  if (!sha256) return fail(sha256.error());
  // Reads through the handle that received the transfer, so the members examined come from the
  // file just written and not from whatever the name leads to.
  HeldPackageFile source(archive->handle());
  // The order is relied on below: member 0 is the INF and member 1 the catalog.
  const std::array<std::string, 2> names{offer.inf_archive_path, offer.catalog_archive_path};
  auto members = formats::zip::inspect_downloaded_archive(source, names, false, kZipNoDirectoryText);
  if (!members) return fail(members.error());
  // The count is tested first, because the two index accesses after it need both members. Matching
  // digests mean that the downloaded INF and catalog are the ones the offer was reviewed with.
  if (members->size() != 2 || base::sha256_hex((*members)[0]) != offer.inf_sha256 ||
      base::sha256_hex((*members)[1]) != offer.catalog_sha256) {
    return fail("Downloaded MSI archive differs from its reviewed signed metadata");
  }
  auto signer = trust::verify_staged_inf_catalog(offer.inf_name, (*members)[0], offer.catalog_name, (*members)[1],
                                                 kInfMembershipRefusedPrefix);
  if (!signer) return fail(signer.error());
  // A valid signature is not enough: the signer must be the one named in the offer. The cancel
  // flag is read once more here, the last point at which a cancellation still discards the
  // archive.
  if (*signer != offer.catalog_signer || cancel.load()) return fail("MSI download verification did not complete");
  // The sha256 covers the whole archive as transferred and is what later listings compare with.
  // The two other digests and the signer describe just the INF and its catalog.
  StagedMsiPackage receipt{.offer_id = offer.id,
                           .title = offer.title,
                           .version = offer.version,
                           .file_name = archive_name,
                           .size_bytes = offer.archive_size,
                           .sha256 = std::move(*sha256),
                           .catalog_signer = std::move(*signer),
                           .inf_sha256 = offer.inf_sha256,
                           .catalog_sha256 = offer.catalog_sha256,
                           .verified_at = services.clock.now_unix_seconds(),
                           .can_install = false,
                           .verification_scope = std::string(kMsiVerificationScope)};
  auto encoded = json::write_checked(receipt);
  if (!encoded) return fail("Cannot encode MSI download receipt");
  // The receipt is written whole under a partial name and only then named, so
  // a crash never leaves a short receipt standing for the archive; the partial
  // is removed through its handle unless it takes the receipt's name.
  const downloads::StoreWriteRules receipt_rules{.cannot_write = kCannotPersistReceipt,
                                                 .cannot_flush = kCannotPersistReceipt,
                                                 .invalid_path = kCannotPersistReceipt,
                                                 .cannot_publish = kCannotPersistReceipt,
                                                 .cannot_flush_after = kCannotPersistReceipt,
                                                 .published = [&] { clean_up.add(receipt_name); }};
  // Once the receipt has its final name, the published callback adds it to the cleanup. If a later
  // step such as the flush fails, archive and receipt are then removed together and no receipt is
  // left without its archive.
  if (auto written =
          downloads::write_store_record(library->folder, receipt_name + std::string(kMsiPartialReceiptSuffix),
                                        receipt_name, std::as_bytes(std::span(*encoded)), receipt_rules);
      !written) {
    return fail(written.error());
  }
  // From here on the files stay. Every return above this line leaves the cleanup armed and
  // discards what was created.
  clean_up.clear();
  return receipt;
}

}  // namespace

// Supplies the steps specific to this source to the shared transfer frame: acceptance,
// cancellation, a fresh look at the offer and the comparison with the review. What gets stored is
// the freshly found offer, so its address, size and digests come from the latest check.
Result<StagedMsiPackage> download_msi_archive(const model::Inventory& inventory, const MsiDownloadReview& review,
                                              bool confirmed, const std::filesystem::path& folder,
                                              const std::atomic<bool>& cancel, const MsiTransferProgress& progress,
                                              const MsiLibraryServices& services) {
  // The acceptance is judged as of the start of the transfer, so that the
  // frame's look at it after the fresh one sees the same moment: a review
  // current when the download began is not refused for the time the board
  // check took.
  const std::uint64_t now = services.clock.now_unix_seconds();
  const ReviewedTransferSteps<FreshMsiOffer> steps{
      .check_acceptance = [&] { return check_msi_download_acceptance(review, confirmed, now); },
      .cancel_requested = [&] { return cancel.load(); },
      .cancelled_text = kMsiCancelledText,
      .rebuild = [&]() -> Result<FreshMsiOffer> {
        // Only the identifier is taken from the review; everything else is looked up again in the
        // inventory and at the source.
        auto offer = select_current_msi_offer(inventory, review.offer.id, services);
        if (!offer) return fail(offer.error());
        auto binding = bind_msi_download_review(inventory, *offer);
        if (!binding) return fail(binding.error());
        return FreshMsiOffer{.offer = std::move(*offer), .binding = std::move(*binding)};
      },
      .unchanged = [&](const FreshMsiOffer& fresh) { return fresh.binding == review.binding; },
      .changed_text = "MSI hardware, driver or archive revision changed; review the current offer again"};
  return transfer_reviewed_package(steps, [&](const FreshMsiOffer& fresh) {
    return store_msi_archive(fresh.offer, folder, cancel, progress, services);
  });
}

namespace msi_download {

// Deletes an archive and its receipt if the receipt still carries the digest that was reviewed.
// The bytes of the archive are not hashed, so a damaged one can be removed as well.
Result<void> remove_archive(const std::filesystem::path& folder, std::string_view file_name,
                            std::string_view reviewed_sha256) {
  // Passes false for create, as a removal has no reason to make a library folder that does not
  // exist.
  auto library = msi_download_lock(folder, false);
  if (!library) return fail(library.error());
  // A receipt that no longer reads was reviewed without a digest; one that
  // reads must still name the reviewed archive. A changed or missing archive
  // does not keep its entry in the library for good: the pair is removed.
  auto receipt = read_msi_receipt(library->folder, file_name);
  const std::string_view current = receipt ? std::string_view(receipt->sha256) : std::string_view();
  if (current != reviewed_sha256) {
    return fail("The MSI download changed after the removal review; refresh and review again");
  }
  const std::string receipt_name = std::string(file_name) + std::string(kMsiReceiptSuffix);
  auto archive = platform::look_without_following(library->folder.path() / std::string(file_name));
  if (!archive) return fail(archive.error());
  // An archive that is already missing is no error; the receipt is then all that is left to
  // remove.
  if (*archive) {
    // The archive goes first. If deleting the receipt then fails, the listing still shows the
    // entry, and a repeated review and removal skips the missing archive and tries the receipt
    // again.
    if (auto removed = downloads::remove_incomplete_file(library->folder, file_name); !removed) {
      return fail(removed.error());
    }
  }
  if (auto removed = downloads::remove_incomplete_file(library->folder, receipt_name); !removed) {
    return fail(with_context("The MSI archive was removed, but its receipt could not be removed: ", removed.error()));
  }
  return {};
}

}  // namespace msi_download

}  // namespace quillet::vendors::msi
