/*
 * Reads and checks the JSON observation printed by the NVIDIA preflight script, and builds the
 * check entries, expiry time and machine digest for a verdict. The tables tie records and enums to
 * their JSON names. An observation passes through parse_nvidia_observation, which trims, bounds
 * and parses the text and then has validate_nvidia_native_evidence judge the values, so a caller
 * gets either a record that met those rules or an error. For the verdict, one static rule list
 * fixes the category, possible statuses, details and listing order of the checks, and both
 * install_check_allows and make_install_check look codes up in it.
 */
#include "vendors/nvidia/install_evidence.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {

// validate_nvidia_native_evidence compares the selected node with its census row through the JSON
// text written from this table. A field left out here would therefore also drop out of that
// comparison.
const json::RecordTable<DisplayNode> DisplayNode::json_table{"DisplayNode",
                                                             json::Strict,
                                                             json::field("deviceId", &DisplayNode::device_id),
                                                             json::field("present", &DisplayNode::present),
                                                             json::field("service", &DisplayNode::service),
                                                             json::field("class", &DisplayNode::device_class),
                                                             json::field("problemCode", &DisplayNode::problem_code)};

const json::RecordTable<DisplayCensus> DisplayCensus::json_table{
    "DisplayCensus",
    json::Strict,
    json::field("selected", &DisplayCensus::selected),
    json::field("related", &DisplayCensus::related),
    json::field("totalDeviceCount", &DisplayCensus::total_device_count),
    json::field("includesNonPresent", &DisplayCensus::includes_non_present)};

const json::RecordTable<RestartMarkers> RestartMarkers::json_table{
    "RestartMarkers", json::Strict, json::field("componentServicing", &RestartMarkers::component_servicing),
    json::field("windowsUpdate", &RestartMarkers::windows_update),
    json::field("fileRename", &RestartMarkers::file_rename)};

// The parameter has no name because only its type matters: it picks this overload for the enum.
// The table is built on the first call, and later calls share it.
const json::EnumTable<RestorePolicyState>& json_texts(RestorePolicyState) {
  static const json::EnumTable<RestorePolicyState> table{
      {{RestorePolicyState::NotBlockedByObservedPolicy, "notBlockedByObservedPolicy"},
       {RestorePolicyState::FrequencyBlocked, "frequencyBlocked"},
       {RestorePolicyState::Disabled, "disabled"},
       {RestorePolicyState::Unavailable, "unavailable"}},
      json::EnumForms::TextOrWordObject};
  return table;
}

const json::RecordTable<RestorePolicy> RestorePolicy::json_table{
    "RestorePolicy",
    json::Strict,
    json::field("state", &RestorePolicy::state),
    json::field("frequencyMinutes", &RestorePolicy::frequency_minutes),
    json::field("latestCreatedAt", &RestorePolicy::latest_created_at),
    json::field("creationTested", &RestorePolicy::creation_tested)};

// Parsing only fills these fields. That schema is 1 and that mutationAuthorized is false is
// enforced afterwards by validate_nvidia_native_evidence.
const json::RecordTable<NativeEvidence> NativeEvidence::json_table{
    "NativeEvidence",
    json::Strict,
    json::field("schema", &NativeEvidence::schema),
    json::field("mutationAuthorized", &NativeEvidence::mutation_authorized),
    json::field("checkedAt", &NativeEvidence::checked_at),
    json::field("census", &NativeEvidence::census),
    json::field("driver", &NativeEvidence::driver),
    json::field("restartMarkers", &NativeEvidence::restart_markers),
    json::field("restore", &NativeEvidence::restore)};

// The optional members keep "not observed" apart from an observed false or zero;
// anyObservedPending is a plain flag and cannot express that difference.
const json::RecordTable<RestartEvidence> RestartEvidence::json_table{
    "RestartEvidence",
    json::Strict,
    json::field("windowsUpdateRequired", &RestartEvidence::windows_update_required),
    json::field("windowsUpdateCheckedAt", &RestartEvidence::windows_update_checked_at),
    json::field("installerBusy", &RestartEvidence::installer_busy),
    json::field("msi", &RestartEvidence::msi),
    json::field("recovery", &RestartEvidence::recovery),
    json::field("anyObservedPending", &RestartEvidence::any_observed_pending)};

