/*
 * Checks run_lifecycle_request and read_protected_operation_result from both ends: what they
 * refuse before a script starts, and which answers they accept afterwards. Some tests feed in a
 * canned answer through answer_with, which isolates the checks on the returned text. Others let
 * the lifecycle script work on the private machine root, with store folders and access lists laid
 * out by make_store_folder. The order for an install is request check, lease, gate, then script,
 * and the counters in the coordination and gate objects show how far a request came. The last test
 * bypasses the request checks to reach the script's own.
 */
#include "windows_services/lifecycle_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "base/ascii.h"
#include "counting_coordination.h"
#include "json/record.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using model::LifecycleAction;
using model::LifecycleRequest;

// The same identity is used in requests, canned answers and the name of the store folder. They
// must agree, since an answer with another identity is refused as foreign.
constexpr std::string_view kLifecycleOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kLifecycleUpdateId = "wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200";
// Sixty-four lower-case hexadecimal digits have the accepted form of a digest. The same length in
// upper case is refused in the first test below.
const std::string kLifecycleDigest(64, 'a');

// Stands in for the real gate: it lets a change through while the refusal text is empty and
// otherwise fails with that text.
class LifecycleGate final : public DriverChangeGate {
 public:
  Result<void> check_driver_change() override {
    // Counted before the refusal is looked at, so a refused check counts as well.
    ++checked;
    if (refusal.empty()) return {};
    return fail(refusal);
  }

  std::string refusal;
  int checked = 0;
};

// Builds a request that is valid for its action, so a test can spoil one thing and know why it was
// refused.
LifecycleRequest lifecycle_request(LifecycleAction action) {
  LifecycleRequest request{.operation_id = std::string(kLifecycleOperationId), .action = action};
  // Listing and result reading keep an empty update list, as they name no update.
  if (action == LifecycleAction::Prepare || action == LifecycleAction::Download || action == LifecycleAction::Install) {
    request.update_ids = {std::string(kLifecycleUpdateId)};
  }
  // A preview gets updates but no digest, because the digest is what a download or install must
  // bring along from an earlier review.
  if (action == LifecycleAction::Download || action == LifecycleAction::Install) {
    request.expected_binding_hash = kLifecycleDigest;
  }
  return request;
}

// A stored final result as the lifecycle script writes it.
std::string stored_result(std::string_view operation_id, std::string_view action) {
  return R"({"operationId":")" + std::string(operation_id) + R"(","action":")" + std::string(action) +
         R"(","status":"completed","message":"The selected drivers are downloaded in the Windows Update cache. No driver was installed.","updates":[],"recovery":[],"rebootRequired":false})";
}

class LifecycleRequestTest : public test::MachineFixture {
 protected:
  // Registers C:\ProgramData as the common data folder, where the script and the reading code look
  // for the store. The check is an EXPECT because the fatal ASSERT macros return from their
  // function and cannot be used in a constructor.
  LifecycleRequestTest() {
    platform::RegistryStore registry;
    registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"]
                 ["Common AppData"] = platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    EXPECT_TRUE(root_.write_registry(registry));
  }

  Result<model::LifecycleResponse> run_request(const LifecycleRequest& request) {
    return run_lifecycle_request(request, services_);
  }

  // Replaces the script's output with the given text until the next call. The text is passed on as
  // it is, so it may be torn or invalid.
  void answer_with(std::string text) {
    platform::PowerShellFault fault;
    fault.standard_output = std::move(text);
    set_fault("lifecycle", fault);
  }

