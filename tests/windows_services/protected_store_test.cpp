/*
 * Follows the path to a stored operation record and breaks it at each step. The registry names the
 * common data folder, the store is looked for two folders beneath it, folders must carry a
 * restricted access list and not be links, and only then are an operation's result and journal
 * read and checked. Folders and files are real ones on the host, while the registry and access
 * lists are simulated. Changing security_ has no effect until it is written to the machine, so
 * each change is followed by write_object_security.
 */
#include "windows_services/protected_store.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.h"
#include "model/operations/operation_identity.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

// Written in lower case on purpose: the last test shows that the same id in capitals is refused.
constexpr std::string_view kStoredOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Supplied by the caller and returned only when it cannot be determined whether the store exists;
// a link gets its own message.
constexpr std::string_view kUnknownStoreText = "The test history's availability is unknown.";

class ProtectedStoreTest : public test::MachineFixture {
 protected:
  ProtectedStoreTest() {
    set_common_app_data(platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt});
    start_boot(kRecordedBoot);
  }

  // Windows running in the boot whose identifier is stored as these 32 hexadecimal digits.
  void start_boot(std::string_view stored_identifier) {
    platform::BootEnvironment environment;
    environment.boot_identifier = std::string(stored_identifier);
    ASSERT_TRUE(root_.write_boot_environment(environment));
  }

  void set_common_app_data(std::optional<platform::RegistryValue> value) {
    // Starts empty, so passing no value writes a registry in which the entry is missing
    // altogether.
    platform::RegistryStore registry;
    if (value) {
      registry.keys["HKEY_LOCAL_MACHINE\\" + std::string(kShellFoldersKey)][std::string(kCommonAppDataValue)] = *value;
    }
    ASSERT_TRUE(root_.write_registry(registry));
  }

  // One operation folder with the records the test names.
  void record_operation(std::string_view name, const std::vector<std::pair<std::string, std::string>>& records) {
    const std::filesystem::path folder = protected_store() / std::string(name);
    std::filesystem::create_directories(folder);
    // Written in the order given, so a later entry for the same file replaces an earlier one. The
    // case table for stored records relies on this. No access list is set here; that is left to
    // protect_store.
    for (const auto& [file, text] : records) test::write_file(folder / file, text);
  }

  // The store's folders, and one operation's, with the access list the scripts give them.
  void protect_store(std::string_view operation_id) {
    // The folders are created under their host path, but their access lists are recorded under the
    // Windows path, so both names must lead to the same folder.
    std::filesystem::create_directories(protected_store() / std::string(operation_id));
    for (const std::string& folder : {std::string("C:\\ProgramData\\Velmora"), std::string(kStoreWindows),
                                      std::string(kStoreWindows) + "\\" + std::string(operation_id)}) {
      security_.objects[folder] = test::protected_store_security();
    }
    ASSERT_TRUE(root_.write_object_security(security_));
  }

  // The boot a1b2c3d4-0000-4000-8000-000000000001, its GUID fields stored least significant byte first.
  static constexpr std::string_view kRecordedBoot = "d4c3b2a1000000408000000000000001";
  // The Windows name of the folder that protected_store() gives as a host path.
  static constexpr std::string_view kStoreWindows = "C:\\ProgramData\\Velmora\\Harnel";
  // Holds the whole set of access lists between writes. It starts with the machine's defaults, to
  // which tests add, replace or erase single entries.
  platform::ObjectSecurityStore security_ = platform::default_object_security();
};

