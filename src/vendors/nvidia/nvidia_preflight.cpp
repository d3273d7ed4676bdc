/*
 * Observes one machine for one install profile and turns the findings into a record of checks,
 * each with a status. run_nvidia_install_preflight fills a PreflightEvidence step by step and
 * hands it to bind_nvidia_install_evidence, which observes nothing itself and judges everything at
 * one `now`. Binding finds the single inventory device the profile names, digests its state, fills
 * the record and adds the checks last. One freshness rule is shared by the status helpers, so
 * missing or stale evidence gives Unknown, not a pass. A run ends in an error only on
 * cancellation, an unbounded profile, an unknown executable path or a failed digest.
 */
#include "vendors/nvidia/nvidia_preflight.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "base/ascii.h"
#include "json/record.h"
#include "json/writer.h"
#include "native_devices/recorded_device.h"
#include "vendors/nvidia/nvidia_scripts.h"
#include "windows_services/preflight_evidence.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kDisplayClass = "Display";
constexpr std::string_view kNvidiaDisplayService = "nvlddmkm";
constexpr std::size_t kDigestHexLength = 64;
constexpr std::size_t kThumbprintHexLength = 40;

using Status = CheckStatus;
using Code = InstallCheckCode;

// Zero counts as no time at all, and a time after `now` is refused. The `time <= now` test must
// stay ahead of the subtraction, which would wrap round on unsigned values. With `now` at 1000,
// 941 is fresh (59 seconds old) and 940 is not (60 seconds old).
bool is_fresh(std::uint64_t time, std::uint64_t now) {
  return time >= 1 && time <= now && now - time < kFreshObservationSeconds;
}

// Gives a check its details: the reason when the observation failed, nothing when it succeeded. A
// successful but stale observation therefore reads Unknown without any text.
std::optional<std::string_view> error_text_of(const auto& result) {
  if (result) return std::nullopt;
  return std::string_view(result.error().text);
}

// Makes two ID lists comparable whatever their order or letter case: {"b", "A"} and {"a", "B"}
// both become {"A", "B"}. Duplicates are kept, so {"a", "a"} does not equal {"a"}.
std::vector<std::string> sorted_upper(const std::vector<std::string>& ids) {
  std::vector<std::string> upper;
  upper.reserve(ids.size());
  for (const std::string& id : ids) upper.push_back(base::ascii_upper(id));
  std::ranges::sort(upper);
  return upper;
}

// Compares two separate observations of the same adapter, the script's census and the inventory,
// and one differing field is enough to refuse. Problem codes need only be equal here, so a device
// with a fault can still agree; TargetHealthy is the check that asks for code 0.
bool native_driver_agrees(const NativeEvidence& native, const model::Device& device) {
  const DisplayNode& selected = native.census.selected;
  return base::equal_ignore_ascii_case(selected.device_id, device.id) && selected.present == device.present &&
         selected.problem_code == device.problem_code &&
         base::equal_ignore_ascii_case(selected.device_class, kDisplayClass) &&
         base::equal_ignore_ascii_case(selected.service, kNvidiaDisplayService) &&
         eq_ignore_ascii_case_prefix(device.inf, native.driver.inf) &&
         eq_ignore_ascii_case_prefix(device.driver_version, native.driver.version) &&
         eq_ignore_ascii_case_prefix(device.provider, native.driver.provider) &&
         sorted_upper(native.driver.hardware_ids) == sorted_upper(device.hardware_ids);
}

Status history_status(const Result<model::PendingOperations>& history, std::uint64_t now) {
  // The failure test comes first because the later terms read through the result. Either list
  // being over the bound makes the whole history Unknown: 4,096 entries are still judged and give
  // Unmet, 4,097 are not.
  if (!history || !is_fresh(history->checked_at, now) ||
      history->pending_restart_operation_ids.size() > kMaxHistoryOperations ||
      history->unresolved_operation_ids.size() > kMaxHistoryOperations) {
    return Status::Unknown;
  }
  // Both lists must be empty to pass. A single unresolved operation blocks just as a pending
  // restart does.
  return history->pending_restart_operation_ids.empty() && history->unresolved_operation_ids.empty() ? Status::Satisfied
                                                                                                     : Status::Unmet;
}

