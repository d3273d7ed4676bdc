/*
 * Pins the JSON of lifecycle requests, updates, driver states and recovery entries, and the rules
 * by which an answer is matched to its request. The first tests compare texts in both directions,
 * then single edits to a good text show which values and missing keys are refused. The last test
 * builds whole answers with response_text and repeated and passes them to read_lifecycle_answer,
 * which checks the text, the operation id, the action and the list sizes.
 */
#include "model/operations/lifecycle_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/value_tree.h"

namespace quillet::model {
namespace {

constexpr std::string_view kOperationId = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
constexpr std::string_view kOtherOperationId = "9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// The update and driver snapshot as the script prints them.
constexpr std::string_view kUpdate =
    R"({"id":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","title":"Net","provider":"Realtek",)"
    R"("hardwareId":"PCI\\VEN_10EC&DEV_8125","deviceIds":["PCI\\VEN_10EC&DEV_8125\\4&1"],"sizeBytes":1024,)"
    R"("downloaded":true,"eulaAccepted":true,"eulaText":null,"backupInfs":["oem12.inf"],"status":"installed",)"
    R"("resultCode":2,"hResult":-2145124318,"rebootRequired":false,)"
    R"("beforeState":[{"deviceId":"PCI\\VEN_10EC&DEV_8125\\4&1","inf":"oem12.inf","version":"10.1",)"
    R"("provider":"Realtek","problemCode":0}],"afterState":[{"deviceId":"PCI\\VEN_10EC&DEV_8125\\4&1",)"
    R"("inf":null,"version":null,"provider":null,"problemCode":4294967295}]})";

// Joins raw pieces without escaping anything. updates and recovery must therefore be empty or
// ready-made JSON elements separated by commas, and the other arguments must not contain quotes.
// The literals look unbalanced because each one closes the string value before it and opens the
// next.
std::string response_text(std::string_view operation_id, std::string_view action, std::string_view status,
                          std::string_view updates = "", std::string_view recovery = "") {
  std::string text = R"({"operationId":")";
  text += operation_id;
  text += R"(","action":")";
  text += action;
  text += R"(","status":")";
  text += status;
  text += R"(","message":"Stored message.","updates":[)";
  text += updates;
  text += R"(],"recovery":[)";
  text += recovery;
  text += R"(],"rebootRequired":false})";
  return text;
}

// Puts the comma before every element but the first, so a count of 3 gives "e,e,e" for the element
// "e" and a count of 0 gives an empty list.
std::string repeated(std::string_view element, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    list += i == 0 ? "" : ",";
    list += element;
  }
  return list;
}

TEST(LifecycleMessages, RequestTextMatchesItsGoldenBytesAndDigest) {
  // printf '%s' "$text" | sha256sum
  constexpr std::string_view kRequestText =
      R"({"operationId":"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b","action":"install",)"
      R"("updateIds":["wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"],"acceptEula":true,)"
      R"("expectedBindingHash":"b4995e28438f7026487cdff1fe6387c75aba1b0f0d4e7cb9cb2dc1d898bcd68c"})";
  // Holds the same values as the request in the broker tests, whose digest is taken over this
  // text. A change in how requests are written would therefore break that digest too.
  const LifecycleRequest request{
      .operation_id = std::string(kOperationId),
      .action = LifecycleAction::Install,
      .update_ids = {"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"},
      .accept_eula = true,
      .expected_binding_hash = "b4995e28438f7026487cdff1fe6387c75aba1b0f0d4e7cb9cb2dc1d898bcd68c"};
  EXPECT_EQ(json::write(request), kRequestText);
  auto read = json::read<LifecycleRequest>(kRequestText);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, request);
}

TEST(LifecycleMessages, RequestWithoutBindingHashWritesItBackAsNull) {
  // expectedBindingHash may be left out on reading, but the writer puts it in as null, so the text
  // written is not the text read.
  auto request = json::read<LifecycleRequest>(
      R"({"operationId":"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b","action":"recoveryList","updateIds":[],"acceptEula":false})");
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_FALSE(request->expected_binding_hash);
  EXPECT_EQ(json::write(*request),
            R"({"operationId":"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b","action":"recoveryList","updateIds":[],)"
            R"("acceptEula":false,"expectedBindingHash":null})");
}