const json::RecordTable<BackupEvidence> BackupEvidence::json_table{
    "BackupEvidence",
    json::Strict,
    json::field("deviceId", &BackupEvidence::device_id),
    json::field("currentInf", &BackupEvidence::current_inf),
    json::field("currentVersion", &BackupEvidence::current_version),
    json::field("currentProvider", &BackupEvidence::current_provider),
    json::field("exportRequired", &BackupEvidence::export_required),
    json::field("exportPerformed", &BackupEvidence::export_performed),
    json::field("verifiedBackupAvailable", &BackupEvidence::verified_backup_available),
    json::field("settingsSnapshotRequired", &BackupEvidence::settings_snapshot_required)};

const json::RecordTable<AppEvidence> AppEvidence::json_table{
    "AppEvidence",
    json::Strict,
    json::field("developmentBuild", &AppEvidence::development_build),
    json::field("checkedAt", &AppEvidence::checked_at),
    json::field("publisher", &AppEvidence::publisher),
    json::field("protectedLocationVerified", &AppEvidence::protected_location_verified)};

const json::RecordTable<NvidiaInstallProfile> NvidiaInstallProfile::json_table{
    "NvidiaInstallProfile",
    json::Strict,
    json::field("schema", &NvidiaInstallProfile::schema),
    json::field("checkedAt", &NvidiaInstallProfile::checked_at),
    json::field("expiresAt", &NvidiaInstallProfile::expires_at),
    json::field("profileSha256", &NvidiaInstallProfile::profile_sha256),
    json::field("packageSha256", &NvidiaInstallProfile::package_sha256),
    json::field("deviceId", &NvidiaInstallProfile::device_id),
    json::field("currentDriver", &NvidiaInstallProfile::current_driver),
    json::field("devicePrestateSha256", &NvidiaInstallProfile::device_prestate_sha256),
    json::field("inventoryScannedAt", &NvidiaInstallProfile::inventory_scanned_at),
    json::field("app", &NvidiaInstallProfile::app),
    json::field("native", &NvidiaInstallProfile::native),
    json::field("restart", &NvidiaInstallProfile::restart),
    json::field("backup", &NvidiaInstallProfile::backup),
    json::field("checks", &NvidiaInstallProfile::checks),
    json::field("profileBlockerCodes", &NvidiaInstallProfile::profile_blocker_codes),
    json::field("declaredEffectCount", &NvidiaInstallProfile::declared_effect_count),
    json::field("canInstall", &NvidiaInstallProfile::can_install),
    json::field("canRestore", &NvidiaInstallProfile::can_restore),
    json::field("mutationAuthorized", &NvidiaInstallProfile::mutation_authorized)};

const json::EnumTable<InstallCheckCode>& json_texts(InstallCheckCode) {
  using enum InstallCheckCode;
  // Inside this function DisplayCensus means the check code, since the using enum above hides the
  // record type of the same name. Rows follow the enum here; the order of a verdict comes from
  // check_rules instead.
  static const json::EnumTable<InstallCheckCode> table{{{CurrentInventory, "currentInventory"},
                                                        {TargetPresent, "targetPresent"},
                                                        {TargetHealthy, "targetHealthy"},
                                                        {ProfileDeviceBinding, "profileDeviceBinding"},
                                                        {NativeDriverBinding, "nativeDriverBinding"},
                                                        {DisplayCensus, "displayCensus"},
                                                        {SharedDisplayConsumers, "sharedDisplayConsumers"},
                                                        {AppPublisher, "appPublisher"},
                                                        {ProtectedAppLocation, "protectedAppLocation"},
                                                        {WindowsUpdateRestart, "windowsUpdateRestart"},
                                                        {SystemRestartMarkers, "systemRestartMarkers"},
                                                        {ProtectedMsiHistory, "protectedMsiHistory"},
                                                        {ProtectedRecoveryHistory, "protectedRecoveryHistory"},
                                                        {CurrentOemInfBackup, "currentOemInfBackup"},
                                                        {CurrentSettingsSnapshot, "currentSettingsSnapshot"},
                                                        {RestorePointPolicy, "restorePointPolicy"},
                                                        {NewRestorePoint, "newRestorePoint"},
                                                        {ReviewedPackageMetadata, "reviewedPackageMetadata"},
                                                        {PackageDependencyClosure, "packageDependencyClosure"},
                                                        {PackageBinaryMembership, "packageBinaryMembership"},
                                                        {DeclaredPackageEffects, "declaredPackageEffects"},
                                                        {SignedInstallationLab, "signedInstallationLab"},
                                                        {SignedRecoveryLab, "signedRecoveryLab"},
                                                        {RestartReconciliationLab, "restartReconciliationLab"}},
                                                       json::EnumForms::TextOrWordObject};
  return table;
}