Status restore_policy_status(const NativeEvidence& native, std::uint64_t now) {
  const RestorePolicy& restore = native.restore;
  // A restore point dated after `now` means the clock or the reading cannot be relied on, so the
  // state is not consulted at all. An observation that says creation was tested is likewise left
  // unjudged.
  if ((restore.latest_created_at && *restore.latest_created_at > now) || restore.creation_tested)
    return Status::Unknown;
  switch (restore.state) {
    case RestorePolicyState::FrequencyBlocked:
    case RestorePolicyState::Disabled: return Status::Unmet;
    case RestorePolicyState::Unavailable: return Status::Unknown;
    case RestorePolicyState::NotBlockedByObservedPolicy:
      // The state alone is not enough to pass: without frequency_minutes the observation is
      // incomplete and stays Unknown.
      return restore.frequency_minutes ? Status::Satisfied : Status::Unknown;
  }
  // Reached only by a state value that has no case above, which then reads Unknown instead of
  // passing.
  return Status::Unknown;
}

Status windows_update_status(const Result<model::RestartStatus>& observed, std::uint64_t now) {
  if (!observed || !observed->checked_at || !is_fresh(*observed->checked_at, now)) return Status::Unknown;
  // installer_busy is optional, so this tests that it was observed, and the next line reads its
  // value. NotRequired with an idle installer passes, with a busy one is Unmet, and with no answer
  // falls through to Unknown.
  if (observed->state == model::RestartState::NotRequired && observed->installer_busy) {
    return *observed->installer_busy ? Status::Unmet : Status::Satisfied;
  }
  // Here only the presence of the installer answer matters: a required restart is Unmet whether
  // the installer is busy or idle. Required without that answer is still an incomplete observation
  // and ends as Unknown.
  if (observed->state == model::RestartState::Required && observed->installer_busy) return Status::Unmet;
  return Status::Unknown;
}

// Tests form and size, not content: a PCI instance ID, three digests of exactly 64 lower-case hex
// digits, and list lengths within their bounds. It runs before the machine is observed, so an
// oversized or malformed profile costs no script run.
bool is_bounded_profile(const InfInstallProfile& profile) {
  return is_nvidia_pci_instance_id(profile.device_id) && base::is_lower_hex(profile.package_sha256, kDigestHexLength) &&
         base::is_lower_hex(profile.device_prestate_sha256, kDigestHexLength) &&
         base::is_lower_hex(profile.profile_sha256, kDigestHexLength) &&
         profile.blockers.size() <= kMaxPreflightBlockers && profile.effects.size() <= kMaxPreflightEffects;
}

}  // namespace