TEST(LifecycleMessages, ActionReadsItsWordOrTheWordObjectOnly) {
  // The word is accepted bare or as the single key of an object whose value is null, with spaces
  // allowed around the parts. No action in a row means that reading must fail, as it does for
  // another case, a value other than null, two keys, no keys or an unknown word.
  const struct {
    std::string_view text;
    std::optional<LifecycleAction> action;
  } cases[] = {
      {R"("readResult")", LifecycleAction::ReadResult},
      {R"({"install":null})", LifecycleAction::Install},
      {R"( { "prepare" : null } )", LifecycleAction::Prepare},
      {R"("Install")", std::nullopt},
      {R"({"install":1})", std::nullopt},
      {R"({"install":null,"download":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("restore")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto action = json::read<LifecycleAction>(c.text);
    // Stops the test on a mismatch, so *c.action below is read only when the row has an action.
    ASSERT_EQ(action.has_value(), c.action.has_value());
    if (action) {
      EXPECT_EQ(*action, *c.action);
    }
  }
  EXPECT_EQ(json::write(LifecycleAction::RecoveryList), R"("recoveryList")");
}

TEST(LifecycleMessages, UpdateReadsAndWritesBackByteForByte) {
  auto update = json::read<LifecycleUpdate>(kUpdate);
  ASSERT_TRUE(update) << update.error().text;
  EXPECT_EQ(update->h_result, -2145124318);
  // 4294967295 is the largest unsigned 32-bit value, so a signed field would not hold it.
  EXPECT_EQ(update->after_state.at(0).problem_code, 4294967295u);
  EXPECT_EQ(json::write(*update), kUpdate);

  // Looks at the same update as a tree of values. at() throws on a missing key, so the null check
  // also proves that eulaText is present, and the last line shows that a nested state converts as
  // it does on its own.
  const nlohmann::json tree = json::to_value_tree(*update);
  EXPECT_TRUE(tree.at("eulaText").is_null());
  EXPECT_EQ(tree.at("hResult").get<std::int64_t>(), -2145124318);
  EXPECT_EQ(tree.at("afterState").at(0), json::to_value_tree(update->after_state.at(0)));
}

TEST(LifecycleMessages, RefusesValuesOutsideTheirTypes) {
  // The numeric rows go just past a limit or change the type: 4294967296 is one more than an
  // unsigned 32-bit field holds, 2149842978 has the same 32 bits as -2145124318 but does not fit
  // the signed field, and 1024.0 is not an integer. The others drop a required key, add an unknown
  // one and repeat one. downloaded is required here, unlike in a stored job outcome.
  const struct {
    std::string_view from;
    std::string_view to;
  } edits[] = {
      {R"("problemCode":0)", R"("problemCode":-1)"},
      {R"("problemCode":0)", R"("problemCode":4294967296)"},
      {R"("hResult":-2145124318)", R"("hResult":2149842978)"},
      {R"("sizeBytes":1024)", R"("sizeBytes":1024.0)"},
      {R"("downloaded":true,)", ""},
      {R"("status":"installed")", R"("status":"installed","note":"x")"},
      {R"("rebootRequired":false)", R"("rebootRequired":false,"rebootRequired":false)"},
  };
  for (const auto& edit : edits) {
    std::string text(kUpdate);
    // Changes the first match only, in a new copy of the good text. If an edit no longer matches
    // kUpdate, find returns npos and replace throws, so an outdated row fails instead of passing
    // unnoticed.
    text.replace(text.find(edit.from), edit.from.size(), edit.to);
    SCOPED_TRACE(text);
    EXPECT_FALSE(json::read<LifecycleUpdate>(text));
  }
}

TEST(LifecycleMessages, OptionalKeysMayBeAbsentEverythingElseMustBePresent) {
  // inf, version and provider are all absent here and come back as null; the device id and the
  // problem code are present.
  auto gone = json::read<DriverState>(R"({"deviceId":"d","problemCode":45})");
  ASSERT_TRUE(gone) << gone.error().text;
  EXPECT_EQ(json::write(*gone), R"({"deviceId":"d","inf":null,"version":null,"provider":null,"problemCode":45})");

  constexpr std::string_view kEntry =
      R"({"operationId":"o","createdAt":1,"status":"completed","message":"m","updateCount":1,)"
      R"("backupFileCount":2,"backupsVerified":true,"canRestore":false,"rebootRequired":false,"deviceNames":["NIC"]})";
  auto entry = json::read<RecoveryEntry>(kEntry);
  ASSERT_TRUE(entry) << entry.error().text;
  EXPECT_FALSE(entry->restore_point_id);
  std::string without_names(kEntry);
  // Erases from the comma to the end, closing brace included, so the brace is added back below.
  // Otherwise the text would be refused for being cut off and not for the missing key.
  without_names.erase(without_names.find(R"(,"deviceNames")"));
  without_names += "}";
  EXPECT_FALSE(json::read<RecoveryEntry>(without_names));

  std::string without_recovery = response_text(kOperationId, "prepare", "prepared");
  // The comma after the list goes with it, which leaves valid JSON and makes the missing key the
  // only fault.
  without_recovery.erase(without_recovery.find(R"("recovery":[],)"), std::string_view(R"("recovery":[],)").size());
  EXPECT_FALSE(json::read<LifecycleResponse>(without_recovery));
}

TEST(LifecycleMessages, AnswerIsHeldToItsRequest) {
  const LifecycleRequest install{.operation_id = std::string(kOperationId), .action = LifecycleAction::Install};
  const LifecycleRequest read_result{.operation_id = std::string(kOperationId), .action = LifecycleAction::ReadResult};
  const LifecycleRequest listing{.operation_id = std::string(kOperationId), .action = LifecycleAction::RecoveryList};
  constexpr std::string_view kEntry =
      R"({"operationId":"o","createdAt":1,"status":"completed","message":"m","updateCount":1,"restorePointId":null,)"
      R"("backupFileCount":2,"backupsVerified":true,"canRestore":false,"rebootRequired":false,"deviceNames":[]})";
  // The limits are 20 updates and 50 recovery entries, each tested at the limit and one above it.
  // An install that failed is still an accepted answer. A readResult request expects the action of
  // the stored operation, such as download, so prepare is foreign to it. If the answer names
  // readResult itself, a failed status is refused with the answer's own message and a completed
  // one as foreign.
  const struct {
    // A reference to one of the requests declared above, which must outlive the table.
    const LifecycleRequest& request;
    std::string answer;
    std::string_view refusal;  // empty when accepted
  } cases[] = {
      {install, response_text(kOperationId, "install", "completed", repeated(kUpdate, 20)), ""},
      {install, response_text(kOperationId, "install", "failed"), ""},
      {read_result, response_text(kOperationId, "download", "completed"), ""},
      {listing, response_text(kOperationId, "recoveryList", "completed", "", repeated(kEntry, 50)), ""},
      {install, response_text(kOperationId, "install", "completed") + "x", kInvalidLifecycleAnswer},
      {read_result, response_text(kOperationId, "readResult", "failed"), "Stored message."},
      {read_result, response_text(kOperationId, "readResult", "completed"), kForeignLifecycleAnswer},
      {read_result, response_text(kOperationId, "prepare", "prepared"), kForeignLifecycleAnswer},
      {install, response_text(kOtherOperationId, "install", "completed"), kForeignLifecycleAnswer},
      {install, response_text(kOperationId, "download", "completed"), kForeignLifecycleAnswer},
      {install, response_text(kOperationId, "install", "completed", repeated(kUpdate, 21)), kOversizedLifecycleAnswer},
      {listing, response_text(kOperationId, "recoveryList", "completed", "", repeated(kEntry, 51)),
       kOversizedLifecycleAnswer},
  };
  for (const auto& c : cases) {
    // Answers with many updates run to thousands of characters, so the trace shows only the start,
    // where the id, action and status are.
    SCOPED_TRACE(c.answer.substr(0, 160));
    auto answer = read_lifecycle_answer(c.request, c.answer);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer) << answer.error().text;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text, c.refusal);
    }
  }
}

}  // namespace
}  // namespace quillet::model