const json::EnumTable<CheckCategory>& json_texts(CheckCategory) {
  static const json::EnumTable<CheckCategory> table{{{CheckCategory::Observation, "observation"},
                                                     {CheckCategory::Preparation, "preparation"},
                                                     {CheckCategory::Validation, "validation"}},
                                                    json::EnumForms::TextOrWordObject};
  return table;
}

const json::EnumTable<CheckStatus>& json_texts(CheckStatus) {
  static const json::EnumTable<CheckStatus> table{{{CheckStatus::Satisfied, "satisfied"},
                                                   {CheckStatus::Required, "required"},
                                                   {CheckStatus::Unmet, "unmet"},
                                                   {CheckStatus::Unknown, "unknown"},
                                                   {CheckStatus::NotValidated, "notValidated"}},
                                                  json::EnumForms::TextOrWordObject};
  return table;
}

const json::RecordTable<InstallCheck> InstallCheck::json_table{"InstallCheck",
                                                               json::Strict,
                                                               json::field("code", &InstallCheck::code),
                                                               json::field("category", &InstallCheck::category),
                                                               json::field("status", &InstallCheck::status),
                                                               json::field("details", &InstallCheck::details)};

namespace {

// The single schema number accepted; an observation with another number is refused as a whole.
constexpr std::uint32_t kEvidenceSchema = 1;
constexpr std::uint64_t kMaxCensusDevices = 20'000;
// Besides bounding memory, this keeps the pairwise duplicate search in validation small: 64 rows
// need at most 64 * 63 / 2 = 2,016 comparisons.
constexpr std::size_t kMaxRelatedRows = 64;
constexpr std::string_view kNvidiaPciPrefix = "PCI\\VEN_10DE&DEV_";
// Equal to the length of kNvidiaPciPrefix. The bare prefix passes this floor but has only one
// backslash, so the separator count refuses it; the shortest accepted ID has 19 bytes.
constexpr std::size_t kMinDeviceIdLength = 17;
constexpr std::size_t kMaxDeviceIdLength = 199;
// Three parts mean exactly two backslashes.
constexpr std::size_t kDeviceIdParts = 3;
constexpr std::size_t kMaxHardwareIds = 64;
constexpr std::size_t kMaxHardwareIdLength = 2'048;
// This and the next two limits are upper bounds only, so an empty INF name, version or provider is
// accepted.
constexpr std::size_t kMaxInfBytes = 255;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxProviderBytes = 256;
constexpr std::size_t kDriverKeyInstanceDigits = 4;
// Wider than the 199 bytes allowed for the selected device, because related rows are not held to
// the NVIDIA PCI pattern, only to being non-empty, bounded and unique.
constexpr std::size_t kMaxRowDeviceIdBytes = 2'048;
constexpr std::size_t kMaxRowServiceBytes = 256;
constexpr std::size_t kMaxRowClassBytes = 128;
// Counted in characters, not bytes, so the kept text may take more than 1,200 bytes in UTF-8.
constexpr std::size_t kMaxDetailsCharacters = 1'200;

// Shared by the whole first group of validation rules, so this message does not tell which of them
// failed.
constexpr std::string_view kIncompleteEvidence = "Incomplete or unsupported NVIDIA native evidence";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Comparing ranges directly keeps the result independent of the locale and well defined for
// negative char values, neither of which holds for std::isalpha.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes of 0x80 and above fail whether char is signed or not: they are either negative, hence
// below 0x20, or greater than 0x7E.
bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Judges the form of the driver record only: sizes, character sets and the display class. Whether
// the driver belongs to the selected device is not decided here.
bool has_sound_driver(const NativeDriver& driver) {
  // At least one hardware ID is required. The explicit empty test matters because std::all_of is
  // true for an empty list.
  const bool ids_sound = !driver.hardware_ids.empty() && driver.hardware_ids.size() <= kMaxHardwareIds &&
                         std::all_of(driver.hardware_ids.begin(), driver.hardware_ids.end(), [](const std::string& id) {
                           return !id.empty() && id.size() <= kMaxHardwareIdLength && is_printable_ascii(id);
                         });
  const std::string_view key = driver.driver_key;
  // The key must be the display class GUID, a backslash and four decimal digits, such as the GUID
  // followed by \0001. The exact size is tested first because the substr, the index and the
  // iterator arithmetic after it rely on that length.
  const bool key_sound = key.size() == kDisplayClassGuid.size() + 1 + kDriverKeyInstanceDigits &&
                         base::equal_ignore_ascii_case(key.substr(0, kDisplayClassGuid.size()), kDisplayClassGuid) &&
                         key[kDisplayClassGuid.size()] == '\\' &&
                         std::all_of(key.end() - kDriverKeyInstanceDigits, key.end(), is_digit);
  return ids_sound && driver.inf.size() <= kMaxInfBytes && driver.version.size() <= kMaxVersionBytes &&
         driver.provider.size() <= kMaxProviderBytes &&
         base::equal_ignore_ascii_case(driver.class_guid, kDisplayClassGuid) && key_sound;
}

// The number of statuses selects the behaviour: none leaves the status open, one fixes it whatever
// the caller passes, and several list what install_check_allows accepts.
struct CheckRule {
  InstallCheckCode code;
  CheckCategory category;
  // Empty when the status follows from the evidence.
  std::vector<CheckStatus> statuses;
  // When false, make_install_check drops the details it is given.
  bool carries_details;
};

// The order of the rows is the order in which a verdict lists its checks, because listing_order
// copies it. It differs from the enum: DisplayCensus comes before NativeDriverBinding here.
const std::vector<CheckRule>& check_rules() {
  using enum InstallCheckCode;
  using enum CheckStatus;
  constexpr auto kObservation = CheckCategory::Observation;
  constexpr auto kPreparation = CheckCategory::Preparation;
  constexpr auto kValidation = CheckCategory::Validation;
  // Keep one row for each InstallCheckCode and kInstallCheckCount rows in total. rule_of relies on
  // finding its code, and listing_order writes one array element per row.
  static const std::vector<CheckRule> rules{
      {CurrentInventory, kObservation, {Satisfied, Unknown}, true},
      {TargetPresent, kObservation, {}, false},
      {TargetHealthy, kObservation, {}, false},
      {ProfileDeviceBinding, kObservation, {Satisfied, Unmet, Unknown}, false},
      {DisplayCensus, kObservation, {Satisfied, Unknown}, true},
      {NativeDriverBinding, kObservation, {}, false},
      {SharedDisplayConsumers, kValidation, {Satisfied, Unknown, NotValidated}, false},
      {AppPublisher, kObservation, {}, true},
      {ProtectedAppLocation, kObservation, {}, true},
      {WindowsUpdateRestart, kObservation, {}, true},
      {SystemRestartMarkers, kObservation, {}, false},
      {ProtectedMsiHistory, kObservation, {}, true},
      {ProtectedRecoveryHistory, kObservation, {}, true},
      {CurrentOemInfBackup, kPreparation, {}, false},
      {CurrentSettingsSnapshot, kPreparation, {Required}, false},
      {RestorePointPolicy, kObservation, {}, false},
      {NewRestorePoint, kPreparation, {Required}, false},
      {ReviewedPackageMetadata, kObservation, {Satisfied, Unmet}, false},
      {PackageDependencyClosure, kValidation, {Satisfied, Unmet}, false},
      {PackageBinaryMembership, kValidation, {Satisfied, NotValidated}, false},
      {DeclaredPackageEffects, kValidation, {NotValidated}, false},
      {SignedInstallationLab, kValidation, {NotValidated}, false},
      {SignedRecoveryLab, kValidation, {NotValidated}, false},
      {RestartReconciliationLab, kValidation, {NotValidated}, false},
  };
  return rules;
}

const CheckRule& rule_of(InstallCheckCode code) {
  const auto& rules = check_rules();
  // The result of the search is dereferenced without a test for the end, which holds only while
  // each code has a row. A new enumerator needs its row in the same change.
  return *std::find_if(rules.begin(), rules.end(), [&](const CheckRule& rule) { return rule.code == code; });
}

// Drops U+0000..U+001F and U+007F..U+009F (C2 80..C2 9F in UTF-8).
std::string without_control_characters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Works on bytes without decoding. For example, "a", 0x0A, C2 85, "b" becomes "ab", while E2 82
  // AC stays whole, since its continuation byte 82 is not preceded by C2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    // In valid UTF-8, C2 occurs only as the first byte of a two-byte character, so this test
    // cannot match in the middle of another one. A C2 that ends the text is kept.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // C2 A0, the no-break space, lies just past this range and is kept.
      if (next >= 0x80 && next <= 0x9F) {
        // Skips the second byte, and the loop's own increment skips the first. Without this step
        // the second byte would be left behind alone and break the UTF-8.
        ++i;
        continue;
      }
    }
    kept.push_back(text[i]);
  }
  return kept;
}