namespace {

bool is_current_inventory(const model::Inventory* inventory, std::uint64_t now) {
  // The null test must come first, since a failed collection arrives here as a null pointer. An
  // empty device list is treated as a failed scan, not as a PC without devices, so the target's
  // checks read Unknown and not Unmet.
  return inventory != nullptr && is_fresh(inventory->scanned_at, now) && !inventory->devices.empty() &&
         inventory->devices.size() <= kMaxInventoryDevices;
}

// The inventory's one device with the profile's ID; none when there is none or more than one.
const model::Device* sole_matching_device(const model::Inventory* inventory, std::string_view device_id) {
  // `matched` holds the latest hit while the loop runs on to the end, because only the full count
  // shows whether the ID is unique. The result points into the inventory's own list, so the
  // inventory must outlive it and stay unchanged.
  const model::Device* matched = nullptr;
  std::size_t match_count = 0;
  if (inventory != nullptr) {
    for (const model::Device& device : inventory->devices) {
      if (!base::equal_ignore_ascii_case(device.id, device_id)) continue;
      ++match_count;
      matched = &device;
    }
  }
  return match_count == 1 ? matched : nullptr;
}

// The digest of the matched device's state before the install.
Result<std::optional<std::string>> target_prestate(const model::Inventory* inventory, const model::Device* matched) {
  // Having no device is a normal outcome, returned as a success holding an empty optional. Only a
  // digest that cannot be computed is an error, and that one stops the binding.
  if (matched == nullptr) return std::optional<std::string>();
  // Reading through `inventory` needs no null test here: a non-null `matched` can only have come
  // from that same inventory.
  auto digest = device_prestate_sha256(inventory->machine, *matched);
  if (!digest) return fail(kCannotBindTargetText);
  return std::optional<std::string>(std::move(*digest));
}

// Each check of the preflight, judged only from evidence that is still current.
std::vector<InstallCheck> install_checks(const InfInstallProfile& profile, const PreflightEvidence& evidence,
                                         const model::Device* matched, const std::optional<std::string>& prestate,
                                         std::uint64_t now, std::string_view pinned_thumbprint) {
  // `&*` turns a successful result into a pointer to the value it holds, without copying. The
  // pointers are null after a failure and stay valid as long as `evidence` does.
  const bool inventory_current = is_current_inventory(evidence.inventory ? &*evidence.inventory : nullptr, now);
  const NativeEvidence* native = evidence.native ? &*evidence.native : nullptr;
  const bool native_current = native != nullptr && is_fresh(native->checked_at, now);
  const bool app_fresh = is_fresh(evidence.app.checked_at, now);
  const auto& publisher = evidence.app.publisher;

  const auto present_display = [&] {
    return matched != nullptr && matched->present &&
           base::equal_ignore_ascii_case(matched->device_class, kDisplayClass);
  };
  // The judging function is called only when its evidence is current. The native rules below rely
  // on this, as they dereference `native`, which may be null. Calling `judged` early and choosing
  // afterwards would break them.
  const auto inventory_rule = [&](auto judged) { return inventory_current ? judged() : Status::Unknown; };
  const auto native_rule = [&](auto judged) { return native_current ? judged() : Status::Unknown; };
  // The caller picks the failing status: Unmet when current evidence speaks against the rule,
  // Unknown when evidence is lacking, NotValidated when the matter has not been proven.
  const auto flag = [](bool satisfied, Status otherwise) { return satisfied ? Status::Satisfied : otherwise; };

  std::vector<InstallCheck> checks;
  // Checks land in the record in the order of these calls. Twenty single calls and the four of the
  // closing loop make the twenty-four, so a new check changes both the count and the sequence.
  const auto add = [&](Code code, Status status, std::optional<std::string_view> details = std::nullopt) {
    checks.push_back(make_install_check(code, status, details));
  };
  add(Code::CurrentInventory, flag(inventory_current, Status::Unknown), error_text_of(evidence.inventory));
  add(Code::TargetPresent, inventory_rule([&] { return flag(present_display(), Status::Unmet); }));
  // No match, a duplicate ID and an absent device all give Unmet here, because the inventory
  // itself is current and does not show one healthy target.
  add(Code::TargetHealthy, inventory_rule([&] {
        return flag(matched != nullptr && matched->present && matched->problem_code == 0, Status::Unmet);
      }));
  // Ties the profile to the device as it is now: any change that alters the prestate digest since
  // the profile was made gives Unmet. An empty optional never equals the profile's string, so a
  // missing digest cannot pass.
  add(Code::ProfileDeviceBinding, inventory_rule([&] {
        return flag(matched != nullptr && prestate == profile.device_prestate_sha256, Status::Unmet);
      }));
  add(Code::DisplayCensus, flag(native_current, Status::Unknown), error_text_of(evidence.native));
  // Needs both observations to be current, because it compares one with the other; a single stale
  // side gives Unknown. The null test on `matched` must precede the call that dereferences it.
  add(Code::NativeDriverBinding,
      inventory_current && native_current
          ? flag(matched != nullptr && native_driver_agrees(*native, *matched), Status::Unmet)
          : Status::Unknown);
  // Looks for other display nodes running on the same driver service, since replacing the driver
  // would reach them too. The target is excluded by its ID: one adapter passes, while a second one
  // on nvlddmkm gives NotValidated.
  add(Code::SharedDisplayConsumers, native_rule([&] {
        const bool shared = std::ranges::any_of(native->census.related, [&](const DisplayNode& node) {
          return !base::equal_ignore_ascii_case(node.device_id, profile.device_id) &&
                 base::equal_ignore_ascii_case(node.service, kNvidiaDisplayService);
        });
        return shared ? Status::NotValidated : Status::Satisfied;
      }));
  // Because the thumbprint must have exactly 40 characters, two shorter strings that happen to be
  // equal do not count as a pin match. A signature without a timestamp is not accepted either.
  const bool publisher_pinned = publisher && publisher->timestamped &&
                                publisher->thumbprint.size() == kThumbprintHexLength &&
                                base::equal_ignore_ascii_case(publisher->thumbprint, pinned_thumbprint);
  // A wrong publisher, a failed verification and a stale reading all give Unknown, never Unmet;
  // the details text tells a failed verification apart from the others.
  add(Code::AppPublisher, flag(publisher_pinned && app_fresh, Status::Unknown), evidence.publisher_error);
  add(Code::ProtectedAppLocation, flag(evidence.app.protected_location_verified && app_fresh, Status::Unknown),
      evidence.location_error);
  add(Code::WindowsUpdateRestart, windows_update_status(evidence.windows_update, now),
      error_text_of(evidence.windows_update));
  // The three markers must all be clear to pass, and one set marker gives Unmet. If the script
  // could not read them, the result is Unknown even though the rest of its answer is current.
  add(Code::SystemRestartMarkers,
      native_current && native->restart_markers
          ? flag(!native->restart_markers->component_servicing && !native->restart_markers->windows_update &&
                     !native->restart_markers->file_rename,
                 Status::Unmet)
          : Status::Unknown);
  add(Code::ProtectedMsiHistory, history_status(evidence.msi, now), error_text_of(evidence.msi));
  add(Code::ProtectedRecoveryHistory, history_status(evidence.recovery, now), error_text_of(evidence.recovery));
  // Required, not Satisfied: a current OEM INF shows only that there is something to back up, and
  // the export is still to be done. A driver whose INF name is not of the OEM form gives Unmet.
  add(Code::CurrentOemInfBackup, inventory_rule([&] {
        return matched != nullptr && matched->inf && native_devices::is_oem_inf_name(*matched->inf) ? Status::Required
                                                                                                    : Status::Unmet;
      }));
  // Fixed, whatever the evidence: nothing here takes a snapshot, so the step remains for whoever
  // acts on the record. NewRestorePoint below is fixed for the same reason.
  add(Code::CurrentSettingsSnapshot, Status::Required);
  add(Code::RestorePointPolicy, native_rule([&] { return restore_policy_status(*native, now); }));
  add(Code::NewRestorePoint, Status::Required);
  // These three come from the profile's own flags, so no freshness applies. Unproven binary
  // membership is NotValidated, while the other two are Unmet.
  add(Code::ReviewedPackageMetadata, flag(profile.reviewed_metadata_revision, Status::Unmet));
  add(Code::PackageDependencyClosure, flag(profile.install_closure_verified, Status::Unmet));
  add(Code::PackageBinaryMembership, flag(profile.binary_membership_verified, Status::NotValidated));
  // No evidence can raise these four, so a record never has all its checks Satisfied.
  for (Code fixed : {Code::DeclaredPackageEffects, Code::SignedInstallationLab, Code::SignedRecoveryLab,
                     Code::RestartReconciliationLab}) {
    add(fixed, Status::NotValidated);
  }
  return checks;
}

// The time of the oldest evidence, from which the verdict's expiry counts.
std::uint64_t earliest_evidence_time(const PreflightEvidence& evidence) {
  // The application's time is the starting value because it is a plain field, while the others
  // exist only if their observation succeeded. With the application at 1000, inventory at 1020,
  // native at 1005 and Windows Update at 990, the result is 990.
  std::uint64_t earliest = evidence.app.checked_at;
  if (evidence.inventory) earliest = std::min(earliest, evidence.inventory->scanned_at);
  if (evidence.native) earliest = std::min(earliest, evidence.native->checked_at);
  if (evidence.windows_update && evidence.windows_update->checked_at) {
    earliest = std::min(earliest, *evidence.windows_update->checked_at);
  }
  return earliest;
}

// What the evidence shows of restarts pending or required.
RestartEvidence restart_evidence(const PreflightEvidence& evidence, std::uint64_t now) {
  const NativeEvidence* native = evidence.native ? &*evidence.native : nullptr;
  RestartEvidence restart;
  if (evidence.windows_update) {
    const model::RestartStatus& observed = *evidence.windows_update;
    restart.windows_update_checked_at = observed.checked_at;
    // The two Windows Update answers are taken over together or not at all. If the time is stale,
    // the state Unknown or the installer answer missing, both keep their defaults, while the
    // observed time above is still recorded.
    const bool known = observed.checked_at && is_fresh(*observed.checked_at, now) &&
                       observed.state != model::RestartState::Unknown && observed.installer_busy.has_value();
    if (known) {
      restart.windows_update_required = observed.state == model::RestartState::Required;
      restart.installer_busy = observed.installer_busy;
    }
  }
  if (evidence.msi) restart.msi = *evidence.msi;
  if (evidence.recovery) restart.recovery = *evidence.recovery;
  const auto has_pending = [](const Result<model::PendingOperations>& census) {
    return census && !census->pending_restart_operation_ids.empty();
  };
  const bool markers_pending = native != nullptr && native->restart_markers &&
                               (native->restart_markers->component_servicing ||
                                native->restart_markers->windows_update || native->restart_markers->file_rename);
  // Freshness is deliberately not asked here: a marker or a required restart seen in stale
  // evidence still counts as pending, although the matching check reads Unknown. Of the two
  // histories only pending restarts count, not unresolved operations.
  restart.any_observed_pending =
      markers_pending || (evidence.windows_update && evidence.windows_update->state == model::RestartState::Required) ||
      has_pending(evidence.msi) || has_pending(evidence.recovery);
  return restart;
}

// The record of the profile, its target's driver and the evidence, without its checks.
NvidiaInstallProfile install_record(const InfInstallProfile& profile, const PreflightEvidence& evidence,
                                    const model::Device* matched, const std::optional<std::string>& prestate,
                                    std::uint64_t now) {
  NvidiaInstallProfile record;
  record.checked_at = now;
  // The expiry is counted from the evidence and not from `now`, so a slow run does not lengthen
  // the life of its verdict.
  record.expires_at = install_verdict_expires_at(earliest_evidence_time(evidence));
  record.profile_sha256 = profile.profile_sha256;
  record.package_sha256 = profile.package_sha256;
  record.device_id = profile.device_id;
  if (matched != nullptr) {
    record.current_driver = model::DriverState{.device_id = matched->id,
                                               .inf = matched->inf,
                                               .version = matched->driver_version,
                                               .provider = matched->provider,
                                               .problem_code = matched->problem_code};
  }
  // This is the digest computed from the present inventory, not the profile's. The two differ when
  // ProfileDeviceBinding is Unmet for a matched device.
  record.device_prestate_sha256 = prestate;
  if (evidence.inventory) record.inventory_scanned_at = evidence.inventory->scanned_at;
  record.app = evidence.app;
  if (evidence.native) record.native = *evidence.native;
  record.restart = restart_evidence(evidence, now);
  // Describes what a backup would have to cover. The flags are constants because the preflight
  // exports nothing: the export is required, not performed, and no verified backup is claimed.
  record.backup = BackupEvidence{.device_id = profile.device_id,
                                 .current_inf = matched != nullptr ? matched->inf : std::nullopt,
                                 .current_version = matched != nullptr ? matched->driver_version : std::nullopt,
                                 .current_provider = matched != nullptr ? matched->provider : std::nullopt,
                                 .export_required = true,
                                 .export_performed = false,
                                 .verified_backup_available = false,
                                 .settings_snapshot_required = true};
  // Only the codes are carried over, in the profile's order and with repeats; sections, lines and
  // reasons stay in the profile. Effects are reduced to their number in the same way.
  for (const ProfileBlocker& blocker : profile.blockers) record.profile_blocker_codes.push_back(blocker.code);
  record.declared_effect_count = profile.effects.size();
  return record;
}

}  // namespace

