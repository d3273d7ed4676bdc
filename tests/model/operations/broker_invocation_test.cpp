/*
 * Pins how a driver download request is bound to a short-lived grant and handed to a worker as one
 * encoded value. A single fixture request runs through digest, grant, encoded invocation and back,
 * and the results are compared with literals, some computed by outside tools, so a change in key
 * order or escaping shows up as a failure. The other tests vary the clock, the pipe name, the
 * request fields or the message bytes and expect an exact refusal text. The current time is passed
 * in as an argument, which lets the limits be tested to the second.
 */
#include "model/operations/broker_invocation.h"

#include <limits>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "json/record.h"

namespace quillet::model {
namespace {

// Equals the expiresAt in the golden grant text, so this time and that literal have to change
// together.
constexpr std::uint64_t kNow = 1700000000;
// With the C++ escapes resolved, the name is 9 characters of pipe namespace, 23 of
// "QuilletDriver.Download." and 36 of UUID, which gives the 68 checked further down.
constexpr std::string_view kPipe = "\\\\.\\pipe\\QuilletDriver.Download.9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// Builds a new request on each call, so a test can alter its own without touching the others. The
// golden digest and the golden base64 both depend on these values, so an edit here means computing
// both again.
LifecycleRequest launched_request() {
  return {.operation_id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b",
          .action = LifecycleAction::Install,
          .update_ids = {"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"},
          .accept_eula = true,
          .expected_binding_hash = "b4995e28438f7026487cdff1fe6387c75aba1b0f0d4e7cb9cb2dc1d898bcd68c"};
}

// printf '%s' "$request_text" | sha256sum, for the request above.
constexpr std::string_view kLaunchedDigest = "e88bd5543ea30200ea1ed620d3af34266382f24af817ec7afe3335e8dcffa957";

// Works with any result that converts to bool and has error().text. ASSERT_FALSE returns from this
// helper only: error() is not read on a success, and the calling test goes on with its next check.
void expect_refusal(const auto& result, std::string_view text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, text);
}

TEST(BrokerInvocation, DigestGrantAndInvocationMatchGoldenValues) {
  auto digest = request_binding_digest(launched_request());
  ASSERT_TRUE(digest) << digest.error().text;
  EXPECT_EQ(*digest, kLaunchedDigest);

  // A grant lives 300 seconds: issued at 1699999700, it carries 1700000000 in the text below.
  auto grant = issue_grant(launched_request(), kNow - 300);
  ASSERT_TRUE(grant) << grant.error().text;
  // The grant carries the request digest computed outside the code above.
  EXPECT_EQ(json::write(*grant),
            R"({"digest":"e88bd5543ea30200ea1ed620d3af34266382f24af817ec7afe3335e8dcffa957","expiresAt":1700000000})");

  // printf '%s' "$invocation_text" | base64 -w0
  auto value = write_broker_invocation(launched_request(), kPipe);
  ASSERT_TRUE(value) << value.error().text;
  // Compares the whole encoded text, padding included. A shift in key order, spacing or string
  // escaping fails here even if the reader below would still accept the result.
  EXPECT_EQ(*value,
            "eyJyZXF1ZXN0Ijp7Im9wZXJhdGlvbklkIjoiM2YyYjhjMWUtOWE0ZC00ZTZmLThiN2EtMWMyZDNlNGY1YTZiIiwiYWN0aW9uIjoiaW5z"
            "dGFsbCIsInVwZGF0ZUlkcyI6WyJ3dTowYTFiMmMzZC00ZTVmLTRhNmItOGM3ZC05ZTBmMWEyYjNjNGQ6MjAxIl0sImFjY2VwdEV1bGEi"
            "OnRydWUsImV4cGVjdGVkQmluZGluZ0hhc2giOiJiNDk5NWUyODQzOGY3MDI2NDg3Y2RmZjFmZTYzODdjNzVhYmExYjBmMGQ0ZTdjYjlj"
            "YjJkYzFkODk4YmNkNjhjIn0sImF1dGhvcml6YXRpb25QaXBlIjoiXFxcXC5cXHBpcGVcXFF1aWxsZXREcml2ZXIuRG93bmxvYWQuOWM4"
            "YjdhNmQtNWU0Zi00YTNiLTljMmQtMWUwZjlhOGI3YzZkIn0=");
  auto decoded = read_broker_invocation(*value);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->request, launched_request());
  EXPECT_EQ(decoded->authorization_pipe, kPipe);
  // The worker derives the same digest from the request it decoded.
  EXPECT_EQ(request_binding_digest(decoded->request), kLaunchedDigest);
}