std::array<InstallCheckCode, kInstallCheckCount> listing_order() {
  std::array<InstallCheckCode, kInstallCheckCount> order{};
  // The array's size is fixed at kInstallCheckCount and the transform does not check it. Extra
  // rows would write past its end, and missing ones would leave trailing elements at the zero
  // value, CurrentInventory.
  std::transform(check_rules().begin(), check_rules().end(), order.begin(), [](const CheckRule& r) { return r.code; });
  return order;
}

}  // namespace

// Filled during dynamic initialisation. check_rules holds its list in a function-local static, so
// the list is ready whenever this runs, but a static initialiser in another source file must not
// count on this array being filled yet.
const std::array<InstallCheckCode, kInstallCheckCount> kInstallCheckOrder = listing_order();

// The prefix is matched with its exact letter case, unlike the comparisons between device IDs in
// validation. PCI\VEN_10DE&DEV_0001\4&1 passes, while the same text starting with "pci" does not.
bool is_nvidia_pci_instance_id(std::string_view id) {
  if (id.size() < kMinDeviceIdLength || id.size() > kMaxDeviceIdLength || !id.starts_with(kNvidiaPciPrefix)) {
    return false;
  }
  const bool allowed = std::all_of(
      id.begin(), id.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '&' || c == '\\' || c == '_'; });
  const auto separators = static_cast<std::size_t>(std::count(id.begin(), id.end(), '\\'));
  // With two backslashes, none adjacent and none at the end, and the first fixed by the prefix,
  // all three parts are non-empty.
  return allowed && separators == kDeviceIdParts - 1 && id.find("\\\\") == std::string_view::npos && id.back() != '\\';
}