Result<NvidiaInstallProfile> bind_nvidia_install_evidence(const InfInstallProfile& profile,
                                                          const PreflightEvidence& evidence, std::uint64_t now,
                                                          std::string_view pinned_thumbprint) {
  // `matched` will point into the evidence held by the caller, which is why the evidence is taken
  // by reference and not copied on the way.
  const model::Inventory* inventory = evidence.inventory ? &*evidence.inventory : nullptr;
  const model::Device* matched = sole_matching_device(inventory, profile.device_id);
  auto prestate = target_prestate(inventory, matched);
  // The only error binding can return. A missing device does not stop here: it gives an empty
  // prestate, and the checks report it.
  if (!prestate) return fail(prestate.error());
  NvidiaInstallProfile record = install_record(profile, evidence, matched, *prestate, now);
  record.checks = install_checks(profile, evidence, matched, *prestate, now, pinned_thumbprint);
  return record;
}

std::string preflight_request(std::string_view device_id) {
  std::string request;
  json::Writer writer(request);
  writer.begin_object();
  writer.key("deviceId");
  // The ID goes through the writer and is not pasted in, because instance IDs contain backslashes,
  // which JSON requires to be escaped.
  writer.string(device_id);
  writer.key("schema");
  writer.unsigned_integer(kPreflightRequestSchema);
  writer.end_object();
  return request;
}