TEST(BrokerInvocation, PipeNameIsThePrefixAndOneCanonicalUuid) {
  EXPECT_EQ(kPipe.size(), 68u);
  EXPECT_EQ(authorization_pipe_name("9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"), kPipe);
  EXPECT_TRUE(parse_authorization_pipe_name(kPipe));
  // These names fail on uppercase hex, UUID version 1 in place of 4, another word before the UUID,
  // a lowercase prefix, one trailing character and a missing UUID. The prefix is matched by case,
  // although Windows itself ignores case in pipe names.
  for (std::string_view name : {
           "\\\\.\\pipe\\QuilletDriver.Download.9C8B7A6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D",
           "\\\\.\\pipe\\QuilletDriver.Download.9c8b7a6d-5e4f-1a3b-9c2d-1e0f9a8b7c6d",
           "\\\\.\\pipe\\QuilletDriver.Upload.9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
           "\\\\.\\pipe\\quilletdriver.download.9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
           "\\\\.\\pipe\\QuilletDriver.Download.9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6dx",
           "\\\\.\\pipe\\QuilletDriver.Download.",
       }) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_authorization_pipe_name(name));
    // The writer refuses these names as well, so a bad name does not get into an encoded
    // invocation.
    expect_refusal(write_broker_invocation(launched_request(), name), "Invalid protected download handoff.");
  }
}

TEST(BrokerInvocation, GrantWindowIsOpenAfterNowAndAtMostThreeHundredSecondsAhead) {
  // A grant passes when now < expires_at and the two are at most 300 seconds apart. The last two
  // rows guard the arithmetic: with now at the 64-bit maximum minus 10, now + 300 would wrap to
  // 289, and a limit computed that way would refuse a grant that still has 10 seconds left.
  const struct {
    std::uint64_t now;
    std::uint64_t expires_at;
    bool accepted;
  } cases[] = {
      {kNow, kNow, false},
      {kNow, kNow + 1, true},
      {kNow, kNow + 300, true},
      {kNow, kNow + 301, false},
      {kNow, kNow - 1, false},
      {std::numeric_limits<std::uint64_t>::max() - 10, std::numeric_limits<std::uint64_t>::max(), true},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), false},
  };
  for (const auto& c : cases) {
    // The subtraction is unsigned, so the row that expired one second ago is traced as
    // 18446744073709551615 and not as -1.
    SCOPED_TRACE(c.expires_at - c.now);
    auto checked = check_grant(Grant{std::string(kLaunchedDigest), c.expires_at}, launched_request(), c.now);
    if (c.accepted) {
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      expect_refusal(checked, "Download authorization does not match this operation or has expired.");
    }
  }
}

