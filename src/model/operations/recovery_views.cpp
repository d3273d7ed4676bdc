/*
 * Maps the Recovery screen's answer structs to their JSON keys and derives two values: the view of
 * a recorded operation and the key of a device. The tables tie JSON names to struct members, so a
 * renamed key changes the exchanged format while a renamed member does not. make_recovery_view
 * turns a journal entry into one display row, folding the backup and restore point facts into its
 * message. recovery_target_key reduces a device ID to a digest. Both functions work from their
 * argument alone and keep no state between calls.
 */
#include "model/operations/recovery_views.h"

#include "base/digest.h"

namespace quillet::model {

const json::RecordTable<RecoveryView> RecoveryView::json_table{
    "RecoveryView",
    json::Strict,
    json::field("id", &RecoveryView::id),
    json::field("createdAt", &RecoveryView::created_at),
    json::field("status", &RecoveryView::status),
    json::field("deviceNames", &RecoveryView::device_names),
    json::field("backupCount", &RecoveryView::backup_count),
    json::field("rebootRequired", &RecoveryView::reboot_required),
    json::field("message", &RecoveryView::message),
    json::field("canRestore", &RecoveryView::can_restore)};

// The unnamed parameter carries no value; its type picks the overload for this enum. A new blocker
// needs its own row here, because these texts are the form in which a device's blockers are
// written.
const json::EnumTable<RecoveryBlocker>& json_texts(RecoveryBlocker) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::EnumTable<RecoveryBlocker> table{
      {RecoveryBlocker::CurrentDriverChanged, "currentDriverChanged"},
      {RecoveryBlocker::AlreadyAtRecordedTarget, "alreadyAtRecordedTarget"},
      {RecoveryBlocker::TargetPackageNotStaged, "targetPackageNotStaged"},
      {RecoveryBlocker::NoExactRecordedCandidate, "noExactRecordedCandidate"},
      {RecoveryBlocker::AmbiguousRecordedCandidate, "ambiguousRecordedCandidate"},
      {RecoveryBlocker::PackageAuthenticationRequired, "packageAuthenticationRequired"},
      {RecoveryBlocker::PackageEffectsReviewRequired, "packageEffectsReviewRequired"},
      {RecoveryBlocker::RecordedBackupIdentityRequired, "recordedBackupIdentityRequired"},
      {RecoveryBlocker::CurrentWindowsPolicyReviewRequired, "currentWindowsPolicyReviewRequired"},
      {RecoveryBlocker::ProtectedRecoveryPlanRequired, "protectedRecoveryPlanRequired"},
      {RecoveryBlocker::RecoveryExecutionNotEnabled, "recoveryExecutionNotEnabled"}};
  return table;
}

const json::RecordTable<RecoveryDevice> RecoveryDevice::json_table{
    "RecoveryDevice",
    json::Strict,
    json::field("deviceId", &RecoveryDevice::device_id),
    json::field("currentVersion", &RecoveryDevice::current_version),
    json::field("previousVersion", &RecoveryDevice::previous_version),
    json::field("candidateCount", &RecoveryDevice::candidate_count),
    json::field("currentMatchesRecorded", &RecoveryDevice::current_matches_recorded),
    json::field("canRestore", &RecoveryDevice::can_restore),
    json::field("blockers", &RecoveryDevice::blockers),
    json::field("packageAssessment", &RecoveryDevice::package_assessment),
    json::field("packageAssessmentError", &RecoveryDevice::package_assessment_error),
    json::field("message", &RecoveryDevice::message)};

const json::RecordTable<RecoveryTarget> RecoveryTarget::json_table{
    "RecoveryTarget",
    json::Strict,
    json::field("key", &RecoveryTarget::key),
    json::field("deviceName", &RecoveryTarget::device_name),
    json::field("currentVersion", &RecoveryTarget::current_version),
    json::field("previousVersion", &RecoveryTarget::previous_version),
    json::field("provider", &RecoveryTarget::provider),
    json::field("canReview", &RecoveryTarget::can_review),
    json::field("message", &RecoveryTarget::message)};