  // A store folder under C:\ProgramData with the access list the script gives it, or the one it
  // would inherit.
  std::filesystem::path make_store_folder(const std::string& windows_relative, bool protected_list) {
    // Two paths are built side by side: the folder on disk keeps its spelling, while the key for
    // the access list is in lower case.
    std::filesystem::path native = root_.folder() / "drive_c" / "ProgramData";
    std::string windows = "c:\\programdata";
    // For "Velmora\Harnel" the first part ends at 7 and the search goes on at 8. The second finds
    // no backslash, so the end becomes the length, 14, and the next start of 15 ends the loop.
    for (std::size_t at = 0; at < windows_relative.size();) {
      const std::size_t end = std::min(windows_relative.find('\\', at), windows_relative.size());
      const std::string part = windows_relative.substr(at, end - at);
      native /= part;
      windows += "\\" + base::ascii_lower(part);
      at = end + 1;
    }
    std::filesystem::create_directories(native);
    // The access list goes to the last folder of the path alone. Parents that are created on the
    // way get none, so a test has to call this once for each level, from the top down.
    if (protected_list) {
      // The entries gather in security_ and the whole set is written each time, so earlier folders
      // keep their lists.
      security_.objects[windows] = test::protected_store_security();
      EXPECT_TRUE(root_.write_object_security(security_));
    }
    return native;
  }

  test::CountingCoordination coordination_;
  LifecycleGate gate_;
  // Built from the two members above, which must stay declared before it because members are
  // initialised in the order of their declaration.
  LifecycleServices services_{coordination_, gate_};
  // Starts from the machine's default entries, so writing the set back adds to them instead of
  // dropping them.
  platform::ObjectSecurityStore security_ = platform::default_object_security();
};

TEST_F(LifecycleRequestTest, RefusesRequestsBeforeAnyScriptRuns) {
  // Takes a valid request for the action and applies one change, so each refusal below can be
  // traced to that change.
  const auto with = [](LifecycleAction action, auto change) {
    LifecycleRequest request = lifecycle_request(action);
    change(request);
    return request;
  };
  const struct {
    const char* name;
    LifecycleRequest request;
    std::string text;
  } cases[] = {
      {"a preview accepting a licence", with(LifecycleAction::Prepare, [](auto& r) { r.accept_eula = true; }),
       "A preview cannot accept a license agreement."},
      {"an install with an upper-case digest",
       with(LifecycleAction::Install, [](auto& r) { r.expected_binding_hash = std::string(64, 'A'); }),
       "A protected operation requires the reviewed device-binding digest."},
      {"a download without a digest", with(LifecycleAction::Download, [](auto& r) { r.expected_binding_hash.reset(); }),
       "A protected operation requires the reviewed device-binding digest."},
      {"a listing carrying a digest",
       with(LifecycleAction::RecoveryList, [](auto& r) { r.expected_binding_hash = std::string(64, 'a'); }),
       "Read-only operations cannot supply installation authority."},
      {"an operation identity that is no UUID",
       with(LifecycleAction::ReadResult, [](auto& r) { r.operation_id = "0f8fad5b"; }),
       "The operation identity is invalid."},
  };
  for (const auto& each : cases) {
    auto refused = run_request(each.request);
    ASSERT_FALSE(refused) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
  }
  // The log and the lease count cover all cases together, so a single request that got through
  // would show here.
  EXPECT_TRUE(logged_calls().empty());
  EXPECT_EQ(coordination_.acquired, 0);
}

TEST_F(LifecycleRequestTest, AnInstallHoldsTheLeaseBeforeTheGateAndStopsAtEitherRefusal) {
  coordination_.busy = true;
  auto busy = run_request(lifecycle_request(LifecycleAction::Install));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "Another driver or system operation is running.");
  // Zero checks while the lease is taken show that the lease comes first. Checked the other way
  // round, the gate's answer could be out of date by the time the lease was held.
  EXPECT_EQ(gate_.checked, 0);

  coordination_.busy = false;
  gate_.refusal =
      "A recorded MSI LAN installation still needs a restart and a healthy driver check in the next Windows boot. "
      "Complete that check before another driver change.";
  auto gated = run_request(lifecycle_request(LifecycleAction::Install));
  ASSERT_FALSE(gated);
  // The gate's text reaches the caller unchanged, without a prefix.
  EXPECT_EQ(gated.error().text, gate_.refusal);
  EXPECT_TRUE(logged_calls().empty());
  // A download is not gated.
  answer_with(stored_result(kLifecycleOperationId, "download"));
  EXPECT_TRUE(run_request(lifecycle_request(LifecycleAction::Download)));
  // The one check is from the gated install. The busy install stopped before the gate and the
  // download did not ask it.
  EXPECT_EQ(gate_.checked, 1);
}