TEST(BrokerInvocation, GrantForAnyOtherRequestBytesIsRefused) {
  const Grant grant{std::string(kLaunchedDigest), kNow + 60};
  std::string upper(kLaunchedDigest);
  for (char& c : upper) {
    // toupper is defined only for EOF and values in the unsigned char range, hence the cast on the
    // way in.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The digest is compared as text: the same hash in uppercase hex is a mismatch.
  expect_refusal(check_grant(Grant{upper, kNow + 60}, launched_request(), kNow),
                 "Download authorization does not match this operation or has expired.");

  // Each copy changes one field: an update id, the action, the EULA flag and the last digit of the
  // binding hash, which goes from c to d. The grant still has 60 seconds left, so although expiry
  // shares this refusal text, it can't be the cause, and each refusal shows that the field counts
  // towards the digest.
  std::vector<LifecycleRequest> altered(4, launched_request());
  altered[0].update_ids[0] = "wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:202";
  altered[1].action = LifecycleAction::Download;
  altered[2].accept_eula = false;
  altered[3].expected_binding_hash->back() = 'd';
  for (const LifecycleRequest& request : altered) {
    SCOPED_TRACE(json::write(request));
    expect_refusal(check_grant(grant, request, kNow),
                   "Download authorization does not match this operation or has expired.");
  }
}

TEST(BrokerInvocation, GrantMessageReadsOnlyTheExactRecord) {
  // Reading judges the shape of the message only. The two-character digest is taken as it stands,
  // and matching it to a request is left to check_grant.
  auto grant = read_grant_message(R"({"digest":"ab","expiresAt":5})");
  ASSERT_TRUE(grant) << grant.error().text;
  EXPECT_EQ(*grant, (Grant{"ab", 5}));
  // The record may also arrive as an array with its values in field order.
  EXPECT_TRUE(read_grant_message(R"(["ab",5])"));
  // In turn: an unknown key, a number sent as a string, a missing key and a negative value for an
  // unsigned field.
  for (std::string_view message :
       {R"({"digest":"ab","expiresAt":5,"scope":"all"})", R"({"digest":"ab","expiresAt":"5"})", R"({"digest":"ab"})",
        R"({"digest":"ab","expiresAt":-5})"}) {
    SCOPED_TRACE(message);
    expect_refusal(read_grant_message(message), "Invalid download authorization response.");
  }
  // The digest alone uses up the byte limit, so the text around it takes the message over. The
  // JSON is well formed, which makes this a case about length.
  std::string oversized = R"({"digest":")" + std::string(kMaxGrantMessageBytes, 'a') + R"(","expiresAt":5})";
  expect_refusal(read_grant_message(oversized), "Invalid download authorization response.");
}

TEST(BrokerInvocation, IssuedGrantMustFitItsRequestBeforeThePipeExists) {
  auto grant = issue_grant(launched_request(), kNow);
  ASSERT_TRUE(grant) << grant.error().text;
  // The grant runs to kNow + 300. One second before that it still passes, and at that very second
  // it counts as expired.
  EXPECT_TRUE(check_issued_grant(launched_request(), *grant, kNow + 299));
  constexpr std::string_view kMismatch = "The driver download authorization expired or does not match this operation.";
  expect_refusal(check_issued_grant(launched_request(), *grant, kNow + 300), kMismatch);
  // A changed action and a changed request get the same text as an expired grant, so the message
  // does not tell a caller which of them happened.
  LifecycleRequest prepare = launched_request();
  prepare.action = LifecycleAction::Prepare;
  expect_refusal(check_issued_grant(prepare, *grant, kNow), kMismatch);
  LifecycleRequest other = launched_request();
  other.accept_eula = false;
  expect_refusal(check_issued_grant(other, *grant, kNow), kMismatch);

  // The id differs from the fixture only in its uppercase hex, and that is enough for no grant to
  // be issued.
  LifecycleRequest unbound = launched_request();
  unbound.operation_id = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
  expect_refusal(issue_grant(unbound, kNow), "Cannot bind driver authorization.");
  // The expiry stops at the maximum. Adding 300 to the maximum minus 1 would wrap to 298, and the
  // new grant would look long expired.
  auto at_end = issue_grant(launched_request(), std::numeric_limits<std::uint64_t>::max() - 1);
  ASSERT_TRUE(at_end);
  EXPECT_EQ(at_end->expires_at, std::numeric_limits<std::uint64_t>::max());
}

// Keeps the fixture's update ids, EULA flag and binding hash, so a refusal can be traced to the
// action or the id given here.
LifecycleRequest with(LifecycleAction action, std::string_view operation_id) {
  LifecycleRequest request = launched_request();
  request.action = action;
  request.operation_id = std::string(operation_id);
  return request;
}

// Encodes directly, without write_broker_invocation and its checks, so that the reader can be fed
// pipe names which that writer refuses.
std::string encoded_invocation(LifecycleRequest request, std::string_view pipe) {
  return base::encode_base64(json::write(Invocation{std::move(request), std::string(pipe)}));
}

constexpr std::string_view kUpperId = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
constexpr std::string_view kId = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

TEST(BrokerInvocation, DecodingRefusesEachFaultWithItsOwnText) {
  // Rows with two faults fix the order of the checks. A bare Download with an uppercase id is told
  // that it needs authorization, and a bare ReadResult with that id that its action is not
  // permitted, so the action is judged before the id. The id gets its own text once the request
  // comes with a pipe.
  const struct {
    std::string value;
    std::string_view refusal;
  } cases[] = {
      {std::string(kMaxBrokerValueCharacters + 1, 'A'), "The broker request exceeds its limit."},
      {"not base64!", "Invalid broker encoding."},
      {"e30", "Invalid broker encoding."},
      {base::encode_base64("{}"), "Invalid broker request schema"},
      {base::encode_base64(json::write(launched_request())),
       "Driver downloads require authorization from the running app."},
      {base::encode_base64(json::write(with(LifecycleAction::Download, kUpperId))),
       "Driver downloads require authorization from the running app."},
      {base::encode_base64(json::write(with(LifecycleAction::Prepare, kId))), "This broker action is not permitted."},
      {base::encode_base64(json::write(with(LifecycleAction::ReadResult, kUpperId))),
       "This broker action is not permitted."},
      {base::encode_base64(json::write(with(LifecycleAction::RecoveryList, ""))),
       "This broker action is not permitted."},
      {encoded_invocation(with(LifecycleAction::Install, kUpperId), kPipe), "The operation identity is invalid."},
      {encoded_invocation(with(LifecycleAction::RecoveryList, kId), kPipe), "Invalid protected download handoff."},
      {encoded_invocation(launched_request(),
                          "\\\\.\\pipe\\QuilletDriver.Download.9c8b7a6d-5e4f-1a3b-9c2d-1e0f9a8b7c6d"),
       "Invalid protected download handoff."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 80));
    expect_refusal(read_broker_invocation(c.value), c.refusal);
  }
  // Download passes when it comes with a pipe, while the same action in a bare request is refused
  // above.
  auto download = read_broker_invocation(encoded_invocation(with(LifecycleAction::Download, kId), kPipe));
  ASSERT_TRUE(download) << download.error().text;
  EXPECT_EQ(download->request.action, LifecycleAction::Download);
}

