/*
 * Runs the package library's commands for the window: list, verify, check driver files, review a
 * removal and remove. Each public command opens a source operation, does its work inside it and
 * passes the result through `finish`. A removal takes two calls: the review stores its outcome in
 * `removal_` under a mutex, and the removal takes it out again by plan id. After a removal the
 * staged identifiers are brought into line with what the library still records, and an activity
 * entry is written.
 */
#include "vendors/common/library_operations.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "downloads/package_sources.h"
#include "model/catalog/download_receipt.h"
#include "model/scan/history.h"

namespace quillet::vendors {
namespace {

namespace actions = package_library;

constexpr std::string_view kNoFilesCheckText = "No source checks the driver files of library packages here.";
constexpr std::string_view kNoContentChecksText = "No source reads the contents of library packages here.";
// Shorter identifiers name no library offer and are never the library's to drop.
constexpr std::size_t kShortestJudgedId = 11;

std::filesystem::path library_folder(const sources::SourceHost& host) {
  return host.app_data_dir() / model::package_library::kPackageFolderName;
}

// The body does not run when the operation cannot begin. Once it has begun, success and failure
// alike go through `finish`, so a body should return its errors and not bypass the frame.
template <class T, class Body>
Result<T> in_frame(sources::SourceHost& host, const SourceOperationRow& row, Body body) {
  auto running = begin_source_operation(host, row);
  if (!running) return fail(running.error());
  return running->finish(body());
}

// After a removal, the staged identifiers keep what the library cannot judge and
// gain the offer of every package it still records.
Result<void> reconcile_staged_ids(sources::SourceHost& host, const std::vector<model::DownloadLibraryEntry>& recorded,
                                  const downloads::PackageSources& sources) {
  auto reconciled = host.edit_staged_ids([&recorded, &sources](std::vector<std::string>& staged) {
    // Erasing comes first and adding second. With offers A and B staged under a restaged prefix
    // and only A still recorded, both are erased and then A is put back, which leaves B out.
    std::erase_if(staged, [&](const std::string& id) { return !keep_staged_id(id, recorded, sources); });
    for (const model::DownloadLibraryEntry& entry : recorded) {
      // The search keeps an identifier from being staged twice, also when two recorded entries
      // share one offer. Entries put back go to the end, so the staged order can change.
      if (std::ranges::find(staged, entry.offer_id) == staged.end()) staged.push_back(entry.offer_id);
    }
    return true;
  });
  if (!reconciled) return fail(reconciled.error());
  return {};
}

// The checks that read the packages of `manufacturer`: its source's own, else the first.
const SourceLibraryChecks* checks_reading(const std::vector<SourceLibraryChecks>& checks,
                                          std::string_view manufacturer) {
  const auto own = std::ranges::find_if(checks, [manufacturer](const SourceLibraryChecks& held) {
    return std::ranges::find(held.manufacturers, manufacturer) != held.manufacturers.end();
  });
  if (own != checks.end()) return &*own;
  return checks.empty() ? nullptr : &checks.front();
}

}  // namespace

// Copies the entries in state "recorded" and keeps their order; entries in another state neither
// restore a staged offer nor justify keeping one.
std::vector<model::DownloadLibraryEntry> collect_recorded_library_entries(
    const std::vector<model::DownloadLibraryEntry>& entries) {
  std::vector<model::DownloadLibraryEntry> recorded;
  std::ranges::copy_if(entries, std::back_inserter(recorded),
                       [](const model::DownloadLibraryEntry& entry) { return entry.state == "recorded"; });
  return recorded;
}

bool keep_staged_id(std::string_view staged_id, const std::vector<model::DownloadLibraryEntry>& recorded,
                    const downloads::PackageSources& sources) {
  // Kept without consulting the rules, so an id such as "short:1", with seven characters, survives
  // each removal.
  if (staged_id.size() < kShortestJudgedId) return true;
  const std::vector<const downloads::LibraryOfferRule*> rules = sources.offer_rules();
  // This pass covers all rules before any component is judged, so a restaged prefix wins over a
  // component prefix of an earlier rule. Dropping the id loses nothing still recorded, because
  // `reconcile_staged_ids` adds recorded offers back.
  for (const downloads::LibraryOfferRule* rule : rules) {
    if (rule->restaged_after_removal && staged_id.starts_with(rule->prefix)) return false;
  }
  for (const downloads::LibraryOfferRule* rule : rules) {
    const std::string_view component = rule->staged_component_prefix;
    if (component.empty() || !staged_id.starts_with(component)) continue;
    // The version lies between the component prefix and the next colon. With the prefix
    // "vendorx:", the id "vendorx:1.2.3:gpio" gives the rest "1.2.3:gpio" and the version "1.2.3".
    const std::string_view rest = staged_id.substr(component.size());
    const std::size_t end = rest.find(':');
    // An id with the component prefix but no second colon names no version to compare, so it is
    // dropped.
    if (end == std::string_view::npos) return false;
    const std::string_view version = rest.substr(0, end);
    // The first rule whose component prefix fits decides, and later rules are not asked. The
    // component stays staged only while a recorded package of that rule has exactly the same
    // version text.
    return std::ranges::any_of(recorded, [&](const model::DownloadLibraryEntry& entry) {
      return entry.offer_id.starts_with(rule->prefix) && entry.version == version;
    });
  }
  // No rule claims this id, so the library has no say over it and it stays.
  return true;
}

Result<model::DownloadLibrary> PackageLibraryOperations::list_vendor_downloads(sources::SourceHost& host) {
  return in_frame<model::DownloadLibrary>(host, kListVendorDownloads, [&] {
    return actions::list_library(library_folder(host), services_.sources, host.clock());
  });
}

Result<model::PackageVerification> PackageLibraryOperations::verify_vendor_download(sources::SourceHost& host,
                                                                                    std::string_view id) {
  return in_frame<model::PackageVerification>(host, kVerifyVendorDownload, [&] { return verify(host, id); });
}

// Expects the operation to be open already, as `verify_vendor_download` arranges.
Result<model::PackageVerification> PackageLibraryOperations::verify(sources::SourceHost& host, std::string_view id) {
  auto inventory = services_.collect_inventory();
  if (!inventory) return fail(inventory.error());
  // Opened for the package's source once the library knows it, and held to the verification's end.
  std::unique_ptr<package_library::PackageInspections> inspections;
  // Declared outside the callback, like the inspections and the inventory, so that what the
  // callback hands over is still alive while `verify_package` works with it.
  std::filesystem::path work_folder;
  // The checks depend on the package's manufacturer, which is not known here from the id alone, so
  // opening them is left to this callback.
  const auto inputs_for = [&](std::string_view manufacturer) -> Result<actions::VerificationInputs> {
    const SourceLibraryChecks* reading = checks_reading(services_.checks, manufacturer);
    if (reading == nullptr) return fail(ErrorKind::unavailable, kNoContentChecksText);
    inspections = reading->checks.open_inspections(host.cancel_token().flag());
    work_folder = host.app_data_dir() / reading->checks.work_folder_name;
    return actions::VerificationInputs{
        .inventory = *inventory, .work_folder = work_folder, .inspections = *inspections};
  };
  const VendorDownloadMonitor cancel(host);
  return actions::verify_package(library_folder(host), services_.sources, id, cancel, inputs_for, host.clock());
}

Result<model::PackageVerification> PackageLibraryOperations::verify_driver_files(sources::SourceHost& host,
                                                                                 std::string_view source,
                                                                                 std::string_view id) {
  const auto held = std::ranges::find(services_.checks, source, &SourceLibraryChecks::source);
  // The source must exist and must also supply a files check, since `run` may be empty. Both cases
  // are refused before an operation begins, because the operation's row comes from the check
  // itself.
  if (held == services_.checks.end() || !held->checks.files_check.run)
    return fail(ErrorKind::unavailable, kNoFilesCheckText);
  const LibraryFilesCheck& check = held->checks.files_check;
  return in_frame<model::PackageVerification>(host, check.row, [&] { return verify_files(host, check, id); });
}

Result<model::PackageVerification> PackageLibraryOperations::verify_files(sources::SourceHost& host,
                                                                          const LibraryFilesCheck& check,
                                                                          std::string_view id) {
  // The inventory is collected afresh for this call, and a failure to collect it ends the check
  // before any package is read.
  auto inventory = services_.collect_inventory();
  if (!inventory) return fail(inventory.error());
  return check.run(library_folder(host), host.app_data_dir(), id, host.cancel_token().flag(), *inventory);
}

Result<model::PackageRemovalPlan> PackageLibraryOperations::review_package_removal(sources::SourceHost& host,
                                                                                   std::string_view id) {
  return in_frame<model::PackageRemovalPlan>(host, kReviewDownloadRemoval, [&] { return review_removal(host, id); });
}

Result<model::PackageRemovalPlan> PackageLibraryOperations::review_removal(sources::SourceHost& host,
                                                                           std::string_view id) {
  auto review = actions::review_removal(library_folder(host), services_.sources, id, host.clock().now_unix_seconds(),
                                        {.clock = host.clock(), .uuids = host.uuids()});
  if (!review) return fail(review.error());
  // Copied before the review is moved into `removal_`, since the caller needs the plan and its id
  // to confirm the removal.
  model::PackageRemovalPlan plan = review->plan;
  const std::lock_guard guard(removal_mutex_);
  // There is one slot, so a new review replaces the previous one, and the older plan id no longer
  // removes anything.
  removal_ = std::move(*review);
  return plan;
}

Result<model::PackageRemovalResult> PackageLibraryOperations::remove_vendor_download(sources::SourceHost& host,
                                                                                     std::string_view plan_id,
                                                                                     bool confirmed) {
  return in_frame<model::PackageRemovalResult>(host, kRemoveReviewedDownload,
                                               [&] { return remove(host, plan_id, confirmed); });
}

Result<model::PackageRemovalResult> PackageLibraryOperations::remove(sources::SourceHost& host,
                                                                     std::string_view plan_id, bool confirmed) {
  std::optional<actions::RemovalReview> review;
  {
    const std::lock_guard guard(removal_mutex_);
    // Taking the review out under the lock makes it single use: of two calls with the same plan
    // id, only one gets it. An id that does not match leaves the held review in place. The lock
    // ends with this block, so it is not held during the file work.
    if (removal_ && removal_->plan.id == plan_id) review = std::exchange(removal_, std::nullopt);
  }
  if (!review) return fail(kRemovalReviewUnavailableText);
  const std::filesystem::path folder = library_folder(host);
  // The review is already spent here, so a refusal, including one over `confirmed`, means the user
  // must review again before another attempt.
  auto removed = actions::remove_reviewed(folder, services_.sources, std::move(*review), confirmed,
                                          host.clock().now_unix_seconds(), host.clock());
  if (!removed) return fail(removed.error());

  // A listing that fails now leaves no recorded entry to put back; the removal stands either way.
  auto listing = actions::list_library(folder, services_.sources, host.clock());
  // With an empty list, component ids judged by version are dropped too, since no recorded package
  // can match them.
  const std::vector<model::DownloadLibraryEntry> recorded =
      listing ? collect_recorded_library_entries(listing->entries) : std::vector<model::DownloadLibraryEntry>{};
  // The removal has already succeeded at this point, so an error returned from here does not mean
  // the package is still in the library. It also ends the call before the activity entry is
  // written.
  if (auto reconciled = reconcile_staged_ids(host, recorded, services_.sources); !reconciled)
    return fail(reconciled.error());

  // The files are gone whatever the history does, so an entry that cannot be
  // saved is said in the answer rather than turning it into a failure.
  const std::string_view outcome =
      removed->removed_receipt ? model::history_outcome::kSuccess : model::history_outcome::kPartial;
  // A missing `removed_receipt` is logged as partial, while the caller still receives the
  // removal's result.
  if (!host.append_activity(kRemoveReviewedDownload.kind, kRemoveReviewedDownload.success_title, removed->message,
                            outcome)) {
    removed->message += kRemovalActivityNotSavedSuffix;
  }
  return removed;
}

}  // namespace quillet::vendors