TEST_F(LifecycleRequestTest, RefusesAnswersThatDoNotBelongToTheRequest) {
  std::string updates;
  // The 21 entries have different identities, ending in 0 to 20, so it is their number that gets
  // the answer refused and not a repeated update.
  for (int i = 0; i < 21; ++i) {
    updates +=
        (i ? "," : "") + std::string(R"({"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:)") + std::to_string(i) +
        R"(","title":"t","provider":"p","hardwareId":"PCI\\VEN_1","deviceIds":[],"sizeBytes":1,"downloaded":true,"eulaAccepted":true,"eulaText":null,"backupInfs":[],"status":"downloaded","resultCode":2,"hResult":0,"rebootRequired":false,"beforeState":[],"afterState":[]})";
  }
  // The sound answer that several cases damage. They work on copies: one cuts it in half, one
  // drops the closing brace to add a key, and one replaces the 12 characters of the empty updates
  // member with a full list.
  const std::string download = stored_result(kLifecycleOperationId, "download");
  const struct {
    const char* name;
    LifecycleAction action;
    std::string answer;
    std::string text;
  } cases[] = {
      {"a torn answer", LifecycleAction::Download, download.substr(0, download.size() / 2),
       std::string(model::kInvalidLifecycleAnswer)},
      {"an answer with a stray key", LifecycleAction::Download, download.substr(0, download.size() - 1) + R"(,"x":1})",
       std::string(model::kInvalidLifecycleAnswer)},
      {"invalid UTF-8 in a message", LifecycleAction::Download,
       std::string(download).replace(download.find("No driver"), 1, "\xFF"),
       std::string(model::kInvalidLifecycleAnswer)},
      {"another operation's answer", LifecycleAction::Download,
       stored_result("1f8fad5b-d9cb-469f-a165-70867728950e", "download"), std::string(model::kForeignLifecycleAnswer)},
      {"another action's answer", LifecycleAction::Download, stored_result(kLifecycleOperationId, "install"),
       std::string(model::kForeignLifecycleAnswer)},
      {"a stored result that is a listing", LifecycleAction::ReadResult,
       stored_result(kLifecycleOperationId, "recoveryList"), std::string(model::kForeignLifecycleAnswer)},
      {"more updates than a request may hold", LifecycleAction::Download,
       std::string(download).replace(download.find(R"("updates":[])"), 12, R"("updates":[)" + updates + "]"),
       std::string(model::kOversizedLifecycleAnswer)},
      {"the script's own refusal to read a result", LifecycleAction::ReadResult,
       R"({"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"readResult","status":"failed","message":"The protected operation store does not exist.","updates":[],"recovery":[],"rebootRequired":false})",
       "The protected operation store does not exist."},
  };
  for (const auto& each : cases) {
    // The answer is set before each request, and the request keeps the same operation identity, so
    // a mismatch comes from the answer alone.
    answer_with(each.answer);
    auto refused = run_request(lifecycle_request(each.action));
    ASSERT_FALSE(refused) << each.name;
    EXPECT_EQ(refused.error().text, each.text) << each.name;
  }
  // Byte-order marks before the answer are skipped, and reading a result takes no lease.
  const int leases = coordination_.acquired;
  // Two marks of three bytes each are put in front, so skipping just one would leave the text
  // unreadable as JSON.
  answer_with("\xEF\xBB\xBF\xEF\xBB\xBF" + stored_result(kLifecycleOperationId, "install"));
  auto stored = read_protected_operation_result(kLifecycleOperationId, services_);
  ASSERT_TRUE(stored) << stored.error().text;
  // A result read back carries the action of the stored operation, not readResult. That is why an
  // install is accepted here while a stored recoveryList is refused as foreign above.
  EXPECT_EQ(stored->action, LifecycleAction::Install);
  EXPECT_EQ(coordination_.acquired, leases);
}

