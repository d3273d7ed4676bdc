/*
 * Lists, verifies and removes registered packages, each operation taking the library lock for its
 * whole run. Verification goes from the receipt to the publisher, then to the bytes and the
 * content, all through one open package file. Removal takes two calls: review_removal returns a
 * plan with a hash that binds it to what was found, and remove_reviewed opens everything again,
 * recomputes that hash and deletes only if nothing differs. No handle survives between the two
 * calls, so the hash and the plan's time window are what connect them.
 */
#include "package_library/package_library_actions.h"

#include <array>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "downloads/package_sources.h"
#include "json/record.h"
#include "platform/file_reads.h"
#include "trust/publisher.h"

namespace quillet::package_library {
namespace {

using model::PackageFileState;

constexpr std::string_view kPresentWarning =
    "Remove this exact downloaded file and its receipt from the application library. Installed drivers are "
    "unaffected; this is not a rollback.";

// The folder behind a listing, read under the lock the listing holds.
class LockedFolder final : public model::DownloadLibraryFolder {
 public:
  // Keeps references only; the lock and the clock must outlive this object, as they do in
  // list_library.
  LockedFolder(const LibraryLock& lock, base::WallClock& clock) : lock_(lock), clock_(clock) {}

  // Only the record leaves this method. The receipt's handle closes on return, so a listing does
  // not keep receipts open.
  Result<Receipt> read_receipt(std::string_view file_name) override {
    const std::optional<std::string_view> id = identity_in_name(file_name, kReceiptSuffix);
    if (!id) return fail(ErrorKind::invalid, "Invalid downloaded package identity.");
    // The namespace is spelled out because this method has the same name and would hide the free
    // function.
    auto held = package_library::read_receipt(lock_, *id, false, clock_);
    if (!held) return fail(held.error());
    return std::move(held->receipt);
  }

  // Compares identity and length without hashing the contents, which keeps a listing quick:
  // Recorded means the same file at the same length, while check_package_bytes answers for the
  // bytes.
  PackageFileState package_state(const Receipt& receipt) override {
    // Looking before opening separates an absent package from one that is present but cannot be
    // opened; a failed open alone would not tell them apart.
    auto looked = platform::look_without_following(lock_.path() / receipt.file_name);
    if (!looked) return PackageFileState::LocationUnreadable;
    if (!looked->has_value()) return PackageFileState::Missing;
    auto file = open_cache_file_exclusive(lock_.folder(), receipt.file_name, false, false);
    if (!file) return PackageFileState::NotExact;
    auto identity = receipt_file_identity(file->handle());
    if (!identity) return PackageFileState::NotExact;
    // A copy put in place under the same name has another file identity, so it counts as Changed
    // even at equal length.
    if (*identity != receipt.file_identity) return PackageFileState::Changed;
    auto length = platform::file_length(file->handle());
    if (!length) return PackageFileState::NotExact;
    if (*length != receipt.size_bytes) return PackageFileState::Changed;
    return PackageFileState::Recorded;
  }

