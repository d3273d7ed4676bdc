/*
 * Covers the manual restore point from plan to result: the request a user confirms, the input
 * passed to the worker, the receipt that comes back, and the readers for what Windows reports.
 * point_request() and outcome() give the valid starting records. Requests and receipts are checked
 * for size, then parsed, then validated against the expected identity or time, and the compared
 * error texts reveal that order. The remaining tests cover fallback outcomes, activity labels,
 * waiting times and restart states.
 */
#include "model/operations/restore_point_records.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/result_text.h"

namespace quillet::model {
namespace {

constexpr std::string_view kPointOperationId = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::uint64_t kPointReviewedAt = 1'700'000'000;

// The window is exactly 300 seconds, the same length make_restore_point_plan gives its plans.
RestorePointRequest point_request() {
  return RestorePointRequest{std::string(kPointOperationId), kPointReviewedAt, kPointReviewedAt + 300, true};
}

// Fills in the fields that must be right in every receipt and leaves the three that have to agree
// with each other, status, point and uncertainty, to the caller. Nothing is checked here, so
// contradictory combinations can be built on purpose.
RestorePointOutcome outcome(RestorePointStatus status, std::optional<std::uint32_t> point, bool may_have_created) {
  return RestorePointOutcome{
      1, std::string(kPointOperationId), status, kPointReviewedAt + 5, point, "Windows answered.", may_have_created};
}

using test::error_of;

constexpr std::string_view kPointExpired = "The restore-point review expired or its time is invalid. Review it again.";

TEST(RestorePointRequest, ChecksIdentityConfirmationAndWindowInOrder) {
  struct Case {
    std::string_view label;
    RestorePointRequest request;
    std::uint64_t now;
    std::string_view error;
  };
  // Changes a private copy of the valid request, so a row shows just its difference from the
  // accepted form.
  auto with = [](auto change) {
    RestorePointRequest r = point_request();
    change(r);
    return r;
  };
  // The time must lie from the review up to, but not including, the expiry: +299 passes, +300 and
  // -1 do not. A 301-second window fails even at the review time, and a review time of 0 fails
  // although its window is 300 seconds long and now is inside it. The last row is also long
  // expired, yet it reports the missing confirmation, which is therefore checked first.
  const Case cases[] = {
      {"at review time", point_request(), kPointReviewedAt, ""},
      {"last second", point_request(), kPointReviewedAt + 299, ""},
      {"at expiry", point_request(), kPointReviewedAt + 300, kPointExpired},
      {"before review", point_request(), kPointReviewedAt - 1, kPointExpired},
      {"301-second window", with([](auto& r) { r.expires_at += 1; }), kPointReviewedAt, kPointExpired},
      {"review time 0", with([](auto& r) { r.reviewed_at = 0, r.expires_at = 300; }), 0, kPointExpired},
      {"no UUID", with([](auto& r) { r.operation_id = "restore-1"; }), kPointReviewedAt,
       "Invalid restore-point identity."},
      {"upper case", with([](auto& r) { r.operation_id = "0B7C6F5E-2D1A-4C3B-9A8F-7E6D5C4B3A21"; }), kPointReviewedAt,
       "The restore-point identity must be a canonical random UUID."},
      {"unconfirmed and expired", with([](auto& r) { r.confirmed = false; }), kPointReviewedAt + 1000,
       "Explicit confirmation is required to create a restore point."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_restore_point_request(c.request, c.now)), c.error) << c.label;
  }
}

TEST(RestorePointRequest, TravelsAsCompactJsonAndIsCheckedAgain) {
  constexpr std::string_view kText =
      R"({"operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21","reviewedAt":1700000000,"expiresAt":1700000300,)"
      R"("confirmed":true})";
  auto text = serialize_restore_point_request(point_request());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, kText);
  // Parsing validates again with the current time, so text that was acceptable at +10 is refused
  // at +300.
  auto decoded = parse_restore_point_request(kText, kPointReviewedAt + 10);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, point_request());

  EXPECT_EQ(parse_restore_point_request(kText, kPointReviewedAt + 300).error().text, kPointExpired);
  // The blanks would also fail as JSON; the size error shows that the length is tested before
  // parsing begins.
  EXPECT_EQ(parse_restore_point_request(std::string(8'193, ' '), kPointReviewedAt).error().text,
            "The restore-point request exceeds its size limit.");
  EXPECT_EQ(parse_restore_point_request("{}", kPointReviewedAt).error().text,
            "The restore-point request has an unsupported structure.");
}

TEST(RestorePointRequest, ScriptInputSortsBothObjects) {
  // The keys of the nested request are sorted by name here, with confirmed first, whereas
  // json::write keeps member order and starts with operationId. The two texts are not
  // interchangeable when compared byte for byte.
  EXPECT_EQ(build_restore_point_worker_input(RestorePointPhase::Setup, point_request()),
            R"({"phase":"setup","request":{"confirmed":true,"expiresAt":1700000300,)"
            R"("operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21","reviewedAt":1700000000}})");
  // 18 characters are the length of {"phase":"create", including the comma, so this compares the
  // phase and leaves the request to the check above.
  EXPECT_EQ(build_restore_point_worker_input(RestorePointPhase::Create, point_request()).substr(0, 18),
            R"({"phase":"create",)");
}

TEST(RestorePointOutcome, StatusMustAgreeWithPointAndUncertainty) {
  // Starts from an unavailable outcome, which is valid in itself, so the message alone decides
  // whether the row passes.
  auto with_message = [](std::string message) {
    RestorePointOutcome o = outcome(RestorePointStatus::Unavailable, std::nullopt, true);
    o.message = std::move(message);
    return o;
  };
  auto other_id = outcome(RestorePointStatus::Disabled, std::nullopt, false);
  other_id.operation_id = "1b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
  constexpr std::string_view kInvalid = "The restore-point receipt is invalid or belongs to another operation.";
  struct Case {
    std::string_view label;
    RestorePointOutcome outcome;
    std::string_view error;
  };
  // Created needs a point other than 0 and the may-have-created flag. Skipped and disabled allow
  // neither a point nor the flag. Unavailable may or may not have created something but cannot
  // name a point. Messages hold 1 to 2,048 bytes without control characters; C2 85 is the UTF-8
  // form of U+0085, so the check has to go beyond the ASCII range.
  const Case cases[] = {
      {"created", outcome(RestorePointStatus::Created, 7, true), ""},
      {"skipped", outcome(RestorePointStatus::SkippedFrequency, std::nullopt, false), ""},
      {"unavailable, may exist", outcome(RestorePointStatus::Unavailable, std::nullopt, true), ""},
      {"unavailable, none", outcome(RestorePointStatus::Unavailable, std::nullopt, false), ""},
      {"longest message", with_message(std::string(2'048, 'm')), ""},
      {"created with point 0", outcome(RestorePointStatus::Created, 0, true),
       "A created restore point requires an observed Windows identity."},
      {"created, no point", outcome(RestorePointStatus::Created, std::nullopt, true),
       "A created restore point requires an observed Windows identity."},
      {"created, not uncertain", outcome(RestorePointStatus::Created, 7, false),
       "A created restore point requires an observed Windows identity."},
      {"disabled with point", outcome(RestorePointStatus::Disabled, 7, false),
       "A skipped or disabled operation cannot claim a new restore point."},
      {"skipped, may exist", outcome(RestorePointStatus::SkippedFrequency, std::nullopt, true),
       "A skipped or disabled operation cannot claim a new restore point."},
      {"unavailable with point", outcome(RestorePointStatus::Unavailable, 7, true),
       "An unconfirmed operation cannot claim a restore-point identity."},
      {"line break", with_message("one\ntwo"), kInvalid},
      {"C1 control", with_message("one\xC2\x85two"), kInvalid},
      {"DEL", with_message("one\x7Ftwo"), kInvalid},
      {"empty message", with_message(""), kInvalid},
      {"2,049-byte message", with_message(std::string(2'049, 'm')), kInvalid},
      {"other operation", other_id, kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_restore_point_receipt(c.outcome, kPointOperationId)), c.error) << c.label;
  }
  // The expected id is validated too: "x" gives the identity error, not the mismatch error.
  EXPECT_EQ(error_of(validate_restore_point_receipt(outcome(RestorePointStatus::Created, 7, true), "x")),
            "Invalid restore-point identity.");
}

TEST(RestorePointOutcome, ReceiptIsBoundedBeforeItIsParsed) {
  const std::string receipt = json::write(outcome(RestorePointStatus::Created, 7, true));
  EXPECT_EQ(receipt,
            R"({"schema":1,"operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21","status":"created",)"
            R"("createdAt":1700000005,"restorePointId":7,"message":"Windows answered.","mayHaveCreated":true})");
  auto read = read_restore_point_receipt(receipt, kPointOperationId);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->restore_point_id, 7u);

  std::string padded = receipt;
  // Trailing blanks are legal in JSON, so this is still a readable receipt and its length of 8,193
  // bytes is the one reason to refuse it.
  padded.resize(8'193, ' ');
  EXPECT_EQ(read_restore_point_receipt(padded, kPointOperationId).error().text,
            "The restore-point receipt exceeds its size limit.");
  // Status words are lower case in the written form, and the other keys are missing as well, so
  // the text fails as a structure before its identity is compared.
  EXPECT_EQ(read_restore_point_receipt(R"({"status":"Created"})", kPointOperationId).error().text,
            "The protected restore-point receipt is invalid.");
  EXPECT_EQ(read_restore_point_receipt(receipt, "1b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21").error().text,
            "The restore-point receipt is invalid or belongs to another operation.");
}

TEST(RestorePointOutcome, FallbacksAndActivityOutcomes) {
  // The fallbacks stand in for a receipt that could not be used, so they have to pass the same
  // validation as a real one. The last argument picks the message, and with true the outcome also
  // keeps open that a point may exist.
  const RestorePointOutcome missing = missing_receipt_outcome(std::string(kPointOperationId), 9, true);
  EXPECT_TRUE(validate_restore_point_receipt(missing, kPointOperationId));
  EXPECT_TRUE(missing.may_have_created);
  EXPECT_TRUE(missing.message.starts_with("Windows returned no valid protected restore-point receipt."));
  EXPECT_TRUE(missing_receipt_outcome(std::string(kPointOperationId), 9, false)
                  .message.starts_with("The Windows restore-point worker did not return a confirmed result."));
  EXPECT_TRUE(
      validate_restore_point_receipt(unverified_receipt_outcome(std::string(kPointOperationId), 9), kPointOperationId));

  // The label follows the status except for Unavailable, where the flag decides: if a point may
  // have been created the activity is "uncertain", otherwise it is "failed".
  EXPECT_EQ(restore_point_activity_outcome(outcome(RestorePointStatus::Created, 1, true)), "success");
  EXPECT_EQ(restore_point_activity_outcome(outcome(RestorePointStatus::SkippedFrequency, {}, false)), "skipped");
  EXPECT_EQ(restore_point_activity_outcome(outcome(RestorePointStatus::Disabled, {}, false)), "blocked");
  EXPECT_EQ(restore_point_activity_outcome(outcome(RestorePointStatus::Unavailable, {}, true)), "uncertain");
  EXPECT_EQ(restore_point_activity_outcome(outcome(RestorePointStatus::Unavailable, {}, false)), "failed");
}

TEST(RestorePointPlan, FixedTextsAndTheLatestReviewTime) {
  auto plan = make_restore_point_plan(std::string(kPointOperationId), kPointReviewedAt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->expires_at, kPointReviewedAt + 300);
  EXPECT_EQ(plan->description, "Quillet Driver manual restore point 0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21");
  // ASSERT is needed here because the next line indexes the third warning.
  ASSERT_EQ(plan->warnings.size(), 3u);
  EXPECT_TRUE(plan->warnings[2].starts_with("A restore point is not a backup of personal files"));

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The expiry is the review time plus 300. The maximum less 300 gives exactly the largest 64-bit
  // value; one second later the sum would wrap to 0, so that review time is refused.
  EXPECT_TRUE(make_restore_point_plan(std::string(kPointOperationId), kMax - 300));
  EXPECT_EQ(make_restore_point_plan(std::string(kPointOperationId), kMax - 299).error().text, "Invalid review time.");

  const RestorePointPreparation preparation{*plan, false, "Not the protected installation."};
  // Comparing the ending checks the outer keys and leaves the text of the nested plan open.
  EXPECT_TRUE(
      json::write(preparation).ends_with(R"("creationAvailable":false,"blocker":"Not the protected installation."})"));
  const RestorePointCreation creation{outcome(RestorePointStatus::Disabled, std::nullopt, false), std::nullopt};
  EXPECT_TRUE(json::write(creation).ends_with(
      R"("restorePointId":null,"message":"Windows answered.","mayHaveCreated":false},"historyWarning":null})"));
}

// The wait is the time until the latest point plus the interval, with the interval raised to at
// least 24 hours and the result to at least 60 seconds. A point made 23 hours ago with a 60-minute
// interval leaves 24 - 23 = 1 hour. With 2,880 minutes, or 48 hours, a point 24 hours old leaves
// another 24. One second remaining is reported as 60. A huge interval stops at the 64-bit maximum
// instead of wrapping, which leaves kMax - kNow.
TEST(RestoreObservation, FrequencyWait) {
  constexpr std::uint64_t kNow = 1'700'000'000;
  constexpr std::uint64_t kHour = 3'600;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view label;
    RestoreObservation observation;
    std::optional<std::uint64_t> wait;
  };
  const Case cases[] = {
      {"day floor over one hour", {"frequencyBlocked", 60, kNow - 23 * kHour}, kHour},
      {"past the floor", {"frequencyBlocked", 60, kNow - 25 * kHour}, 60},
      {"longer interval", {"frequencyBlocked", 2'880, kNow - 24 * kHour}, 24 * kHour},
      {"almost allowed", {"frequencyBlocked", 1'440, kNow - 24 * kHour + 1}, 60},
      {"overflowing sum", {"frequencyBlocked", kMax, kNow}, kMax - kNow},
      {"other state", {"disabled", 60, kNow}, std::nullopt},
      {"no interval", {"frequencyBlocked", std::nullopt, kNow}, std::nullopt},
      {"no latest point", {"frequencyBlocked", 60, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // No value means that no wait can be given: the state is not frequencyBlocked, or the interval
    // or the latest point is missing. This differs from a wait that has run out, which is reported
    // as 60.
    EXPECT_EQ(restore_point_wait(c.observation, kNow), c.wait) << c.label;
  }
}

TEST(WindowsObservations, ReadAfterByteOrderMarks) {
  // More than one byte order mark may precede the text, and both are skipped. The frequency is
  // absent from this input and is read as no value, not as an error.
  auto observation = read_restore_observation(
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"creationTested\":false,\"latestCreatedAt\":5,\"state\":\"frequencyBlocked\"}");
  ASSERT_TRUE(observation) << observation.error().text;
  EXPECT_EQ(observation->state, "frequencyBlocked");
  EXPECT_EQ(observation->latest_created_at, 5u);
  EXPECT_EQ(observation->frequency_minutes, std::nullopt);

  auto restart = read_restart_observation(
      "\xEF\xBB\xBF{\"required\":false,\"requiredBeforeInstallation\":true,\"installerBusy\":false}");
  ASSERT_TRUE(restart) << restart.error().text;
  // A restart needed before installation is enough for "required", even though the plain required
  // flag is false.
  EXPECT_EQ(restart_state(*restart), "required");
  EXPECT_EQ(restart_state(Observation{}), "notRequired");
  // The restart reader is strict: an unknown key, a missing requiredBeforeInstallation and empty
  // text give the same error, so a partial answer is not mistaken for "no restart needed".
  for (std::string_view text : {R"({"required":false,"requiredBeforeInstallation":false,"installerBusy":false,"x":1})",
                                R"({"required":false,"installerBusy":false})", ""}) {
    EXPECT_EQ(read_restart_observation(text).error().text, "Windows returned an invalid restart observation.") << text;
  }
}

}  // namespace
}  // namespace quillet::model