// Runs from cheap bounds to row checks to the binding of the selected device. The later steps rely
// on the earlier ones: the row limit bounds the quadratic search, and unique IDs make the binding
// unambiguous.
Result<void> validate_nvidia_native_evidence(const NativeEvidence& evidence) {
  const DisplayCensus& census = evidence.census;
  // Evidence that claims permission to change the machine, or that a restore point was actually
  // created as a test, is refused, as is a census that left out non-present devices. The related
  // rows are part of the total, so there cannot be more of them than devices counted.
  if (evidence.schema != kEvidenceSchema || evidence.mutation_authorized || evidence.restore.creation_tested ||
      !census.includes_non_present || census.total_device_count == 0 || census.total_device_count > kMaxCensusDevices ||
      census.related.empty() || census.related.size() > kMaxRelatedRows ||
      census.related.size() > census.total_device_count || !is_nvidia_pci_instance_id(census.selected.device_id) ||
      !has_sound_driver(evidence.driver)) {
    return fail(std::string(kIncompleteEvidence));
  }
  for (auto row = census.related.begin(); row != census.related.end(); ++row) {
    // Looks only at the rows before this one, so a row is never compared with itself, yet each
    // pair is still covered once.
    const bool repeated = std::any_of(census.related.begin(), row, [&](const DisplayNode& earlier) {
      return base::equal_ignore_ascii_case(earlier.device_id, row->device_id);
    });
    // Empty service and class texts are allowed; an empty device ID is not, since it could
    // identify nothing.
    if (row->device_id.empty() || row->device_id.size() > kMaxRowDeviceIdBytes ||
        row->service.size() > kMaxRowServiceBytes || row->device_class.size() > kMaxRowClassBytes || repeated) {
      return fail("NVIDIA display census contains duplicate or oversized identities");
    }
  }
  // Duplicates are already refused under the same case-insensitive comparison, so at most one row
  // can match.
  const auto bound = std::find_if(census.related.begin(), census.related.end(), [&](const DisplayNode& row) {
    return base::equal_ignore_ascii_case(row.device_id, census.selected.device_id);
  });
  // A matching ID is not enough: the written JSON of both nodes must be identical, so presence,
  // service, class and problem code must agree too. An ID that differs only in letter case is
  // found above but refused here.
  if (bound == census.related.end() || json::write(*bound) != json::write(census.selected)) {
    return fail("NVIDIA selected target is not bound to the complete census");
  }
  return {};
}

