/*
 * Builds the plan a user reviews before a driver restoration, and later compares the device with
 * what the restoration's receipt recorded. describe_restoration_plan reads the protected journal,
 * inspects the device, matches and verifies the backup, and looks at the device once more before
 * the evidence is hashed into a digest. Plan and digest leave together in one ReviewedRestoration.
 * A failing step ends the work with its error, so no partial plan comes out. The observation
 * functions at the end start from a stored receipt and share no state with the planning ones.
 */
#include "recovery/restoration_plan.h"

#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "broker/protected_records.h"
#include "engine/plan_creation.h"
#include "json/record.h"
#include "json/written_json.h"
#include "native_devices/recorded_states.h"
#include "recovery/recorded_backup.h"
#include "recovery/recovery_history.h"
#include "recovery/recovery_identity.h"

namespace quillet::recovery {
namespace {

// Expects text to begin with the opening brace. The value is serialized before text is touched, so
// a failed member leaves the object as it was.
template <class T>
Result<void> append_member(std::string& text, std::string_view key, const T& value) {
  auto written = json::write_checked(value);
  if (!written) return fail(written.error());
  // The brace alone has size 1, so the first member gets no comma; once a member follows it, the
  // size is above 1 and the next one is separated.
  if (text.size() > 1) text += ',';
  json::append_quoted(text, key);
  text += ':';
  text += *written;
  return {};
}

// Uppercase hex is refused, so a key has a single accepted spelling.
bool is_target_key(std::string_view key) { return base::is_lower_hex(key, base::kSha256HexLength); }

std::vector<std::string> plan_warnings(bool recent_source_point) {
  return {std::string(kSelectedDeviceWarning),
          std::string(recent_source_point ? kRecentPointWarning : kNewPointWarning), std::string(kPolicyWarning),
          std::string(kSaveWorkWarning)};
}

}  // namespace

// Changing a member name, the set of members or the schema number changes the digest, and a plan
// confirmed before the change would no longer match one rebuilt after it.
Result<std::string> plan_digest(std::string_view source_digest, const PlanDigestEvidence& evidence) {
  std::string text = "{";
  const std::vector<std::string> hardware_ids(evidence.hardware_ids.begin(), evidence.hardware_ids.end());
  // A braced list is evaluated left to right, so the members land in the order written here, which
  // is ascending by name. All the appends have run before the loop looks at the first result; a
  // failure then discards the whole text.
  for (auto appended :
       {append_member(text, "candidate", evidence.candidate), append_member(text, "current", evidence.current),
        append_member(text, "currentPackage", evidence.current_package),
        append_member(text, "hardwareIds", hardware_ids), append_member(text, "schema", kPlanDigestSchema),
        append_member(text, "sourceDigest", std::string(source_digest)), append_member(text, "target", evidence.target),
        append_member(text, "targetPackage", evidence.target_package)}) {
    if (!appended) return fail(appended.error());
  }
  text += '}';
  // Every nested object's keys in byte order too, so the digest never depends on a record's declared order.
  auto canonical = json::WrittenJson::from_text(std::move(text), json::KeyOrder::Ascending);
  if (!canonical) return fail(kCannotWriteDigestText);
  return base::sha256_hex(canonical->text());
}

// Only the signatures of the two packages enter the digest, next to the three recorded or observed
// states and the hardware IDs. The evidence struct refers into inspection without copying, which
// is enough because it lives only for this call.
Result<std::string> build_restoration_plan(std::string_view source_digest,
                                           const native_devices::RecordedDeviceInspection& inspection) {
  return plan_digest(source_digest, {.candidate = inspection.exact,
                                     .current = inspection.live,
                                     .current_package = inspection.current_package.signature,
                                     .hardware_ids = inspection.hardware_ids,
                                     .target = inspection.previous,
                                     .target_package = inspection.staged_package.signature});
}

// Device IDs are compared without regard to ASCII case, and the first match in journal order wins
// even if a later update recorded the same device under another title.
std::string recorded_device_name(const model::SourceJournal& journal, std::string_view device_id) {
  for (const model::LifecycleUpdate& update : journal.updates) {
    for (const model::DriverState& before : update.before_state) {
      if (base::equal_ignore_ascii_case(before.device_id, device_id)) return update.title;
    }
  }
  return std::string(model::kUnnamedRecordedDevice);
}

// Succeeds only if select_recovery_target accepts the key, which is why can_review can be set to
// true outright. A refusal passes through as the error, and recorded_targets turns it into an
// entry that cannot be reviewed.
Result<model::RecoveryTarget> describe_recorded_device(const model::SourceJournal& journal,
                                                       std::string_view target_key) {
  auto selected = select_recovery_target(journal, target_key);
  if (!selected) return fail(selected.error());
  return model::RecoveryTarget{.key = std::string(target_key),
                               .device_name = recorded_device_name(journal, selected->previous.device_id),
                               .current_version = selected->installed.version,
                               .previous_version = selected->previous.version,
                               .provider = selected->previous.provider,
                               .can_review = true,
                               .message = std::string(model::kReviewableTargetMessage)};
}

// The order matters: the identity and key are checked before any record is read, the journal
// before the device is inspected, and the backup before the digest is made. The locals holding the
// journal and the backup locks live until the return, so both outlast the digest.
Result<model::ReviewedRestoration> describe_restoration_plan(const PlanEvidence& evidence,
                                                             std::string_view source_operation_id,
                                                             std::string_view target_key) {
  if (auto identity = model::parse_recovery_operation_id(source_operation_id); !identity) return fail(identity.error());
  if (!is_target_key(target_key)) return fail(kInvalidEvidenceText);
  if (auto restart = evidence.check_pending_restart(evidence.clock); !restart) return fail(restart.error());
  // The journal and its receipt stay held, so the digest binds the bytes read here.
  auto source = read_install_journal(source_operation_id);
  if (!source) return fail(source.error());
  auto selected = select_recovery_target(source->journal, target_key);
  if (!selected) return fail(selected.error());
  auto inspection = native_devices::inspect_recorded_device(selected->installed, selected->previous, evidence.native);
  if (!inspection) return fail(inspection.error());
  // The INF name is optional in a recorded state; without it there is nothing to look up in the
  // backups, and the dereference below would be invalid.
  if (!selected->previous.inf) return fail(kMissingTargetInfText);
  const std::string& target_inf = *selected->previous.inf;
  // Compares the staged package's authenticated files with the recorded backups first;
  // verify_recorded_backup then works on the backup folder itself for the same INF.
  if (auto matched =
          match_staged_package_backup(source->journal.backups, target_inf, inspection->staged_package.signature.files);
      !matched) {
    return fail(matched.error());
  }
  auto backup_locks =
      verify_recorded_backup(source->operation_folder, source->root, source->journal.backups, target_inf);
  if (!backup_locks) return fail(backup_locks.error());
  // The inspection was taken before the backup was verified, so the device is checked again here;
  // a change in between ends the review instead of entering the plan.
  if (auto live = native_devices::check_recorded_device_state(*inspection); !live) return fail(live.error());

  // One reading of the clock serves the recency test, the restore point wait and both plan times,
  // so they cannot disagree.
  const std::uint64_t now = evidence.clock.now_unix_seconds();
  const bool recent = is_recent_source_point(source->journal, now);
  // A recent source point can stand in if Windows refuses a new one, so the wait matters only
  // without it. With no recent point and a known wait, the review is refused now rather than after
  // confirmation.
  if (!recent) {
    if (auto wait = evidence.restore_point_wait(now)) {
      return fail(engine::restore_point_wait_message(engine::RestorePointWaitForm::Restoration, *wait));
    }
  }
  auto id = evidence.uuids.next_v4();
  if (!id) return fail(id.error());
  auto target = describe_recorded_device(source->journal, target_key);
  if (!target) return fail(target.error());
  const catalog_readers::CatalogSignature& target_package = inspection->staged_package.signature;
  // Checked before the plan is filled in, because the signer is dereferenced there.
  if (!target_package.catalog_signer) return fail(kMissingCatalogSignerText);
  auto digest = build_restoration_plan(source->source_digest, *inspection);
  if (!digest) return fail(digest.error());

  // The review lasts kRestorationReviewSeconds from the reading above: with now at 1000,
  // expires_at is 1000 plus that constant.
  model::ReviewedRestoration reviewed;
  reviewed.plan = model::RestorationPlan{.id = std::move(*id),
                                         .source_operation_id = std::string(source_operation_id),
                                         .target = std::move(*target),
                                         .created_at = now,
                                         .expires_at = now + model::kRestorationReviewSeconds,
                                         .catalog_signer = *target_package.catalog_signer,
                                         .authenticated_file_count = target_package.files.size(),
                                         .requires_admin = true,
                                         .warnings = plan_warnings(recent)};
  reviewed.reviewed_digest = std::move(*digest);
  return reviewed;
}

// A nonzero problem code rules out both matches, so a device with the target driver and problem
// code 10 counts as different. The target is tested first, so if the target and prior states both
// match, the answer is TargetObserved.
model::RestorationObservation classify_restoration_health(const model::RecoveryResult& receipt,
                                                          const model::DriverState& observed) {
  if (observed.problem_code == 0 && native_devices::same_recorded_driver_state(observed, receipt.target_state)) {
    return model::RestorationObservation::TargetObserved;
  }
  if (observed.problem_code == 0 && native_devices::same_recorded_driver_state(observed, receipt.before_state)) {
    return model::RestorationObservation::PriorStateObserved;
  }
  return model::RestorationObservation::DifferentStateObserved;
}

Result<model::RecoveryResult> observe_restoration_health(base::WallClock& clock, std::string_view source_operation_id,
                                                         std::string_view operation_id) {
  for (std::string_view identity : {source_operation_id, operation_id}) {
    if (auto checked = model::parse_recovery_operation_id(identity); !checked) return fail(checked.error());
  }
  auto receipt = broker::read_recovery_receipt(source_operation_id, operation_id);
  if (!receipt) return fail(receipt.error());
  // The receipt's before_state says which device to look for; what is found may by now carry
  // either driver.
  auto observed = native_devices::check_recorded_device_identity(receipt->before_state);
  if (!observed) return fail(observed.error());
  // Classified in its own statement because the next one moves both the receipt and the observed
  // state away.
  const model::RestorationObservation observation = classify_restoration_health(*receipt, *observed);
  return model::reconcile_receipt(std::move(*receipt), std::move(*observed), observation, clock.now_unix_seconds());
}

}  // namespace quillet::recovery
