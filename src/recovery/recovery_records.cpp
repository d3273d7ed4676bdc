/*
 * Builds the recovery list and the device comparison from the driver service's replies, both
 * fetched through one request helper. Listing reads the restart state first and asks under a new
 * operation identifier; inspection asks for the result of the operation it was given. Each
 * recorded earlier state is then paired with its later state and handed to the native inspection.
 * The public functions do this work inside a running operation, which receives the result or the
 * error at its end.
 */
#include "recovery/recovery_records.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"

namespace quillet::recovery {
namespace {

// The request carries no update identifiers and accepts no licence terms; the action and the
// operation identifier alone say what is wanted.
Result<model::LifecycleResponse> ask_driver_service(RecoveryRecordServices& services, std::string operation_id,
                                                    model::LifecycleAction action) {
  return services.lifecycle.run_lifecycle_request(
      {.operation_id = std::move(operation_id), .action = action, .update_ids = {}, .accept_eula = false});
}

Result<std::vector<model::RecoveryView>> list_records(engine::Engine& engine, RecoveryRecordServices& services) {
  // The state itself is not used here, but a failure to read it stops the listing before the
  // service is asked.
  if (auto state = read_restart_state(engine, services.evidence); !state) return fail(state.error());
  auto identity = engine.uuids().next_v4();
  if (!identity) return fail(identity.error());
  auto listing = ask_driver_service(services, std::move(*identity), model::LifecycleAction::RecoveryList);
  if (!listing) return fail(listing.error());
  // A reply can arrive and still report failure, so its status is checked apart from the call's
  // own error, and its message becomes the error text.
  if (listing->status == "failed") return fail(listing->message);
  std::vector<model::RecoveryView> views;
  views.reserve(listing->recovery.size());
  for (const model::RecoveryEntry& entry : listing->recovery) views.push_back(model::make_recovery_view(entry));
  return views;
}

// Fills in only what the earlier record proves. Callers that also have a later state add its
// version as the current one.
model::RecoveryDevice unavailable_comparison(const model::DriverState& before, std::string message) {
  return {.device_id = before.device_id, .previous_version = before.version, .message = std::move(message)};
}

model::RecoveryDevice compare_device(const model::DriverState& before, const model::DriverState* after,
                                     const native_devices::RestorationServices& native) {
  if (after == nullptr) {
    return unavailable_comparison(before, std::string(model::kIncompletePostInstallStateMessage));
  }
  // A pair that fails this check never reaches the native inspection; its error text becomes the
  // device's message.
  if (auto pair = native_devices::check_recovery_record_pair(*after, before); !pair) {
    model::RecoveryDevice device = unavailable_comparison(before, std::move(pair.error().text));
    device.current_version = after->version;
    return device;
  }
  auto report = native_devices::inspect_candidates_for_recorded_inf(*after, before, native);
  if (!report) {
    model::RecoveryDevice device = unavailable_comparison(before, std::move(report.error().text));
    device.current_version = after->version;
    return device;
  }
  model::RecoveryDevice device = std::move(report->device);
  // The recorded identifier and version replace those in the report, so the row always shows what
  // the installation record says.
  device.device_id = before.device_id;
  device.previous_version = before.version;
  // A candidate counts only if it meets both conditions: of three that match the recorded target,
  // one with the exact hardware ID gives a count of 1.
  device.candidate_count =
      static_cast<std::uint64_t>(std::ranges::count_if(report->candidates, [](const model::NativeCandidate& candidate) {
        return candidate.matches_recorded_target && candidate.matches_exact_hardware_id;
      }));
  // Set whatever the native report said: an inspection compares drivers but does not itself offer
  // a restoration.
  device.can_restore = false;
  device.message = std::string(model::kInspectionCompleteMessage);
  return device;
}

Result<std::vector<model::RecoveryDevice>> inspect(std::string_view operation_id, RecoveryRecordServices& services) {
  auto record = ask_driver_service(services, std::string(operation_id), model::LifecycleAction::ReadResult);
  if (!record) return fail(record.error());
  if (record->action != model::LifecycleAction::Install) return fail(kNotAnInstallationText);
  std::size_t recorded = 0;
  // The limit is checked before any device is inspected and counts every earlier state, so a
  // device recorded in two updates counts twice although it is compared once.
  for (const model::LifecycleUpdate& update : record->updates) recorded += update.before_state.size();
  if (recorded > model::kMaxRecoveryInspectionDevices) return fail(model::kRecoveryInspectionLimitText);

  std::vector<model::RecoveryDevice> devices;
  for (const model::LifecycleUpdate& update : record->updates) {
    for (const model::DriverState& before : update.before_state) {
      const auto same_device = [&](std::string_view id) { return base::equal_ignore_ascii_case(id, before.device_id); };
      // The first record of a device stands. Later ones are skipped, even when their identifier
      // differs in ASCII case.
      if (std::ranges::any_of(devices,
                              [&](const model::RecoveryDevice& seen) { return same_device(seen.device_id); })) {
        continue;
      }
      const auto after = std::ranges::find_if(
          update.after_state, [&](const model::DriverState& state) { return same_device(state.device_id); });
      // No later state becomes a null pointer, which compare_device answers with a message. The
      // pointer refers into the record, which outlives the loop.
      devices.push_back(compare_device(before, after == update.after_state.end() ? nullptr : &*after, services.native));
    }
  }
  return devices;
}

}  // namespace

Result<std::vector<model::RecoveryView>> read_recovery_records(engine::Engine& engine,
                                                               RecoveryRecordServices& services) {
  auto frame = engine::RunningOperation::begin(engine, kRecordsKind, kRecordsLabel);
  if (!frame) return fail(frame.error());
  // The listing runs as the argument of finish, so the frame is already open while the work is
  // done.
  return frame->finish(list_records(engine, services));
}

Result<std::vector<model::RecoveryDevice>> inspect_recovery_operation(engine::Engine& engine,
                                                                      std::string_view operation_id,
                                                                      RecoveryRecordServices& services) {
  auto frame = engine::RunningOperation::begin(engine, kInspectionKind, kInspectionLabel);
  if (!frame) return fail(frame.error());
  return frame->finish(inspect(operation_id, services));
}

}  // namespace quillet::recovery