TEST_F(ProtectedStoreTest, FindsTheCommonFolderOnlyAsALocalPlainMachinePath) {
  struct Case {
    std::string label;
    std::optional<platform::RegistryValue> value;
    std::string error;
  };
  const auto text = [](std::string kind, std::string value) {
    return platform::RegistryValue{std::move(kind), std::move(value), std::nullopt, std::nullopt};
  };
  // The expandable case holds a path that would be accepted as plain text, so the value's type
  // alone refuses it. "C:ProgramData" has no backslash after the colon and so depends on the
  // drive's current folder. "D:\Data%x" is a full local path, refused for its percent sign.
  const std::vector<Case> cases{
      {"missing", std::nullopt, std::string(kMissingAppDataConfigurationText)},
      {"expandable", text("ExpandString", "C:\\ProgramData"), std::string(kExpandableAppDataText)},
      {"environment name", text("String", "%ProgramData%"), std::string(kNonLocalAppDataText)},
      {"drive-relative", text("String", "C:ProgramData"), std::string(kNonLocalAppDataText)},
      {"network share", text("String", "\\\\server\\share"), std::string(kNonLocalAppDataText)},
      {"name inside", text("String", "D:\\Data%x"), std::string(kNonLocalAppDataText)},
  };
  for (const Case& each : cases) {
    set_common_app_data(each.value);
    auto found = common_application_data();
    ASSERT_FALSE(found) << each.label;
    EXPECT_EQ(found.error().text, each.error) << each.label;
  }
  // The same setter with a good value succeeds, which shows that the refusals above came from the
  // values themselves.
  set_common_app_data(text("String", "C:\\ProgramData"));
  auto common = common_application_data();
  ASSERT_TRUE(common) << common.error().text;
  EXPECT_EQ(*common, "C:\\ProgramData");
}

TEST_F(ProtectedStoreTest, TheStoreExistsOnlyWhenBothFoldersDoAndNeitherIsALink) {
  auto none = find_protected_store(kUnknownStoreText);
  ASSERT_TRUE(none) << none.error().text;
  // The answer has two layers: the lookup succeeded, and the optional inside it is empty. A
  // missing store is an ordinary result, not an error.
  EXPECT_FALSE(*none);

  std::filesystem::create_directories(protected_store().parent_path());
  auto maker_only = find_protected_store(kUnknownStoreText);
  ASSERT_TRUE(maker_only) << maker_only.error().text;
  // With only the upper folder present the answer is still "no store", without an error.
  EXPECT_FALSE(*maker_only);
  std::filesystem::create_directories(protected_store());
  auto found = find_protected_store(kUnknownStoreText);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(found->value().host, protected_store());
  EXPECT_EQ(found->value().windows, kStoreWindows);

  // A maker folder that is a link to somewhere else could be swapped under the store.
  const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
  // The link's target has a store folder of its own, so following the link would find one. The
  // refusal is therefore due to the link and not to something missing behind it.
  std::filesystem::create_directories(elsewhere / "Harnel");
  // The real folder has to go first, because a link cannot be created where something already
  // exists.
  std::filesystem::remove_all(protected_store().parent_path());
  std::filesystem::create_directory_symlink(elsewhere, protected_store().parent_path());
  auto linked = find_protected_store(kUnknownStoreText);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, kLinkedStorageText);

  // A maker folder that is a file cannot be examined, which proves nothing about the store.
  std::filesystem::remove(protected_store().parent_path());
  // The remove above deleted the link itself and not its target, which leaves the name free for
  // this file.
  test::write_file(protected_store().parent_path(), "");
  auto unknown = find_protected_store(kUnknownStoreText);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, kUnknownStoreText);
  EXPECT_EQ(unknown.error().kind, ErrorKind::io);
}