TEST_F(LifecycleRequestTest, SendsTheRequestAsOneCompactLineWithEveryKey) {
  answer_with(stored_result(kLifecycleOperationId, "download"));
  ASSERT_TRUE(run_request(lifecycle_request(LifecycleAction::Download)));
  // Using at(0) makes the test fail with an exception if no call was logged, instead of reading
  // past the end.
  const auto call = nlohmann::json::parse(logged_calls().at(0));
  const std::string input = call["standardInput"];
  // Everything after the first line break is the request, as the line before it carries the
  // script. Comparing text and not parsed JSON also pins the order of the keys, the missing spaces
  // and the closing line break.
  EXPECT_EQ(
      input.substr(input.find('\n') + 1),
      R"({"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"download","updateIds":["wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200"],"acceptEula":false,"expectedBindingHash":")" +
          kLifecycleDigest + "\"}\n");
}

TEST_F(LifecycleRequestTest, ReadsTheStoredResultOnlyFromAProtectedStore) {
  // No canned answer is set in this test, so the results follow from the state of the machine
  // root. Without a store, a listing succeeds with nothing in it, while reading a result below is
  // an error.
  auto listing = run_request(lifecycle_request(LifecycleAction::RecoveryList));
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->status, "completed");
  EXPECT_TRUE(listing->recovery.empty());
  EXPECT_EQ(
      listing->message,
      "Recovery history was read. Backup hashes are checked, but a driver downgrade is not automatically forced.");

  auto missing = read_protected_operation_result(kLifecycleOperationId, services_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "The protected operation store does not exist.");

  // Each level is made and protected by its own call, because the helper gives its access list to
  // the last folder alone.
  make_store_folder("Velmora", true);
  make_store_folder("Velmora\\Harnel", true);
  const std::string operation = "Velmora\\Harnel\\" + std::string(kLifecycleOperationId);
  const auto folder = make_store_folder(operation, true);
  // The store and the operation's folder now exist, so the refusal changes from a missing store to
  // a missing result. The caller can tell an operation that was begun from one with no trace.
  auto no_result = read_protected_operation_result(kLifecycleOperationId, services_);
  ASSERT_FALSE(no_result);
  EXPECT_EQ(no_result.error().text,
            "The protected operation has no final result. Check recovery history before retrying.");

  test::write_file(folder / "result.json", stored_result(kLifecycleOperationId, "download"));
  auto stored = read_protected_operation_result(kLifecycleOperationId, services_);
  ASSERT_TRUE(stored) << stored.error().text;
  // Compares the whole parsed response, so a field lost on the way would show as well as a wrong
  // status.
  EXPECT_EQ(*stored, *json::read<model::LifecycleResponse>(stored_result(kLifecycleOperationId, "download")));

  // A folder that inherits its parent's access list is not part of the store.
  security_.objects.erase("c:\\programdata\\velmora\\harnel\\" + std::string(kLifecycleOperationId));
  ASSERT_TRUE(root_.write_object_security(security_));
  auto inherited = read_protected_operation_result(kLifecycleOperationId, services_);
  ASSERT_FALSE(inherited);
  EXPECT_EQ(inherited.error().text, "The driver store has an untrusted owner or inherited permissions.");
}

