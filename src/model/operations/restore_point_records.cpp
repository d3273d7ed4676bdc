/*
 * Turns the records of a manual restore point to and from JSON, builds and checks them, and
 * interprets two Windows script observations. A plan opens a 300-second window; the request
 * confirming it must span exactly that long, and parsing one checks it against the clock. The
 * worker script's input is built from the request, and a receipt is accepted only when its fields
 * fit its status and it carries the requested identity. When no receipt holds up, substitute
 * outcomes say that a point may still exist. No changing state is kept here: time comes in as
 * `now`, and refusals go back as a Result.
 */
#include "model/operations/restore_point_records.h"

#include <algorithm>
#include <limits>

#include "base/saturating.h"
#include "base/utf8.h"
#include "json/written_json.h"
#include "model/operations/identity_refusals.h"

namespace quillet::model {

// The quoted names are the JSON keys and their order is the order written, so renaming or moving a
// line changes the text that the elevated worker receives.
const json::RecordTable<RestorePointRequest> RestorePointRequest::json_table{
    "RestorePointRequest",
    json::Strict,
    json::field("operationId", &RestorePointRequest::operation_id),
    json::field("reviewedAt", &RestorePointRequest::reviewed_at),
    json::field("expiresAt", &RestorePointRequest::expires_at),
    json::field("confirmed", &RestorePointRequest::confirmed)};

// The argument's value is ignored; its type alone selects this overload. The table is a
// function-local static, built on the first call, so it does not depend on the initialization
// order of other statics.
const json::EnumTable<RestorePointStatus>& json_texts(RestorePointStatus) {
  static const json::EnumTable<RestorePointStatus> table{{{RestorePointStatus::Created, "created"},
                                                          {RestorePointStatus::SkippedFrequency, "skipped-frequency"},
                                                          {RestorePointStatus::Disabled, "disabled"},
                                                          {RestorePointStatus::Unavailable, "unavailable"}},
                                                         json::EnumForms::TextOrWordObject};
  return table;
}

// The table cannot express that the identity depends on the status. validate_restore_point_receipt
// enforces that link, so a successful read is not yet an accepted receipt.
const json::RecordTable<RestorePointOutcome> RestorePointOutcome::json_table{
    "RestorePointOutcome",
    json::Strict,
    json::field("schema", &RestorePointOutcome::schema),
    json::field("operationId", &RestorePointOutcome::operation_id),
    json::field("status", &RestorePointOutcome::status),
    json::field("createdAt", &RestorePointOutcome::created_at),
    json::field("restorePointId", &RestorePointOutcome::restore_point_id),
    json::field("message", &RestorePointOutcome::message),
    json::field("mayHaveCreated", &RestorePointOutcome::may_have_created)};

const json::RecordTable<RestorePointPlan> RestorePointPlan::json_table{
    "RestorePointPlan",
    json::Strict,
    json::field("id", &RestorePointPlan::id),
    json::field("createdAt", &RestorePointPlan::created_at),
    json::field("expiresAt", &RestorePointPlan::expires_at),
    json::field("description", &RestorePointPlan::description),
    json::field("requiresAdmin", &RestorePointPlan::requires_admin),
    json::field("requiresSignedBuild", &RestorePointPlan::requires_signed_build),
    json::field("message", &RestorePointPlan::message),
    json::field("warnings", &RestorePointPlan::warnings)};

const json::RecordTable<RestorePointPreparation> RestorePointPreparation::json_table{
    "RestorePointPreparation", json::Strict, json::field("plan", &RestorePointPreparation::plan),
    json::field("creationAvailable", &RestorePointPreparation::creation_available),
    json::field("blocker", &RestorePointPreparation::blocker)};

const json::RecordTable<RestorePointCreation> RestorePointCreation::json_table{
    "RestorePointCreation", json::Strict, json::field("outcome", &RestorePointCreation::outcome),
    json::field("historyWarning", &RestorePointCreation::history_warning)};

// The state stays plain text instead of an enum, so a word that restore_point_wait does not know
// is still read and simply means no wait.
const json::RecordTable<RestoreObservation> RestoreObservation::json_table{
    "RestoreObservation", json::Lenient, json::field("state", &RestoreObservation::state),
    json::field("frequencyMinutes", &RestoreObservation::frequency_minutes),
    json::field("latestCreatedAt", &RestoreObservation::latest_created_at)};

const json::RecordTable<Observation> Observation::json_table{
    "Observation", json::Strict, json::field("required", &Observation::required),
    json::field("requiredBeforeInstallation", &Observation::required_before_installation),
    json::field("installerBusy", &Observation::installer_busy)};

namespace {

// Stamped on the outcomes built here and required of receipts read back. Changing it makes
// receipts written with the earlier number fail validation.
constexpr std::uint32_t kOutcomeSchema = 1;
// Compared with the raw text before parsing, so an oversized receipt is refused without being
// parsed.
constexpr std::size_t kMaxReceiptBytes = 8'192;
// Counted in bytes, not characters: a letter that takes two bytes in UTF-8 uses two of the 2,048.
constexpr std::size_t kMaxMessageBytes = 2'048;

// Windows never allows a new point sooner than a day after the last one,
// whatever shorter interval is configured.
constexpr std::uint64_t kMinFrequencyMinutes = 1'440;
constexpr std::uint64_t kSecondsPerMinute = 60;
// Floor for restore_point_wait, so a blocked caller is never told to come back in zero or a few
// seconds.
constexpr std::uint64_t kMinWaitSeconds = 60;

// Ends in a space because the plan's id is appended directly.
constexpr std::string_view kDescriptionPrefix = "Quillet Driver manual restore point ";
constexpr std::string_view kPlanMessage =
    "Create a Windows system restore point after explicit administrator approval. Windows protection status and "
    "its creation interval are checked in the protected broker.";
constexpr std::string_view kPlanWarnings[] = {
    "Creation requires the signed application installed in its protected location. An unsigned development build "
    "can display this review but cannot create a restore point.",
    "Windows may skip creation when a restore point is already inside its configured creation interval. Existing "
    "points and protection settings will be preserved.",
    "A restore point is not a backup of personal files or a guarantee that every driver change can be undone. No "
    "driver change or restart is requested by this action."};

// Shared by the checks of a request's id, of a bare id and of the id a receipt is compared with,
// so all three refuse in the same words.
constexpr IdentityRefusals kRestorePointRequestIdentity{"Invalid restore-point identity.",
                                                        "The restore-point identity must be a canonical random UUID."};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Drops marks from the front until none is left, so output that starts with two of them loses six
// bytes. A mark further in stays. The result is a view into the caller's text and must not outlive
// it.
std::string_view without_byte_order_marks(std::string_view output) {
  while (output.starts_with(kByteOrderMark)) {
    output.remove_prefix(kByteOrderMark.size());
  }
  return output;
}

// Fixes `may_have_created` to true: its callers have lost track of the worker's result, so they
// cannot rule out that Windows made a point.
RestorePointOutcome unavailable_outcome(std::string operation_id, std::uint64_t now, std::string_view message) {
  return unconfirmed_restore_point_outcome(std::move(operation_id), message, true, now);
}

}  // namespace

// Never carries a restore-point identity, as validate_restore_point_receipt demands of the
// Unavailable status. The caller supplies a message that is not empty, has no control characters
// and fits the byte limit if the outcome is to pass that check.
RestorePointOutcome unconfirmed_restore_point_outcome(std::string operation_id, std::string_view message,
                                                      bool may_have_created, std::uint64_t now) {
  return RestorePointOutcome{.schema = kOutcomeSchema,
                             .operation_id = std::move(operation_id),
                             .status = RestorePointStatus::Unavailable,
                             .created_at = now,
                             .restore_point_id = std::nullopt,
                             .message = std::string(message),
                             .may_have_created = may_have_created};
}

// The id both names the operation and ends the description. It is not checked here;
// parse_restore_point_id or the request's validation does that.
Result<RestorePointPlan> make_restore_point_plan(std::string id, std::uint64_t now) {
  // Tests by subtracting from the maximum, because `now + 300` could itself wrap and give an
  // expiry in the past.
  if (now > std::numeric_limits<std::uint64_t>::max() - kRestorePointReviewSeconds) {
    return fail("Invalid review time.");
  }
  // The description must be finished before the id is moved into the plan below; afterwards the
  // string's content is unspecified.
  std::string description(kDescriptionPrefix);
  description += id;
  return RestorePointPlan{.id = std::move(id),
                          .created_at = now,
                          .expires_at = now + kRestorePointReviewSeconds,
                          .description = std::move(description),
                          .requires_admin = true,
                          .requires_signed_build = true,
                          .message = std::string(kPlanMessage),
                          .warnings = {std::begin(kPlanWarnings), std::end(kPlanWarnings)}};
}

// Accepts a request from its review time up to, but not including, its expiry. With reviewed_at
// 1,000 and expires_at 1,300, a `now` of 1,000 or 1,299 passes, while 999 and 1,300 are refused.
Result<void> validate_restore_point_request(const RestorePointRequest& request, std::uint64_t now) {
  if (auto identity = check_identity(request.operation_id, kRestorePointRequestIdentity); !identity) {
    return identity;
  }
  if (!request.confirmed) {
    return fail("Explicit confirmation is required to create a restore point.");
  }
  // The order test comes before the subtraction because the values are unsigned: an expiry earlier
  // than the review would wrap to a huge difference. Requiring exactly 300 seconds keeps a request
  // from stretching its own window; 1,000 to 1,301 fails.
  const bool window_exact = request.reviewed_at != 0 && request.reviewed_at <= request.expires_at &&
                            request.expires_at - request.reviewed_at == kRestorePointReviewSeconds;
  if (!window_exact || now < request.reviewed_at || now >= request.expires_at) {
    return fail("The restore-point review expired or its time is invalid. Review it again.");
  }
  return {};
}

Result<void> parse_restore_point_id(std::string_view text) {
  return check_identity(text, kRestorePointRequestIdentity);
}

// Checks the requested id first, so a malformed one is reported as such and not as a mismatch with
// the receipt.
Result<void> validate_restore_point_receipt(const RestorePointOutcome& outcome, std::string_view requested_id) {
  if (auto identity = check_identity(requested_id, kRestorePointRequestIdentity); !identity) {
    return identity;
  }
  // These rules hold for every status. The ids must match byte for byte, which ties the receipt to
  // this operation and keeps an older one from answering for it.
  if (outcome.schema != kOutcomeSchema || outcome.operation_id != requested_id || outcome.created_at == 0 ||
      outcome.message.empty() || outcome.message.size() > kMaxMessageBytes ||
      base::has_control_character(outcome.message)) {
    return fail("The restore-point receipt is invalid or belongs to another operation.");
  }
  // Each status limits what else the receipt may claim, so a contradictory one is refused whole
  // instead of being half believed. A new status needs its own case, or it would pass with no such
  // limits.
  switch (outcome.status) {
    case RestorePointStatus::Created:
      // Zero counts as no identity, and a created point must also be marked as possibly created,
      // so readers of either field agree.
      if (!outcome.restore_point_id || *outcome.restore_point_id == 0 || !outcome.may_have_created) {
        return fail("A created restore point requires an observed Windows identity.");
      }
      break;
    case RestorePointStatus::SkippedFrequency:
    case RestorePointStatus::Disabled:
      if (outcome.restore_point_id || outcome.may_have_created) {
        return fail("A skipped or disabled operation cannot claim a new restore point.");
      }
      break;
    case RestorePointStatus::Unavailable:
      // `may_have_created` is free here, since an unconfirmed attempt may or may not have reached
      // Windows; restore_point_activity_outcome tells the two apart.
      if (outcome.restore_point_id) {
        return fail("An unconfirmed operation cannot claim a restore-point identity.");
      }
      break;
  }
  return {};
}

Result<std::string> serialize_restore_point_request(const RestorePointRequest& request) {
  return json::write_checked(request);
}

// Goes from cheap to costly: size, then structure, then meaning. A structural failure gets one
// fixed message that hides the parser's detail, while a validation error is passed on with its own
// text.
Result<RestorePointRequest> parse_restore_point_request(std::string_view bytes, std::uint64_t now) {
  if (bytes.size() > kMaxRestorePointRequestBytes) {
    return fail("The restore-point request exceeds its size limit.");
  }
  auto request = json::read<RestorePointRequest>(bytes);
  if (!request) {
    return fail("The restore-point request has an unsupported structure.");
  }
  if (auto valid = validate_restore_point_request(*request, now); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return request;
}

namespace {

// The envelope's keys are in ascending order already; the request's are sorted
// when it is put in.
struct ScriptInput {
  std::string phase{};
  // Holds JSON that is already written, so the request goes into the envelope as an object and not
  // as a quoted string.
  json::WrittenJson request{};

  static const json::RecordTable<ScriptInput> json_table;
};

const json::RecordTable<ScriptInput> ScriptInput::json_table{"ScriptInput", json::Strict,
                                                             json::field("phase", &ScriptInput::phase),
                                                             json::field("request", &ScriptInput::request)};

}  // namespace

// The request is written in record order and then re-sorted, so operationId, reviewedAt,
// expiresAt, confirmed becomes confirmed, expiresAt, operationId, reviewedAt. The request is not
// validated here; callers do that first.
std::string build_restore_point_worker_input(RestorePointPhase phase, const RestorePointRequest& request) {
  // Our writer's compact form is always one value that from_text takes.
  auto sorted = json::WrittenJson::from_text(json::write(request), json::KeyOrder::Ascending);
  // Any phase but Setup is sent as "create", so a new phase needs its own word here.
  return json::write(ScriptInput{.phase = phase == RestorePointPhase::Setup ? "setup" : "create",
                                 .request = std::move(sorted).value_or(json::WrittenJson{})});
}

// The one path here from receipt bytes to an accepted outcome: the size limit, the strict read and
// the check against `requested_id` must all pass before the outcome is returned.
Result<RestorePointOutcome> read_restore_point_receipt(std::string_view bytes, std::string_view requested_id) {
  if (bytes.size() > kMaxReceiptBytes) {
    return fail("The restore-point receipt exceeds its size limit.");
  }
  auto outcome = json::read<RestorePointOutcome>(bytes);
  if (!outcome) {
    return fail("The protected restore-point receipt is invalid.");
  }
  if (auto checked = validate_restore_point_receipt(*outcome, requested_id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return outcome;
}

// Only the message depends on `script_completed`. Both variants leave the creation open, because
// even a script that ran to its end has left no proof either way.
RestorePointOutcome missing_receipt_outcome(std::string operation_id, std::uint64_t now, bool script_completed) {
  return unavailable_outcome(
      std::move(operation_id), now,
      script_completed
          ? "Windows returned no valid protected restore-point receipt. A point may have been created. Inspect Windows "
            "System Protection before starting another request."
          : "The Windows restore-point worker did not return a confirmed result. A point may have been created. "
            "Inspect Windows System Protection before starting another request.");
}

RestorePointOutcome unverified_receipt_outcome(std::string operation_id, std::uint64_t now) {
  return unavailable_outcome(
      std::move(operation_id), now,
      "The restore-point result could not be verified. Inspect Windows System Protection before another attempt.");
}

// Unavailable leaves the switch and is split by `may_have_created`: true gives "uncertain", false
// gives "failed". The other statuses map directly and ignore that flag.
std::string_view restore_point_activity_outcome(const RestorePointOutcome& outcome) {
  switch (outcome.status) {
    case RestorePointStatus::Created: return "success";
    case RestorePointStatus::SkippedFrequency: return "skipped";
    case RestorePointStatus::Disabled: return "blocked";
    case RestorePointStatus::Unavailable: break;
  }
  return outcome.may_have_created ? "uncertain" : "failed";
}

Result<RestoreObservation> read_restore_observation(std::string_view output) {
  auto observation = json::read<RestoreObservation>(without_byte_order_marks(output));
  if (!observation) {
    return fail("Windows returned an invalid restore-point observation.");
  }
  return observation;
}

// Example: an interval of 0 minutes is raised to 1,440, which is 86,400 seconds. With the latest
// point at 1,000,000, a new one is allowed at 1,086,400. At 1,050,000 the answer is 36,400; at
// 1,086,390 the remaining 10 seconds are raised to 60.
std::optional<std::uint64_t> restore_point_wait(const RestoreObservation& observation, std::uint64_t now) {
  // Without both numbers no end can be computed, so a blocked state that lacks one also yields
  // nullopt. A caller cannot take nullopt as proof that Windows is ready.
  if (observation.state != "frequencyBlocked" || !observation.frequency_minutes || !observation.latest_created_at) {
    return std::nullopt;
  }
  const std::uint64_t minutes = std::max(*observation.frequency_minutes, kMinFrequencyMinutes);
  // Saturating arithmetic turns an absurdly large interval or time into a very long wait; plain
  // unsigned arithmetic would wrap and could report a short one.
  const std::uint64_t allowed_at =
      base::saturating_add(*observation.latest_created_at, base::saturating_multiply(minutes, kSecondsPerMinute));
  // Compared before subtracting, because a time already past would wrap around in unsigned
  // arithmetic.
  const std::uint64_t remaining = allowed_at > now ? allowed_at - now : 0;
  return std::max(remaining, kMinWaitSeconds);
}

Result<Observation> read_restart_observation(std::string_view output) {
  auto observation = json::read<Observation>(without_byte_order_marks(output));
  if (!observation) {
    return fail("Windows returned an invalid restart observation.");
  }
  return observation;
}

// Either flag is enough for "required". `installer_busy` has no part in the word, so a caller that
// cares about a running installer must read that field itself.
std::string_view restart_state(const Observation& observation) {
  return observation.required || observation.required_before_installation ? "required" : "notRequired";
}

}  // namespace quillet::model