Result<NativeEvidence> parse_nvidia_observation(std::string_view output) {
  while (output.starts_with(kByteOrderMark)) output.remove_prefix(kByteOrderMark.size());
  // Byte-order marks are removed before white space, so a mark that follows leading white space is
  // not taken off by the loop above.
  output = base::trim_white_space(output);
  // Measured after trimming, so surrounding padding does not count, and before parsing, so the
  // JSON reader never gets a longer text. Exactly 262,144 bytes still passes.
  if (output.size() > kMaxObservationBytes) return fail("NVIDIA native observation exceeds its bound");
  auto evidence = json::read<NativeEvidence>(output);
  // The reader's own error is replaced by a fixed text, whereas a validation error below is passed
  // on unchanged.
  if (!evidence) return fail("Invalid NVIDIA native observation");
  if (auto valid = collect_nvidia_display_census(*evidence); !valid) return fail(valid.error());
  return evidence;
}

// An absent value is not treated as empty text: it gives false even when `text` is empty.
// "OEM12.INF" matches "oem12.inf", but "oem12" does not.
bool eq_ignore_ascii_case_prefix(const std::optional<std::string>& optional, std::string_view text) {
  return optional && base::equal_ignore_ascii_case(*optional, text);
}

bool install_check_allows(InstallCheckCode code, CheckStatus status) {
  const auto& statuses = rule_of(code).statuses;
  // An empty list accepts any status. For example, TargetPresent may be Unmet,
  // ReviewedPackageMetadata may not be Unknown, and CurrentSettingsSnapshot may only be Required.
  return statuses.empty() || std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// Does not report a status that the rule does not list. Where a rule lists several, the given
// status is stored as it is, and install_check_allows is the way to ask whether it belongs.
InstallCheck make_install_check(InstallCheckCode code, CheckStatus status, std::optional<std::string_view> details) {
  const CheckRule& rule = rule_of(code);
  InstallCheck check{.code = code, .category = rule.category, .status = status, .details = std::nullopt};
  // A single listed status wins over the argument: SignedRecoveryLab asked for as Satisfied still
  // comes out as NotValidated.
  if (rule.statuses.size() == 1) {
    check.status = rule.statuses.front();
  }
  if (rule.carries_details && details) {
    // Cleaning comes before cutting so that dropped characters do not use up the limit: five
    // control characters followed by 1,200 letters keep all the letters. Details made only of
    // control characters become an empty text, not an absent one.
    const std::string clean = without_control_characters(*details);
    check.details = std::string(base::cut_at_scalar_values(clean, kMaxDetailsCharacters));
  }
  return check;
}

// The caller passes the oldest of its observation times; an observation at 1,000 gives an expiry
// of 1,060.
std::uint64_t install_verdict_expires_at(std::uint64_t earliest_observation) {
  constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
  // The limit is tested by subtraction because the sum itself could wrap. At exactly kLatest - 60
  // the addition still fits and yields kLatest, so the two branches meet without a gap.
  return earliest_observation > kLatest - kInstallVerdictLifetimeSeconds
             ? kLatest
             : earliest_observation + kInstallVerdictLifetimeSeconds;
}

// The digest covers the exact bytes written, machine first and device second. Any change in this
// order or in what the serializers write gives a different digest for an unchanged machine.
Result<std::string> device_prestate_sha256(const model::Machine& machine, const model::Device& device) {
  std::string text = "[";
  // The serializers write into the same string, so the brackets and comma added around their
  // output complete the array. On failure the partial text is dropped and nothing is hashed.
  if (auto written = model::serialize_machine(machine, text); !written) return fail(written.error());
  text += ",";
  if (auto written = model::serialize_device(device, text); !written) return fail(written.error());
  text += "]";
  return base::sha256_hex(text);
}

}  // namespace quillet::vendors::nvidia