TEST_F(ProtectedStoreTest, AFolderIsPartOfTheStoreOnlyWithTheScriptsAccessList) {
  const std::string folder = std::string(kStoreWindows) + "\\" + std::string(kStoredOperationId);
  // The folder has not been created yet, so this is the answer for a folder that is not there.
  EXPECT_EQ(check_protected_folder(folder).error().text, kStoreUnavailableText);
  protect_store(kStoredOperationId);
  ASSERT_TRUE(check_protected_folder(folder)) << check_protected_folder(folder).error().text;

  using platform::AccessRule;
  // Each case starts from a fresh copy of the accepted access list and changes one thing, so the
  // expected error can be traced to that change.
  const auto changed = [](auto change) {
    platform::ObjectSecurity security = test::protected_store_security();
    change(security);
    return security;
  };
  const auto add_rule = [&](std::uint32_t flags, std::uint32_t mask, std::string_view sid) {
    return changed([=](platform::ObjectSecurity& s) {
      s.access->push_back({platform::kAccessAllowedAce, flags, mask, std::string(sid)});
    });
  };
  struct Case {
    std::string label;
    platform::ObjectSecurity security;
    std::string_view error;
  };
  // The rule passed on only would not apply to the folder itself, but files inside would inherit
  // it, so it counts as write access. Everyone is refused even with read access. By the labels,
  // the list's first rule is SYSTEM's and the second is the Administrators'.
  const std::vector<Case> cases{
      {"inherits from its parent", changed([](auto& s) { s.inheritance_protected = false; }), kStoreInheritedText},
      {"owned by Users", changed([](auto& s) { s.owner = std::string(platform::kUsersSid); }), kStoreInheritedText},
      {"Users may modify", add_rule(0, platform::kFileModify, platform::kUsersSid), kStoreWriteAccessText},
      {"Users may write, passed on only",
       add_rule(platform::kInheritOnlyAce | platform::kObjectInheritAce, platform::kFileWriteData, platform::kUsersSid),
       kStoreWriteAccessText},
      {"Everyone may read", add_rule(0, platform::kFileReadAndExecute, platform::kEveryoneSid), kStoreWriteAccessText},
      {"Administrators may only read", changed([](auto& s) { (*s.access)[1].mask = platform::kFileReadAndExecute; }),
       kStoreAdministratorsText},
      {"SYSTEM has no rule", changed([](auto& s) { s.access->erase(s.access->begin()); }), kStoreAdministratorsText},
  };
  for (const Case& each : cases) {
    // Only the operation folder's entry is replaced; the two folders above it keep the accepted
    // list.
    security_.objects[folder] = each.security;
    ASSERT_TRUE(root_.write_object_security(security_));
    auto checked = check_protected_folder(folder);
    ASSERT_FALSE(checked) << each.label;
    EXPECT_EQ(checked.error().text, each.error) << each.label;
  }
  // Puts the accepted list back, so the refusals that follow are due to the path or the link and
  // not to the last case.
  security_.objects[folder] = test::protected_store_security();
  ASSERT_TRUE(root_.write_object_security(security_));

  EXPECT_EQ(check_protected_folder("\\\\server\\share\\Harnel").error().text, kLocalStoragePathText);
  const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::remove_all(protected_store() / std::string(kStoredOperationId));
  // The link stands under the name whose access list was just restored: a good list does not make
  // up for a link.
  std::filesystem::create_directory_symlink(elsewhere, protected_store() / std::string(kStoredOperationId));
  EXPECT_EQ(check_protected_folder(folder).error().text, kLinkedStorageText);
}

