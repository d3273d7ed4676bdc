/*
 * Covers the records behind restoring a driver: the reviewed request, the receipts written as the
 * work proceeds, and the log of attempts. request(), receipt() and log_of() give valid records,
 * and the cases change one detail to reach a particular refusal. Requests are validated both
 * directly and again after a trip through JSON, while receipts are read as a set of stages in
 * which the furthest one decides. The exact error texts are compared, so they also show which
 * check runs first when several could fail.
 */
#include "model/operations/restoration_records.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/result_text.h"

namespace quillet::model {
namespace {

// Both ids have the canonical form the validator asks for: lower case, with a third group starting
// with 4 for a random UUID. They must differ, since a restoration may not share the identity of
// the operation it restores from.
constexpr std::string_view kOperation = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::string_view kSource = "6f1d2c3b-4a59-4e87-b6a5-0c1d2e3f4a5b";
constexpr std::uint64_t kReviewedAt = 1'700'000'000;
const std::string kKey(64, 'c');
const std::string kDigest(64, 'd');

// The values follow member order: operation, source, target key, digest, review time, expiry and
// consent. The window is 600 seconds, and the cases below treat its end as already expired.
RecoveryRequest request() {
  return RecoveryRequest{
      std::string(kOperation), std::string(kSource), kKey, kDigest, kReviewedAt, kReviewedAt + 600, true};
}

using test::error_of;

constexpr std::string_view kExpired = "This restoration review has expired. Review the recorded driver again.";
constexpr std::string_view kEvidence = "Invalid recovery evidence identity.";
constexpr std::string_view kNotCanonical = "Recovery identities must be canonical random UUIDs.";
constexpr std::string_view kConsent = "Restoration needs its own operation identity and explicit reviewed consent.";

TEST(RecoveryRequest, ValidationStepsInOrder) {
  // Works on a fresh copy for each call, so a change made for one row cannot leak into the next.
  auto with = [](auto change) {
    RecoveryRequest r = request();
    change(r);
    return r;
  };
  struct Case {
    std::string_view label;
    RecoveryRequest request;
    std::uint64_t now;
    std::string_view error;
  };
  // The expiry is exclusive: +599 passes and +600 does not. A 599-second window is refused even at
  // the review time, so a request that has not run out can still fail on its length. The source id
  // in capitals and the version 1 id count as UUIDs but not as canonical random ones, which is a
  // different error from "restore". The last row is both unconfirmed and expired and reports the
  // consent error, so consent is checked before time.
  const Case cases[] = {
      {"at review time", request(), kReviewedAt, ""},
      {"last second", request(), kReviewedAt + 599, ""},
      {"at expiry", request(), kReviewedAt + 600, kExpired},
      {"599-second window", with([](auto& r) { r.expires_at -= 1; }), kReviewedAt, kExpired},
      {"expiry before review", with([](auto& r) { r.expires_at = 0; }), kReviewedAt, kExpired},
      {"no UUID", with([](auto& r) { r.operation_id = "restore"; }), kReviewedAt,
       "Invalid recovery operation identity."},
      {"upper-case source", with([](auto& r) { r.source_operation_id = "6F1D2C3B-4A59-4E87-B6A5-0C1D2E3F4A5B"; }),
       kReviewedAt, kNotCanonical},
      {"version 1", with([](auto& r) { r.operation_id = "0b7c6f5e-2d1a-1c3b-9a8f-7e6d5c4b3a21"; }), kReviewedAt,
       kNotCanonical},
      {"upper-case key", with([](auto& r) { r.target_key = std::string(64, 'C'); }), kReviewedAt, kEvidence},
      {"short digest", with([](auto& r) { r.reviewed_digest.pop_back(); }), kReviewedAt, kEvidence},
      {"same identities", with([](auto& r) { r.source_operation_id = r.operation_id; }), kReviewedAt, kConsent},
      {"unconfirmed", with([](auto& r) { r.confirmed = false; }), kReviewedAt + 600, kConsent},
  };
  for (const auto& c : cases) {
    // Success is compared as an empty string, which lets accepted and refused rows share one
    // table.
    EXPECT_EQ(error_of(validate_recovery_request(c.request, c.now)), c.error) << c.label;
  }
}

TEST(RecoveryRequest, TravelsAsCompactJsonAndIsCheckedAgain) {
  auto text = serialize_recovery_request(request());
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, json::write(request()));
  EXPECT_TRUE(text->starts_with(R"({"operationId":")")) << *text;
  // Decoding takes its own current time because the request may have aged since it was serialised.
  // The same text passes at +1 and is refused at +600.
  auto decoded = decode_recovery_request(*text, kReviewedAt + 1);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, request());