TEST(BrokerInvocation, BareRequestEncodingKeepsItsLimitsAndTexts) {
  auto value = write_broker_request(launched_request());
  ASSERT_TRUE(value) << value.error().text;
  // read_broker_request accepts a bare install request, which read_broker_invocation turns away
  // for lack of authorization.
  auto decoded = read_broker_request(*value);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, launched_request());

  expect_refusal(write_broker_request(with(LifecycleAction::Install, kUpperId)), "The operation identity is invalid.");
  LifecycleRequest oversized = launched_request();
  // 200 ids of 43 characters, with their quotes and commas, make 9199 bytes in the list alone. The
  // assertion below stops the test if the limit is raised past this text, since the two refusals
  // would then no longer be about size.
  oversized.update_ids.assign(200, "wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201");
  ASSERT_GT(json::write(oversized).size(), kMaxInvocationBytes);
  expect_refusal(write_broker_request(oversized), "The broker request exceeds its limit.");
  expect_refusal(write_broker_invocation(oversized, kPipe), "Protected download handoff is too large.");

  expect_refusal(read_broker_request(std::string(kMaxBrokerValueCharacters + 1, 'A')),
                 "The broker request exceeds its limit.");
  // The base64 of {} is "e30=", so this value shows that missing padding is refused.
  expect_refusal(read_broker_request("e30"), "Invalid broker request encoding");
  expect_refusal(read_broker_request(base::encode_base64("[]")), "Invalid broker request schema");
  expect_refusal(read_broker_request(base::encode_base64(json::write(with(LifecycleAction::Install, kUpperId)))),
                 "The operation identity is invalid.");
  expect_refusal(read_broker_request(base::encode_base64(json::write(with(LifecycleAction::Prepare, kId)))),
                 "This broker action is not permitted.");
}

TEST(BrokerInvocation, AcknowledgementIsExactlyOneByte) {
  EXPECT_TRUE(check_acknowledgement(std::string_view("\x01", 1)));
  // Lengths are given because a string_view made from a bare literal ends at the first null
  // character, which would turn the "\0" reply into a second empty one.
  for (std::string_view reply :
       {std::string_view(), std::string_view("\x02", 1), std::string_view("\x01\x01", 2), std::string_view("\0", 1)}) {
    expect_refusal(check_acknowledgement(reply), "Invalid download authorization acknowledgement.");
  }
}

}  // namespace
}  // namespace quillet::model