TEST_F(ProtectedStoreTest, TheApplicationReadsStoredResultsAndJournalsOnlyFromTheProtectedStore) {
  const std::string id(kStoredOperationId);
  auto missing = read_stored_operation_result(id);
  ASSERT_FALSE(missing);
  // No store folder exists at this point, which is reported differently from a store that lacks
  // this operation's files.
  EXPECT_EQ(missing.error().text, kNoOperationStoreText);
  protect_store(id);
  const std::string result =
      R"({"operationId":")" + id +
      R"(","action":"install","status":"completed","message":"Done.","updates":[],"recovery":[],"rebootRequired":false})";
  const std::string journal =
      R"({"schema":1,"operationId":")" + id +
      R"(","createdAt":1760000000,"action":"install","status":"completed","message":"Done.","updates":[],"deviceNames":["Ethernet"],"backups":[],"restorePointId":7,"rebootRequired":false})";
  // The folder now exists with the right access list but is empty, and each reader names its own
  // missing file.
  EXPECT_EQ(read_stored_operation_result(id).error().text, kNoFinalResultText);
  EXPECT_EQ(read_stored_operation_journal(id).error().text, kNoJournalText);
  record_operation(id, {{"result.json", result}, {"journal.json", journal}});
  auto stored = read_stored_operation_result(id);
  ASSERT_TRUE(stored) << stored.error().text;
  // Expected and stored values are compared as parsed records, so the check does not depend on how
  // the text is laid out.
  EXPECT_EQ(*stored, *json::read<model::LifecycleResponse>(result));
  auto recorded = read_stored_operation_journal(id);
  ASSERT_TRUE(recorded) << recorded.error().text;
  EXPECT_EQ(recorded->restore_point_id, 7u);
  EXPECT_EQ(recorded->device_names, std::vector<std::string>{"Ethernet"});

  const auto replaced = [&](const std::string& text, std::string_view from, std::string_view to) {
    std::string out = text;
    // Replaces the first occurrence only. The text must contain what is looked for: otherwise find
    // returns npos, and replace throws out_of_range.
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    std::string label;
    std::string file;
    std::string text;
    std::string_view error;
  };
  // The first two results are well-formed records, refused for the operation or action they name.
  // The byte FF cannot occur in UTF-8. The oversized files are one byte over the limit and hold
  // only spaces, yet the error speaks of size, so length is judged before content.
  const std::vector<Case> cases{
      {"result of another operation", "result.json", replaced(result, id, "c9bf9e57-1685-4c89-bafb-ff5af830be8a"),
       kResultMismatchText},
      {"result of a preview", "result.json", replaced(result, "\"install\"", "\"prepare\""), kResultMismatchText},
      {"result that is not UTF-8", "result.json", replaced(result, "Done.", "Done\xff"), kResultMismatchText},
      {"result over its limit", "result.json", std::string(kMaxProtectedRecordBytes + 1, ' '), kResultTooLargeText},
      {"journal of another schema", "journal.json", replaced(journal, "\"schema\":1", "\"schema\":2"),
       kRecordIdentityText},
      {"journal over its limit", "journal.json", std::string(kMaxProtectedRecordBytes + 1, ' '), kRecordTooLargeText},
  };
  for (const Case& each : cases) {
    // Writes the good pair first and then the case's own file over one of them, so damage from the
    // previous case does not remain.
    record_operation(id, {{"result.json", result}, {"journal.json", journal}, {each.file, each.text}});
    const auto error = each.file == "result.json" ? read_stored_operation_result(id).error().text
                                                  : read_stored_operation_journal(id).error().text;
    EXPECT_EQ(error, each.error) << each.label;
  }

  // A folder that takes its parent's access list, or a store whose common folder lets others
  // remove what is inside it, is not read.
  record_operation(id, {{"result.json", result}, {"journal.json", journal}});
  security_.objects.erase(std::string(kStoreWindows) + "\\" + id);
  ASSERT_TRUE(root_.write_object_security(security_));
  EXPECT_EQ(read_stored_operation_journal(id).error().text, kStoreInheritedText);
  // Gives the operation folder its own entry again, so that the next refusal can only come from
  // the folder above the store.
  protect_store(id);
  // The rule is added to the common data folder, while the store and operation folders keep
  // accepted lists. Reading a result therefore depends on who may change that outer folder too.
  security_.objects["C:\\ProgramData"].access->push_back(
      {platform::kAccessAllowedAce, 0, platform::kFileModify | 0x40, std::string(platform::kUsersSid)});
  ASSERT_TRUE(root_.write_object_security(security_));
  EXPECT_EQ(read_stored_operation_result(id).error().text, kCommonReplacementText);
  // The rule on the common folder is still in place, yet the error is about the id, so the id is
  // checked before the store is examined.
  EXPECT_EQ(read_stored_operation_result("0F8FAD5B-D9CB-469F-A165-70867728950E").error().text,
            model::kInvalidOperationIdentity);
}

}  // namespace
}  // namespace quillet::windows_services