  EXPECT_EQ(decode_recovery_request(*text, kReviewedAt + 600).error().text, kExpired);
  // 2,049 blanks are not valid JSON either, so getting the limit error instead of the schema error
  // shows that size is checked before parsing.
  EXPECT_EQ(decode_recovery_request(std::string(2'049, ' '), kReviewedAt).error().text,
            "The recovery request exceeds its limit.");
  EXPECT_EQ(decode_recovery_request(R"({"operationId":1})", kReviewedAt).error().text,
            "The recovery request has an unsupported schema.");
}

// Gives the same receipt for whichever stage or outcome is named and leaves the optional fields
// unset. Tests can thus compare a decoded receipt with a new one, and the message "m" shows
// whether a stored message was kept.
RecoveryResult receipt(std::string_view outcome) {
  RecoveryResult r;
  r.schema = 1;
  r.operation_id = kOperation;
  r.source_operation_id = kSource;
  r.target_key = kKey;
  r.created_at = 5;
  r.outcome = outcome;
  r.message = "m";
  r.before_state = DriverState{.device_id = "PCI\\A", .problem_code = 0};
  r.target_state = DriverState{.device_id = "PCI\\A", .inf = "oem4.inf", .problem_code = 0};
  r.reviewed_digest = kDigest;
  return r;
}

TEST(RecoveryResult, OptionalKeysReadAbsentAndAreWrittenAsNull) {
  const std::string written = json::write(receipt("prepared"));
  EXPECT_EQ(
      written,
      R"({"schema":1,"operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",)"
      R"("sourceOperationId":"6f1d2c3b-4a59-4e87-b6a5-0c1d2e3f4a5b","targetKey":")" +
          kKey +
          R"(","createdAt":5,"uptimeMs":null,"bootId":null,"outcome":"prepared","message":"m",)"
          R"("rebootRequired":false,"windowsError":null,"restorePointId":null,)"
          R"("beforeState":{"deviceId":"PCI\\A","inf":null,"version":null,"provider":null,"problemCode":0},)"
          R"("targetState":{"deviceId":"PCI\\A","inf":"oem4.inf","version":null,"provider":null,"problemCode":0},)"
          R"("observedState":null,"reviewedDigest":")" +
          kDigest + R"(","reconciledAt":null,"observationStatus":null})");
  // Holds the same receipt in its shortest form. The optional keys are gone, beforeState is an
  // array in member order (device, inf, version, provider, problem code), and targetState omits
  // two keys. It must still equal the receipt whose written form has explicit nulls.
  std::string without_optionals = R"({"schema":1,"operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21",)"
                                  R"("sourceOperationId":"6f1d2c3b-4a59-4e87-b6a5-0c1d2e3f4a5b","targetKey":")" +
                                  kKey +
                                  R"(","createdAt":5,"outcome":"prepared","message":"m","rebootRequired":false,)"
                                  R"("beforeState":["PCI\\A",null,null,null,0],)"
                                  R"("targetState":{"deviceId":"PCI\\A","inf":"oem4.inf","problemCode":0},)"
                                  R"("reviewedDigest":")" +
                                  kDigest + R"("})";
  auto read = json::read<RecoveryResult>(without_optionals);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, receipt("prepared"));

  std::string extra = written;
  // Inserting at size() - 1 puts the extra key just before the closing brace, so the text stays
  // valid JSON and the unknown key is the reason for the failure.
  extra.insert(extra.size() - 1, R"(,"note":1)");
  EXPECT_FALSE(json::read<RecoveryResult>(extra));
  std::string no_digest = without_optionals;
  // 84 characters are the whole member: 19 for the comma, the quoted name, the colon and the
  // opening quote, 64 for the digest and 1 for the closing quote. If the digest length or the key
  // changes, this count has to follow, or the text breaks for another reason.
  no_digest.replace(no_digest.find(R"(,"reviewedDigest")"), 84, "");
  auto missing = json::read<RecoveryResult>(no_digest);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("reviewedDigest"), std::string::npos) << missing.error().text;
}