Result<std::string> run_nvidia_preflight(const NvidiaPreflightCall& call) {
  // Callers choose the cancel flag and the clock, but the script and the time-out are fixed here.
  // Both pointers may be null, as they are by default in the call record.
  return windows_services::run_query_preflight(
      {.script = nvidia_preflight_script(), .request_too_long_text = kNvidiaPreflightRequestTooLongText},
      {.request_json = call.request_json,
       .timeout = kNvidiaPreflightTimeout,
       .cancel = call.cancel,
       .clock = call.clock});
}

namespace {

// The installations every source records itself, each check's lists in turn.
Result<model::PendingOperations> read_source_installations(std::span<recovery::RestartCheck* const> checks) {
  // The zero time marks the lists as not yet dated: is_fresh refuses it, so a caller that forgets
  // to set checked_at gets Unknown and not a pass.
  model::PendingOperations pending{.checked_at = 0};
  for (recovery::RestartCheck* check : checks) {
    auto unsettled = check->read_unsettled();
    // One unreadable source discards what the others gave. A partial list could be empty and look
    // like a clear history.
    if (!unsettled) return fail(unsettled.error());
    std::ranges::move(unsettled->pending_restart, std::back_inserter(pending.pending_restart_operation_ids));
    std::ranges::move(unsettled->unconfirmed, std::back_inserter(pending.unresolved_operation_ids));
  }
  return pending;
}

}  // namespace