 private:
  const LibraryLock& lock_;
  base::WallClock& clock_;
};

// Shared by both check_package_bytes overloads, which apply the regular-file rule to their own
// file type and pass the answer in. Identity and length are compared first, so a replaced package
// is refused without reading it through.
Result<void> check_bytes_through(const platform::FileHandle& file, Result<void> regular, const Receipt& receipt,
                                 const downloads::DownloadMonitor& cancel) {
  if (!regular) return regular;
  auto identity = receipt_file_identity(file);
  if (!identity) return fail(identity.error());
  if (*identity != receipt.file_identity) return fail(kReplacedText);
  auto length = platform::file_length(file);
  if (!length) return fail(length.error());
  if (*length != receipt.size_bytes) return fail(kReplacedText);
  // Earlier work on the same handle may have moved its position, and hashing from the middle would
  // report a mismatch for an intact file.
  if (!platform::seek_to_start(file)) return fail(ErrorKind::io, kCannotSeekText);

  std::vector<std::byte> buffer(kBytesCheckChunk);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::uint64_t total = 0;
  for (;;) {
    // Asked before every chunk, so a cancellation waits for one read at most and not for the whole
    // package.
    if (auto cancelled = check_verification_cancelled(cancel); !cancelled) return cancelled;
    auto count = platform::read_some(file, buffer);
    if (!count) return fail(count.error().kind, kCannotReadPackageText, count.error().code);
    if (*count == 0) break;
    // `total` never exceeds the registered size, so the subtraction cannot wrap. With 100 bytes
    // registered and 90 read, a chunk of 20 is more than the remaining 10 and ends the check.
    if (*count > receipt.size_bytes - total) return fail(kExceedsRegisteredLengthText);
    total += *count;
    hasher.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
  }
  // The length test catches a file that ended early, say after 90 of 100 bytes; the digest is then
  // not computed.
  if (total != receipt.size_bytes || hasher.finish_hex() != receipt.sha256) return fail(kBytesMismatchText);
  return {};
}

// A monitor whose cancel flag is never set, for checks that must run to their end.
class NeverCancelled final : public downloads::DownloadMonitor {
 public:
  bool cancel_requested() const override { return false; }
  void report_progress(std::uint64_t) override {}
};

// The content steps, each recording its answer or its failure text; only a
// cancellation ends the verification. The source of the offer says whether its
// packages are inspected; its own check after the manifest, when it has one, is
// the inspections' under its name.
Result<void> run_content_steps(model::PackageVerification& result, const platform::SharedReadFile& package,
                               const Receipt& receipt, const downloads::DownloadMonitor& cancel,
                               const InputsForSource& inputs_for, const downloads::PackageSources& sources) {
  // The offer passed the library's offer check, so the source that registered its prefix is known.
  const auto [source, rule_found] = sources.offer_rule(receipt.offer_id);
  // Relies on verify_package having passed this receipt through check_vendor_offer with the same
  // sources, which refuses an offer without a rule. A new caller must do the same first.
  const downloads::LibraryOfferRule& rule = *rule_found;
  // Inputs that cannot be obtained also end the verification, since no step below can run without
  // them.
  auto read_with = inputs_for(source->manufacturer);
  if (!read_with) return fail(read_with.error());
  const VerificationInputs& inputs = *read_with;
  // An empty text means the source's packages are inspected. Otherwise the text is reported as the
  // inspection error and the envelope stays empty, which skips the manifest and the source's own
  // check as well.
  if (rule.not_inspected_text.empty()) {
    auto envelope = inputs.inspections.read_envelope(package);
    if (envelope) {
      result.envelope = std::move(*envelope);
    } else {
      result.inspection_error = envelope.error().text;
    }
  } else {
    result.inspection_error = std::string(rule.not_inspected_text);
  }

  if (auto cancelled = check_verification_cancelled(cancel); !cancelled) return cancelled;
  std::optional<InspectedPackage> inspected;
  if (result.envelope) {
    auto inspection = inputs.inspections.inspect_package(package, cancel);
    if (inspection) {
      // Copied before the next line moves the whole inspection away.
      result.manifest = inspection->summary;
      inspected = std::move(*inspection);
    } else {
      result.manifest_error = inspection.error().text;
    }
  }

  if (auto cancelled = check_verification_cancelled(cancel); !cancelled) return cancelled;
  const ContentCheck* check = inputs.inspections.content_check(source->manufacturer);
  // Needs both a check registered for this manufacturer and an inspected package; if either is
  // missing, the step is passed over without an error.
  if (check && inspected) {
    (*check)(result, {.package = package,
                      .inspected = *inspected,
                      .version = receipt.version,
                      .sha256 = receipt.sha256,
                      .inventory = inputs.inventory,
                      .work_folder = inputs.work_folder,
                      .cancel = cancel});
  }
  // Catches a cancellation that arrived during the source's check, so a result cut short is not
  // returned as complete.
  return check_verification_cancelled(cancel);
}

}  // namespace

Result<model::DownloadLibrary> list_library(const std::filesystem::path& folder,
                                            const downloads::PackageSources& sources, base::WallClock& clock) {
  auto lock = open_download_lock(folder, sources);
  if (!lock) return fail(lock.error());
  // Uses the raw listing and not list_entries, so the model receives the folder's own order and
  // the one extra entry that shows there were more.
  auto listed = read_folder_entries(*lock);
  if (!listed) return fail(listed.error());
  std::vector<model::LibraryFolderEntry> entries;
  entries.reserve(listed->size());
  for (platform::ListedEntry& entry : *listed) {
    entries.push_back({.name = std::move(entry.name), .size_bytes = entry.size});
  }
  // Reads through `lock`, which stays alive until the model has finished the listing.
  LockedFolder locked(*lock, clock);
  return model::list_download_library(std::move(entries), clock.now_unix_seconds(), locked);
}

Result<void> check_verification_cancelled(const downloads::DownloadMonitor& cancel) {
  if (cancel.cancel_requested()) return fail(ErrorKind::cancelled, kVerificationCancelledText);
  return {};
}

// The shared-read form serves verification; the exclusive one below serves removal, where the
// handle that was checked is also the one deleted through.
Result<void> check_package_bytes(const platform::SharedReadFile& package, const Receipt& receipt,
                                 const downloads::DownloadMonitor& cancel) {
  return check_bytes_through(package.handle(), downloads::require_regular_file(package), receipt, cancel);
}

Result<void> check_package_bytes(const platform::ExclusiveFile& package, const Receipt& receipt,
                                 const downloads::DownloadMonitor& cancel) {
  return check_bytes_through(package.handle(), downloads::require_regular_file(package), receipt, cancel);
}

// Wraps one fixed set of inputs as a lookup that ignores the manufacturer. Capturing by reference
// works because the lookup is used only while this call runs.
Result<model::PackageVerification> verify_package(const std::filesystem::path& folder,
                                                  const downloads::PackageSources& sources, std::string_view id,
                                                  const downloads::DownloadMonitor& cancel, VerificationInputs inputs,
                                                  base::WallClock& clock) {
  return verify_package(
      folder, sources, id, cancel, [&inputs](std::string_view) -> Result<VerificationInputs> { return inputs; }, clock);
}

Result<model::PackageVerification> verify_package(const std::filesystem::path& folder,
                                                  const downloads::PackageSources& sources, std::string_view id,
                                                  const downloads::DownloadMonitor& cancel,
                                                  const InputsForSource& inputs_for, base::WallClock& clock) {
  if (auto checked = model::package_library::check_package_id(id); !checked) return fail(checked.error());
  auto lock = open_download_lock(folder, sources);
  if (!lock) return fail(lock.error());
  // `held` lives to the end of the function, so the receipt stays open without sharing while the
  // package is checked against it.
  auto held = read_receipt(*lock, id, false, clock);
  if (!held) return fail(held.error());
  const Receipt& receipt = held->receipt;
  // read_receipt has already applied this policy; it is asked again for the publisher name that
  // the signature check below needs.
  auto vendor = check_vendor_offer(sources, receipt.offer_id, receipt.version);
  if (!vendor) return fail(vendor.error());
  if (cancel.cancel_requested()) return fail(ErrorKind::cancelled, kCancelledBeforePublisherText);

  // The file opened here is used for all later steps, so signature, digest and content refer to
  // the same file and not to whatever the name points at later.
  auto verified = trust::verify_publisher(lock->path() / receipt.file_name, std::nullopt, {*vendor}, true);
  if (!verified) return fail(verified.error());
  if (auto bytes = check_package_bytes(verified->file(), receipt, cancel); !bytes) return fail(bytes.error());

  // Size and digest can be copied from the receipt because the byte check has just matched them;
  // the publisher is the one found on the file.
  model::PackageVerification result{.package_id = std::string(id),
                                    .size_bytes = receipt.size_bytes,
                                    .sha256 = receipt.sha256,
                                    .publisher = verified->identity(),
                                    .can_install = false,
                                    .message = model::verification_message(*vendor)};
  if (auto steps = run_content_steps(result, verified->file(), receipt, cancel, inputs_for, sources); !steps) {
    return fail(steps.error());
  }
  // Taken after the last step, so it marks the end of the verification and not its start.
  result.checked_at = clock.now_unix_seconds();
  return result;
}

// Has three outcomes: an error, an empty optional when the package is absent, and an open handle
// whose bytes match the receipt. Callers must keep the last two apart, since an absent package
// still allows its receipt to be removed.
Result<std::optional<platform::ExclusiveFile>> open_registered_package(const LibraryLock& lock,
                                                                       const Receipt& receipt) {
  auto looked = platform::look_without_following(lock.path() / receipt.file_name);
  if (!looked) return fail(looked.error().kind, kCannotInspectLocationText, looked.error().code);
  if (!looked->has_value()) return std::optional<platform::ExclusiveFile>{};
  auto package = open_library_file(lock, receipt.file_name, false);
  if (!package) return fail(package.error());
  // Hashes the whole package, so a file that no longer matches its receipt cannot be removed
  // through this path. The time this takes is why remove_reviewed looks at the clock again
  // afterwards.
  if (auto bytes = check_package_bytes(*package, receipt, NeverCancelled{}); !bytes) return fail(bytes.error());
  return std::optional<platform::ExclusiveFile>(std::move(*package));
}

// Hashes a small JSON array: the digest of the raw receipt, the recorded file identity, and true
// or false for a receipt-only removal. Because raw bytes go in, rewriting a receipt with other
// spacing already changes the binding, even if its values are equal.
std::string removal_binding(std::string_view raw_receipt, const Receipt& receipt, bool record_only) {
  std::string text = "[\"" + base::sha256_hex(raw_receipt) + "\",";
  json::append(text, receipt.file_identity);
  text += record_only ? ",true]" : ",false]";
  return base::sha256_hex(text);
}

Result<RemovalReview> review_removal(const std::filesystem::path& folder, const downloads::PackageSources& sources,
                                     std::string_view id, std::uint64_t now, LibraryContext context) {
  if (auto checked = model::package_library::check_package_id(id); !checked) return fail(checked.error());
  auto lock = open_download_lock(folder, sources);
  if (!lock) return fail(lock.error());
  // Opens with delete access although nothing is deleted yet, so a receipt that could not be
  // opened for removal already fails at the review.
  auto held = read_receipt(*lock, id, true, context.clock);
  if (!held) return fail(held.error());
  auto package = open_registered_package(*lock, held->receipt);
  if (!package) return fail(package.error());
  const bool record_only = !package->has_value();
  auto plan_id = context.uuids.next_v4();
  if (!plan_id) return fail(plan_id.error());
  // Plan and binding come from the same read under one lock, so they describe the same state. The
  // lock and both handles are released on return.
  RemovalReview review{.plan = model::removal_plan(std::move(*plan_id), held->receipt, record_only, now),
                       .binding = removal_binding(held->raw, held->receipt, record_only)};
  return review;
}

Result<model::PackageRemovalResult> remove_reviewed(const std::filesystem::path& folder,
                                                    const downloads::PackageSources& sources, RemovalReview review,
                                                    bool confirmed, std::uint64_t now, base::WallClock& clock) {
  const model::PackageRemovalPlan& plan = review.plan;
  if (auto checked = model::package_library::check_package_id(plan.id); !checked) return fail(checked.error());
  if (auto checked = model::package_library::check_package_id(plan.package_id); !checked) {
    return fail(checked.error());
  }
  // The values are unsigned, so a plan that expires before it was created would wrap to a huge
  // window; it gets 0 instead.
  const std::uint64_t window = plan.expires_at > plan.created_at ? plan.expires_at - plan.created_at : 0;
  // The plan is valid from its creation up to, but not including, its expiry. The window must
  // equal the fixed review time exactly, so a plan with a later expiry is refused even while `now`
  // lies inside it.
  if (!confirmed || now < plan.created_at || now >= plan.expires_at || window != kRemovalReviewSeconds) {
    return fail(kReviewRequiredText);
  }

  auto lock = open_download_lock(folder, sources);
  if (!lock) return fail(lock.error());
  auto held = read_receipt(*lock, plan.package_id, true, clock);
  if (!held) return fail(held.error());
  auto package = open_registered_package(*lock, held->receipt);
  if (!package) return fail(package.error());
  const Receipt& receipt = held->receipt;
  const bool present = package->has_value();
  // When nothing changed the two flags are opposites; equal ones mean the package appeared or
  // vanished since the review. The plan's own fields are compared as well because the binding
  // covers the receipt and not the plan's text.
  if (present == plan.record_only || removal_binding(held->raw, receipt, plan.record_only) != review.binding ||
      plan.file_name != receipt.file_name || plan.version != receipt.version || plan.size_bytes != receipt.size_bytes ||
      plan.sha256 != receipt.sha256) {
    return fail(kTargetChangedText);
  }
  // Validation may have taken long, so the later of both times decides: with expiry at 1020, a
  // `now` of 1010 and a clock at 1025 the removal is refused. A clock behind `now` gains no time.
  if (std::max(now, clock.now_unix_seconds()) >= plan.expires_at) return fail(kExpiredDuringValidationText);

  model::PackageRemovalResult result{.package_id = plan.package_id};
  if (present) {
    // The package goes first: if this fails, the receipt is still there and the package stays
    // registered. In the other order a failure would leave an orphan for the next quota check to
    // sweep.
    if (auto deleted = delete_by_handle(std::move(**package)); !deleted) return fail(deleted.error());
    result.removed_package = true;
    // A failure here is recorded in the result and not returned as an error, since the package is
    // already gone. The remaining receipt can be removed later by a receipt-only review.
    result.removed_receipt = delete_by_handle(std::move(held->handle)).has_value();
    result.message =
        std::string(result.removed_receipt ? model::kRemovedPackageAndReceipt : model::kRemovedPackageOnly);
    return result;
  }
  // Nothing else has been removed on this path, so a failure is returned as a plain error.
  if (auto deleted = delete_by_handle(std::move(held->handle)); !deleted) return fail(deleted.error());
  result.removed_receipt = true;
  result.message = std::string(model::kRemovedReceiptOnly);
  return result;
}

}  // namespace quillet::package_library