TEST_F(LifecycleRequestTest, TheFoldersTheScriptProtectsReadBackThroughThePlatformModel) {
  // A download of an update Windows no longer offers still opens its protected record first.
  auto response = run_request(lifecycle_request(LifecycleAction::Download));
  ASSERT_TRUE(response) << response.error().text;
  const std::string operation = "C:\\ProgramData\\Velmora\\Harnel\\" + std::string(kLifecycleOperationId);

  auto recorded = platform::read_object_security_store();
  ASSERT_TRUE(recorded) << recorded.error().text;
  // All three levels are checked, since a parent with a weaker list would let others replace the
  // folder below it.
  for (const std::string& folder :
       {std::string("C:\\ProgramData\\Velmora"), std::string("C:\\ProgramData\\Velmora\\Harnel"), operation}) {
    const auto entry = recorded->objects.find(folder);
    ASSERT_NE(entry, recorded->objects.end()) << folder;
    EXPECT_EQ(entry->second, test::protected_store_security()) << folder;
  }
  // Windows' defaults stay beside the new entries.
  EXPECT_EQ(recorded->objects.at("C:\\ProgramData"), platform::default_object_security().objects.at("C:\\ProgramData"));

  // The journal has no entry of its own: as a file it takes the folder's object-inherit entries.
  auto journal = platform::hold_object(operation + "\\journal.json", false);
  ASSERT_TRUE(journal) << journal.error().text;
  const platform::SecurityDescriptorBytes descriptor = platform::read_object_security(*journal);
  EXPECT_EQ(descriptor.status, 0u);
  EXPECT_EQ(descriptor.owner, platform::sid_bytes(platform::kAdministratorsSid));
  ASSERT_TRUE(descriptor.dacl);
  // The list starts with an 8-byte header that holds the entry count at offset 4. The first entry
  // follows at 8 with its type, its flags at 9, its size at 10 and its access mask at 12.
  const std::vector<std::uint8_t>& dacl = *descriptor.dacl;
  // The checks below read up to offset 15, so the size has to be known to reach 16 first.
  ASSERT_GE(dacl.size(), 16u);
  // One entry for each of the three rules on the folder: SYSTEM, Administrators and Users.
  EXPECT_EQ(dacl[4], 3) << "entries";
  EXPECT_EQ(dacl[8], platform::kAccessAllowedAce);
  // An exact comparison, so the inherit bits that the folder's rule carries must be gone and the
  // mark for an inherited entry must be the one flag left.
  EXPECT_EQ(dacl[9], platform::kInheritedAce) << "the first entry applies to the file and passes nothing on";
  // The mask is stored with its low byte first, so these four bytes read as 0x001F01FF, full
  // access to a file, which is what the folder's first rule grants.
  EXPECT_EQ(std::vector<std::uint8_t>(dacl.begin() + 12, dacl.begin() + 16),
            (std::vector<std::uint8_t>{0xFF, 0x01, 0x1F, 0x00}));
}

TEST_F(LifecycleRequestTest, TheScriptChecksTheRequestLineItself) {
  // Ends just after the action key, and each case supplies the rest of the line from the action's
  // value on.
  const std::string valid_start = R"({"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","action":)";
  const struct {
    const char* name;
    std::string line;
    std::string text;
  } cases[] = {
      {"an extra key", valid_start + R"("recoveryList","updateIds":[],"acceptEula":false,"mode":1})",
       "The driver request has unsupported fields."},
      {"a digest with a listing",
       valid_start + R"("readResult","updateIds":[],"acceptEula":false,"expectedBindingHash":")" + kLifecycleDigest +
           "\"}",
       "Read-only operations cannot supply installation authority."},
      {"the same update twice in different case",
       valid_start +
           R"("prepare","updateIds":["wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:1","wu:3F2504E0-4F89-41D3-9A0C-0305E82C3301:2"],"acceptEula":false})",
       "Duplicate update identities are not accepted."},
  };
  for (const auto& each : cases) {
    // Calls the script runner directly, because run_lifecycle_request would refuse or could not
    // express such requests. In the last case the two identities differ in letter case and in the
    // final number, 1 and 2, and still count as one update.
    auto refused = run_lifecycle_script(
        DriverServiceCall{.script = lifecycle_script(), .request = each.line, .mutating = false, .clock = nullptr},
        coordination_);
    ASSERT_FALSE(refused) << each.name;
    // The script's message comes back behind the runner's prefix for a failed child, which shows
    // that the script refused the line and not the code that sent it.
    EXPECT_EQ(refused.error().text, std::string(kDriverServiceFailedPrefix) + each.text) << each.name;
  }
}

}  // namespace
}  // namespace quillet::windows_services