// The array slots run from prepared through protected and installing to the final result. When the
// last is empty, the furthest receipt is returned with its outcome turned into "uncertain" and its
// message replaced, because an interrupted installation may have changed the device.
TEST(RecoveryResult, MostAdvancedReceiptDecides) {
  const std::string prepared = json::write(receipt("prepared"));
  const std::string protected_ = json::write(receipt("protected"));
  const std::string installing = json::write(receipt("installing"));
  const std::string restored = json::write(receipt("restored"));

  auto interrupted = read_recovery_receipt({prepared, protected_, installing, std::nullopt}, kOperation, kSource);
  ASSERT_TRUE(interrupted) << interrupted.error().text;
  EXPECT_EQ(interrupted->outcome, "uncertain");
  EXPECT_EQ(interrupted->message, kNoFinalReceiptMessage);

  auto final = read_recovery_receipt({prepared, protected_, installing, restored}, kOperation, kSource);
  ASSERT_TRUE(final) << final.error().text;
  EXPECT_EQ(final->outcome, "restored");
  EXPECT_EQ(final->message, "m");

  // A final receipt that is present but unusable is an error. The reader does not fall back to the
  // valid prepared receipt, which would hide that the work went further.
  RecoveryResult schema_two = receipt("restored");
  schema_two.schema = 2;
  EXPECT_EQ(read_recovery_receipt({prepared, {}, {}, json::write(schema_two)}, kOperation, kSource).error().text,
            "The recovery receipt does not match the requested operation.");
  EXPECT_EQ(read_recovery_receipt({prepared, {}, {}, R"({"schema":1})"}, kOperation, kSource).error().text,
            "The recovery receipt schema is invalid.");
  // The two ids are swapped here, so a receipt has to match both in their own roles, even when it
  // is the sole one.
  EXPECT_EQ(read_recovery_receipt({prepared, {}, {}, {}}, kSource, kOperation).error().text,
            "The recovery receipt does not match the requested operation.");
  EXPECT_EQ(read_recovery_receipt({}, kOperation, kSource).error().text,
            "This consumed recovery identity has no readable receipt. Preserve it and inspect the device before "
            "another attempt.");
}

// An unsettled restoration is one whose effect on the device is still in doubt. "failed" counts as
// settled when Windows gave no error and the device was observed with problem code 0; removing
// either condition makes it unsettled. "restored" and "pendingRestart" are settled without an
// observation, the latter even with an error recorded, while the intermediate stages stay
// unsettled however healthy the device looks.
TEST(RecoveryResult, OnlyAVerifiedEndingOrAWindowsCleanFailureIsSettled) {
  const DriverState healthy{.device_id = "PCI\\VEN_1", .problem_code = 0};
  DriverState broken = healthy;
  broken.problem_code = 28;
  struct Case {
    std::string outcome;
    std::optional<std::uint32_t> windows_error;
    std::optional<DriverState> observed;
    bool unsettled;
  };
  const Case cases[] = {
      {"prepared", {}, healthy, true},
      {"protected", {}, healthy, true},
      {"installing", {}, healthy, true},
      {"uncertain", {}, healthy, true},
      {"verificationRequired", {}, healthy, true},
      {"failed", 5u, healthy, true},
      {"failed", {}, std::nullopt, true},
      {"failed", {}, broken, true},
      {"failed", {}, healthy, false},
      {"restored", {}, std::nullopt, false},
      {"pendingRestart", 5u, std::nullopt, false},
  };
  for (const Case& each : cases) {
    RecoveryResult result = receipt(each.outcome);
    result.windows_error = each.windows_error;
    result.observed_state = each.observed;
    EXPECT_EQ(is_unsettled_restoration(result), each.unsettled) << each.outcome;
  }
}

TEST(RecoveryResult, ReceiptNamesOutcomesAndReconciliation) {
  EXPECT_EQ(*recovery_receipt_file_name("installing"), "installing.json");
  EXPECT_EQ(*recovery_receipt_file_name("result"), "result.json");
  // The argument must be a known stage. "restored" is an outcome and not a stage, and a stage with
  // a path in front is refused in the same way, so neither becomes a file name.
  EXPECT_EQ(recovery_receipt_file_name("restored").error().text, "Unknown recovery journal stage.");
  EXPECT_EQ(recovery_receipt_file_name("../result").error().text, "Unknown recovery journal stage.");

  // The flags have a fixed precedence: a Windows failure outranks a restart request, and a restart
  // request outranks a healthy target. With no flag set the result asks for verification instead
  // of assuming success.
  EXPECT_EQ(final_restoration_outcome({.windows_failed = true, .restart_requested = true}), "failed");
  EXPECT_EQ(final_restoration_outcome({.restart_requested = true, .target_observed_healthy = true}), "pendingRestart");
  EXPECT_EQ(final_restoration_outcome({.target_observed_healthy = true}), "restored");
  EXPECT_EQ(final_restoration_outcome({}), "verificationRequired");

  const RecoveryResult stored = receipt("restored");
  const DriverState live{.device_id = "PCI\\A", .inf = "oem9.inf", .problem_code = 0};
  // The live driver, oem9.inf, matches neither recorded state, yet the given status is reported:
  // reconciling records the caller's finding and does not work it out again. It fills in the
  // observation, time, status and message, but the stored outcome stays "restored".
  const RecoveryResult answer = reconcile_receipt(stored, live, RestorationObservation::PriorStateObserved, 77);
  EXPECT_EQ(answer.observed_state, live);
  EXPECT_EQ(answer.reconciled_at, 77u);
  EXPECT_EQ(answer.observation_status, "priorStateObserved");
  EXPECT_TRUE(answer.message.starts_with("The healthy driver recorded immediately before restoration"));
  EXPECT_EQ(answer.outcome, "restored");
  EXPECT_EQ(reconcile_receipt(stored, live, RestorationObservation::DifferentStateObserved, 1).observation_status,
            "differentStateObserved");
}