Result<NvidiaInstallProfile> run_nvidia_install_preflight(const InfInstallProfile& profile,
                                                          NvidiaPreflightServices& services, base::WallClock& clock,
                                                          const std::atomic<bool>& cancel) {
  const auto cancelled = [&] { return cancel.load(); };
  // From here to the executable's path a failure ends the run, as nothing could be observed
  // without these. After that, a failed observation is stored in the evidence and the run goes on.
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);
  if (!is_bounded_profile(profile)) return fail(kUnboundedProfileText);
  auto executable = services.running_executable();
  if (!executable) return fail(executable.error());

  PreflightEvidence evidence;
  auto protected_location = services.require_protected_installation(*executable);
  evidence.app.protected_location_verified = protected_location.has_value();
  if (!protected_location) evidence.location_error = protected_location.error().text;
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);

  auto publisher = services.verify_publisher(*executable);
  if (publisher) {
    evidence.app.publisher = *publisher;
  } else {
    evidence.publisher_error = publisher.error().text;
  }
  // One time covers both the location and the signature, and it is taken after them. It ages
  // during the steps that follow: stamped at 1000 and judged at 1060, both application checks read
  // Unknown.
  evidence.app.checked_at = clock.now_unix_seconds();
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);

  auto printed = services.run_preflight_script(preflight_request(profile.device_id));
  // A script that did not run and an answer that could not be parsed end in the same place, as the
  // error of evidence.native, and so become the details of DisplayCensus.
  evidence.native = printed ? parse_nvidia_observation(*printed) : fail(printed.error());
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);

  evidence.msi = read_source_installations(services.restart_checks());
  // The sources supply no time of their own, so it is set here, after the reading and only if it
  // succeeded. Without it the history would keep its zero time and read Unknown.
  if (evidence.msi) evidence.msi->checked_at = clock.now_unix_seconds();
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);
  evidence.recovery = services.census_protected_operations();
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);
  evidence.windows_update = services.observe_windows_update_restart();
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);
  evidence.inventory = services.collect_device_inventory();
  if (cancelled()) return fail(ErrorKind::cancelled, kPreflightCancelledText);

  // The clock is read again after the last observation, and that one value judges everything. A
  // `now` taken earlier would make later observations look as if they came from the future, and
  // is_fresh would refuse them.
  return bind_nvidia_install_evidence(profile, evidence, clock.now_unix_seconds(), services.pinned_thumbprint());
}

}  // namespace quillet::vendors::nvidia
