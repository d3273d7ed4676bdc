/*
 * Builds the package library's results: the folder listing, the entry for each receipt, the
 * removal plan and the message for a verified package. A listing is cut to its limit, sorted and
 * then classified by file name. Readable receipts become entries according to the state of their
 * package, and whatever can't be matched becomes an issue. The folder is reached only through the
 * DownloadLibraryFolder argument, and nothing here deletes a file; a plan merely describes a
 * removal.
 */
#include "model/catalog/package_library_results.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/utf8.h"
#include "base/uuid.h"

namespace quillet::model {

const json::RecordTable<PayloadSummary> PayloadSummary::json_table{
    "PayloadSummary",
    json::Strict,
    json::field("entries", &PayloadSummary::entries),
    json::field("declaredExpandedBytes", &PayloadSummary::declared_expanded_bytes),
    json::field("compressionMethods", &PayloadSummary::compression_methods),
    json::field("payloadsVerified", &PayloadSummary::payloads_verified)};

const json::RecordTable<PackageVerification> PackageVerification::json_table{
    "PackageVerification",
    json::Strict,
    json::field("packageId", &PackageVerification::package_id),
    json::field("checkedAt", &PackageVerification::checked_at),
    json::field("sizeBytes", &PackageVerification::size_bytes),
    json::field("sha256", &PackageVerification::sha256),
    json::field("publisher", &PackageVerification::publisher),
    json::field("canInstall", &PackageVerification::can_install),
    json::field("message", &PackageVerification::message),
    json::field("envelope", &PackageVerification::envelope),
    json::field("inspectionError", &PackageVerification::inspection_error),
    json::field("manifest", &PackageVerification::manifest),
    json::field("manifestError", &PackageVerification::manifest_error),
    json::field("metadata", &PackageVerification::metadata),
    json::field("metadataError", &PackageVerification::metadata_error),
    json::field("amdMetadata", &PackageVerification::amd_metadata),
    json::field("amdMetadataError", &PackageVerification::amd_metadata_error),
    json::field("payload", &PackageVerification::payload),
    json::field("payloadError", &PackageVerification::payload_error)};

const json::RecordTable<DownloadLibraryEntry> DownloadLibraryEntry::json_table{
    "DownloadLibraryEntry",
    json::Strict,
    json::field("id", &DownloadLibraryEntry::id),
    json::field("offerId", &DownloadLibraryEntry::offer_id),
    json::field("version", &DownloadLibraryEntry::version),
    json::field("fileName", &DownloadLibraryEntry::file_name),
    json::field("sizeBytes", &DownloadLibraryEntry::size_bytes),
    json::field("sha256", &DownloadLibraryEntry::sha256),
    json::field("publisher", &DownloadLibraryEntry::publisher),
    json::field("verifiedAt", &DownloadLibraryEntry::verified_at),
    json::field("state", &DownloadLibraryEntry::state),
    json::field("canVerify", &DownloadLibraryEntry::can_verify),
    json::field("canRemove", &DownloadLibraryEntry::can_remove),
    json::field("canInstall", &DownloadLibraryEntry::can_install),
    json::field("message", &DownloadLibraryEntry::message)};

const json::RecordTable<DownloadLibraryIssue> DownloadLibraryIssue::json_table{
    "DownloadLibraryIssue", json::Strict, json::field("fileName", &DownloadLibraryIssue::file_name),
    json::field("kind", &DownloadLibraryIssue::kind), json::field("message", &DownloadLibraryIssue::message)};

// truncated covers two cases: more entries than the listing limit, and an entry whose size could
// not be read. In both, totalBytes is a partial sum.
const json::RecordTable<DownloadLibrary> DownloadLibrary::json_table{
    "DownloadLibrary",
    json::Strict,
    json::field("checkedAt", &DownloadLibrary::checked_at),
    json::field("entries", &DownloadLibrary::entries),
    json::field("issues", &DownloadLibrary::issues),
    json::field("totalBytes", &DownloadLibrary::total_bytes),
    json::field("maxBytes", &DownloadLibrary::max_bytes),
    json::field("packageLimit", &DownloadLibrary::package_limit),
    json::field("truncated", &DownloadLibrary::truncated)};

const json::RecordTable<PackageRemovalPlan> PackageRemovalPlan::json_table{
    "PackageRemovalPlan",
    json::Strict,
    json::field("id", &PackageRemovalPlan::id),
    json::field("packageId", &PackageRemovalPlan::package_id),
    json::field("fileName", &PackageRemovalPlan::file_name),
    json::field("version", &PackageRemovalPlan::version),
    json::field("sizeBytes", &PackageRemovalPlan::size_bytes),
    json::field("sha256", &PackageRemovalPlan::sha256),
    json::field("recordOnly", &PackageRemovalPlan::record_only),
    json::field("createdAt", &PackageRemovalPlan::created_at),
    json::field("expiresAt", &PackageRemovalPlan::expires_at),
    json::field("warnings", &PackageRemovalPlan::warnings)};

const json::RecordTable<PackageRemovalResult> PackageRemovalResult::json_table{
    "PackageRemovalResult",
    json::Strict,
    json::field("packageId", &PackageRemovalResult::package_id),
    json::field("removedPackage", &PackageRemovalResult::removed_package),
    json::field("removedReceipt", &PackageRemovalResult::removed_receipt),
    json::field("message", &PackageRemovalResult::message)};

// Only builds the text and checks nothing, so it may be used only after the publisher and
// revocation checks have succeeded. The name is inserted as given.
std::string verification_message(std::string_view publisher_name) {
  return "Current file bytes and " + std::string(publisher_name) +
         " Authenticode publisher were verified with revocation checks. This does not establish INF compatibility, "
         "OEM suitability or installation authority.";
}

// Size, hash, publisher and verification time are copied from the receipt and not measured again;
// the state alone decides the text and the actions offered. can_install is left at its default in
// every state.
DownloadLibraryEntry library_entry(const package_library::Receipt& receipt, PackageFileState state) {
  DownloadLibraryEntry entry{.id = receipt.id,
                             .offer_id = receipt.offer_id,
                             .version = receipt.version,
                             .file_name = receipt.file_name,
                             .size_bytes = receipt.size_bytes,
                             .sha256 = receipt.sha256,
                             .publisher = receipt.publisher,
                             .verified_at = receipt.verified_at};
  // There is no default branch, so a new state needs its own case or the entry keeps an unset
  // state and message.
  switch (state) {
    case PackageFileState::Recorded:
      entry.state = "recorded";
      entry.can_verify = true;
      entry.can_remove = true;
      entry.message =
          "Historical download receipt only. Choose Verify to check current bytes, publisher and revocation; "
          "compatibility is not established.";
      break;
    // Sets no action flag, so a file that differs from its receipt is offered neither for
    // verification nor for removal.
    case PackageFileState::Changed:
      entry.state = "changed";
      entry.message =
          "The registered file identity or length changed. It was preserved; automatic cleanup is unavailable.";
      break;
    // With no file left there is nothing to verify, but the receipt can still be removed;
    // removal_plan covers this with record_only.
    case PackageFileState::Missing:
      entry.state = "missing";
      entry.can_remove = true;
      entry.message = "The recorded package is missing. Its bookkeeping receipt can be explicitly removed.";
      break;
    case PackageFileState::LocationUnreadable:
      entry.state = "unavailable";
      entry.message = "The package location could not be read. No files were changed.";
      break;
    // Shares the state text "unavailable" with the unreadable location; only the message tells the
    // two apart.
    case PackageFileState::NotExact:
      entry.state = "unavailable";
      entry.message =
          "The file is busy, linked or unreadable. It was preserved; verification and removal require an exact "
          "regular file.";
      break;
  }
  return entry;
}

namespace {

constexpr std::string_view kNamePrefix = "vendor-";
constexpr std::string_view kReceiptSuffix = ".receipt.json";
constexpr std::string_view kPackageSuffix = ".exe";

// The canonical identity in "vendor-<id><suffix>", if the name has that form.
std::optional<std::string_view> identity_in(std::string_view name, std::string_view suffix) {
  // The size test keeps the unsigned subtraction below from wrapping. "vendor-.exe" has exactly 7
  // + 4 characters, so it passes with an empty identity, which is left to the UUID test.
  if (!name.starts_with(kNamePrefix) || !name.ends_with(suffix) || name.size() < kNamePrefix.size() + suffix.size()) {
    return std::nullopt;
  }
  // The result is a view into name and is valid only as long as name is. For a receipt with a
  // 36-character UUID the name has 56 characters, and 56 - 7 - 13 gives 36.
  const std::string_view id = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - suffix.size());
  if (!base::parse_v4_uuid(id)) {
    return std::nullopt;
  }
  return id;
}

// The longest entry name an issue shows, in characters.
constexpr std::size_t kMaxIssueNameCharacters = 256;

// The entry's name as an issue shows it: valid UTF-8 with every control
// character (C0, DEL, C1) left out, cut to its first 256 characters.
std::string issue_file_name(std::string_view name) {
  // Repairing the text first lets the loop work on bytes: in valid UTF-8, bytes below 0x20 and
  // 0x7F are always whole characters, never part of a longer one.
  const std::string text = base::to_valid_utf8(name);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Skips the second byte as well; left in, it would be a stray continuation byte and make
        // the result invalid UTF-8.
        ++i;
        continue;
      }
    }
    kept += text[i];
  }
  // Cut after filtering, so control characters that were left out don't use up the 256.
  return std::string(base::cut_at_scalar_values(kept, kMaxIssueNameCharacters));
}