// The reviewed digest has no field here on purpose: it sits beside the plan in
// ReviewedRestoration, and adding it to this table would send it to the front-end.
const json::RecordTable<RestorationPlan> RestorationPlan::json_table{
    "RestorationPlan",
    json::Strict,
    json::field("id", &RestorationPlan::id),
    json::field("sourceOperationId", &RestorationPlan::source_operation_id),
    json::field("target", &RestorationPlan::target),
    json::field("createdAt", &RestorationPlan::created_at),
    json::field("expiresAt", &RestorationPlan::expires_at),
    json::field("catalogSigner", &RestorationPlan::catalog_signer),
    json::field("authenticatedFileCount", &RestorationPlan::authenticated_file_count),
    json::field("requiresAdmin", &RestorationPlan::requires_admin),
    json::field("warnings", &RestorationPlan::warnings)};

// The order of these fields is part of the digest input, so a new key must go in at its sorted
// place, not at the end. For instance, "matchesExactHardwareId" precedes "matchesRecordedTarget"
// because E sorts before R, and "provider" precedes "publishedInf" because r sorts before u.
const json::RecordTable<NativeCandidate> NativeCandidate::json_table{
    "NativeCandidate",
    json::Strict,
    json::field("description", &NativeCandidate::description),
    json::field("hardwareId", &NativeCandidate::hardware_id),
    json::field("installFlags", &NativeCandidate::install_flags),
    json::field("matchesExactHardwareId", &NativeCandidate::matches_exact_hardware_id),
    json::field("matchesRecordedTarget", &NativeCandidate::matches_recorded_target),
    json::field("provider", &NativeCandidate::provider),
    json::field("publishedInf", &NativeCandidate::published_inf),
    json::field("rank", &NativeCandidate::rank),
    json::field("section", &NativeCandidate::section),
    json::field("version", &NativeCandidate::version)};

namespace {

// Changing this text changes the key of every device, so keys already held in requests and
// receipts would no longer match.
constexpr std::string_view kTargetKeyDomain = "harnel-recovery-target-v1";

}  // namespace

// Appends two facts to the recorded message. With the message "Done.", verified backups and
// restore point 12, the result is "Done. Verified backups: true. Restore point: 12."
RecoveryView make_recovery_view(const RecoveryEntry& entry) {
  std::string message = entry.message;
  message += " Verified backups: ";
  message += entry.backups_verified ? "true" : "false";
  message += ". Restore point: ";
  // Presence is tested, not the number, so a recorded ID of 0 would still be shown as 0.
  message += entry.restore_point_id ? std::to_string(*entry.restore_point_id) : "Not recorded";
  message += ".";
  return RecoveryView{.id = entry.operation_id,
                      .created_at = entry.created_at,
                      .status = entry.status,
                      .device_names = entry.device_names,
                      .backup_count = entry.backup_file_count,
                      .reboot_required = entry.reboot_required,
                      .message = std::move(message),
                      .can_restore = entry.can_restore};
}

// IDs that differ only in ASCII letter case get the same key, so a device is still found when its
// ID comes back in another case.
std::string recovery_target_key(std::string_view device_id) {
  std::string bytes(kTargetKeyDomain);
  // Must be appended explicitly, since the string_view above does not include its terminator. It
  // marks where the domain text ends and the ID begins.
  bytes.push_back('\0');
  for (char c : device_id) {
    // Plain arithmetic keeps the result independent of the locale: 'V' is 86, and 86 - 65 + 97
    // gives 118, which is 'v'. Bytes outside A to Z, including those of UTF-8 sequences, pass
    // through unchanged.
    bytes.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return base::sha256_hex(bytes);
}

}  // namespace quillet::model