std::string uuid_for(int n) {
  // A UUID has 36 characters, and the extra one holds the terminating null. With eight padded hex
  // digits, 500 becomes 000001f4, and the fixed groups keep the id canonical.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return text;
}

// Creates attempts numbered from 1 with distinct operation ids but one shared source. The same
// source may therefore appear many times, while an operation id may be used once.
RestorationAttempts log_of(int count) {
  RestorationAttempts log{1, {}};
  for (int i = 1; i <= count; ++i) {
    log.attempts.push_back({std::string(kSource), uuid_for(i), static_cast<std::uint64_t>(i)});
  }
  return log;
}

TEST(RestorationAttempts, LogRulesAndGrowth) {
  // A log that does not exist yet is read as an empty one with schema 1, so the first attempt
  // needs no special handling.
  auto empty = read_restoration_attempts(std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write(*empty), R"({"schema":1,"attempts":[]})");
  EXPECT_TRUE(read_restoration_attempts(json::write(log_of(128))));

  constexpr std::string_view kFull =
      "The restoration attempt log is invalid or full. Preserve it and inspect Recovery.";
  constexpr std::string_view kRepeat = "The restoration attempt log repeats an operation identity.";
  RestorationAttempts repeated = log_of(2);
  repeated.attempts[1].operation_id = repeated.attempts[0].operation_id;
  // An attempt whose operation equals its own source counts as a repeat, as does an operation id
  // used by two attempts.
  RestorationAttempts self = log_of(1);
  self.attempts[0].operation_id = kSource;
  RestorationAttempts schema_two = log_of(1);
  schema_two.schema = 2;
  RestorationAttempts bad_source = log_of(1);
  bad_source.attempts[0].source_operation_id = "nope";
  // The braces keep this recognisable as a UUID, so it is refused as not canonical, while "nope"
  // is refused as invalid.
  RestorationAttempts braced = log_of(1);
  braced.attempts[0].operation_id = "{" + braced.attempts[0].operation_id + "}";
  struct Case {
    std::string_view label;
    std::string content;
    std::string_view error;
  };
  const Case cases[] = {
      {"129 attempts", json::write(log_of(129)), kFull},
      {"schema 2", json::write(schema_two), kFull},
      {"shared operation", json::write(repeated), kRepeat},
      {"attempt on itself", json::write(self), kRepeat},
      {"invalid source", json::write(bad_source), "An attempted restoration identity is invalid."},
      {"braced operation", json::write(braced), "An attempted restoration identity is not canonical."},
      {"not a log", R"({"schema":1})", "The restoration attempt log is unreadable. Preserve it and inspect Recovery."},
  };
  for (const auto& c : cases) {
    auto read = read_restoration_attempts(c.content);
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error().text, c.error) << c.label;
  }

  // 127 entries plus one reach the limit of 128, and the next append is refused although its id is
  // new. The appended time 9 is lower than the 127 of the entry before it, so the log does not
  // insist on rising times.
  auto grown = append_restoration_attempt(log_of(127), {std::string(kSource), std::string(kOperation), 9});
  ASSERT_TRUE(grown) << grown.error().text;
  EXPECT_EQ(grown->attempts.back().operation_id, kOperation);
  EXPECT_EQ(append_restoration_attempt(*grown, {std::string(kSource), uuid_for(500), 9}).error().text, kFull);
  // uuid_for(2) is already in a log of three, so there is room and the repeated id alone causes
  // the refusal.
  EXPECT_EQ(append_restoration_attempt(log_of(3), {std::string(kSource), uuid_for(2), 9}).error().text, kRepeat);
}

}  // namespace
}  // namespace quillet::model