// Only the file name is filtered and shortened here; kind and message go through unchanged.
DownloadLibraryIssue library_issue(std::string_view file_name, std::string kind, std::string message) {
  return {.file_name = issue_file_name(file_name), .kind = std::move(kind), .message = std::move(message)};
}

}  // namespace

// Takes the entries by value because it shortens and sorts them. An entry can give rise to more
// than one result: a receipt of unreadable size yields an issue for the size and is still read as
// a receipt.
DownloadLibrary list_download_library(std::vector<LibraryFolderEntry> entries, std::uint64_t checked_at,
                                      DownloadLibraryFolder& folder) {
  DownloadLibrary library{
      .checked_at = checked_at, .max_bytes = kLibraryMaxBytes, .package_limit = kLibraryPackageLimit};
  // Remembered before the resize, after which the size no longer shows that entries were dropped.
  const bool over_limit = entries.size() > kLibraryListingLimit;
  if (over_limit) {
    // The cut comes before the sort, so the entries kept are the first in the caller's order, not
    // the first by name.
    entries.resize(kLibraryListingLimit);
    library.truncated = true;
  }
  std::sort(entries.begin(), entries.end(),
            [](const LibraryFolderEntry& a, const LibraryFolderEntry& b) { return a.name < b.name; });

  // Collected before the main loop because ".exe" sorts before ".receipt.json": a package is
  // reached before its own receipt, so the receipt has to be looked up by name.
  std::set<std::string, std::less<>> listed_names;
  for (const LibraryFolderEntry& entry : entries) {
    listed_names.insert(entry.name);
  }

  for (const LibraryFolderEntry& entry : entries) {
    // Skipped before the size is added, so the lock file counts towards neither the bytes nor the
    // issues, though it does take a place within the listing limit.
    if (entry.name == kLibraryLockFileName) {
      continue;
    }
    if (entry.size_bytes) {
      // The sum stops at the maximum instead of wrapping. With 5 bytes of room and a size of 10,
      // only 5 are added.
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - library.total_bytes;
      library.total_bytes += std::min(*entry.size_bytes, room);
    } else {
      library.truncated = true;
      library.issues.push_back(library_issue(
          entry.name, "unreadableEntry",
          "This entry's size could not be read. The displayed byte count is partial; the entry was preserved."));
    }

    if (identity_in(entry.name, kReceiptSuffix)) {
      // The folder gets the name as listed; the filtered form is for display only and might not
      // match a file.
      auto receipt = folder.read_receipt(entry.name);
      if (!receipt) {
        library.issues.push_back(library_issue(entry.name, "invalidReceipt", receipt.error().text));
      } else {
        // The package's state is asked for only once its receipt has been read, since the receipt
        // says which file to look at.
        library.entries.push_back(library_entry(*receipt, folder.package_state(*receipt)));
      }
    } else if (auto id = identity_in(entry.name, kPackageSuffix)) {
      // Tests only whether a receipt of that name is listed, not whether it can be read. A package
      // with a bad receipt is thus reported once, as invalidReceipt. A package with its receipt
      // listed adds nothing here, as the receipt provides the entry.
      if (!listed_names.contains(package_library::receipt_file_name(*id))) {
        library.issues.push_back(library_issue(
            entry.name, "unregisteredPackage",
            "No completed receipt records this payload. It is preserved and has no cleanup or installation action."));
      }
    } else {
      library.issues.push_back(
          library_issue(entry.name, "unregisteredEntry",
                        "Unregistered or interrupted output was preserved. It has no cleanup or installation action."));
    }
  }

  // Comes after the issues of single entries and has an empty file name because it concerns the
  // whole folder. The message spells out the limit, so it has to change together with
  // kLibraryListingLimit.
  if (over_limit) {
    library.issues.push_back(library_issue(
        "", "entryLimit",
        "The directory exceeds the 128-entry listing limit. This is a partial list and byte count; unlisted files "
        "were not touched."));
  }
  return library;
}

// The caller decides record_only; the disk is not consulted here. The flag also picks the single
// warning. Name, size and hash come from the receipt, so they are filled in even when the package
// is gone.
PackageRemovalPlan removal_plan(std::string plan_id, const package_library::Receipt& receipt, bool record_only,
                                std::uint64_t created_at) {
  // Keeps the expiry from wrapping to a time before the creation. If created_at is 10 below the
  // maximum and the review period is longer than 10 seconds, expires_at becomes the maximum.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - created_at;
  return {.id = std::move(plan_id),
          .package_id = receipt.id,
          .file_name = receipt.file_name,
          .version = receipt.version,
          .size_bytes = receipt.size_bytes,
          .sha256 = receipt.sha256,
          .record_only = record_only,
          .created_at = created_at,
          .expires_at = created_at + std::min(kRemovalReviewSeconds, room),
          .warnings = {record_only ? "The package is already missing. Only its exact bookkeeping receipt will be "
                                     "removed."
                                   : "Remove this exact downloaded file and its receipt from the application library. "
                                     "Installed drivers are unaffected; this is not a rollback."}};
}

}  // namespace quillet::model
