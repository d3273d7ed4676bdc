#include "windows_services/protected_store.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

constexpr std::string_view kStoredOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ProtectedStoreTest : public test::MachineFixture {
 protected:
  ProtectedStoreTest() { set_common_app_data(platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt}); }

  void set_common_app_data(std::optional<platform::RegistryValue> value) {
    platform::RegistryStore registry;
    if (value) {
      registry.keys["HKEY_LOCAL_MACHINE\\" + std::string(kShellFoldersKey)][std::string(kCommonAppDataValue)] = *value;
    }
    ASSERT_TRUE(root_.write_registry(registry));
  }

  std::filesystem::path store() const { return root_.folder() / "drive_c" / "ProgramData" / "Velmora" / "Harnel"; }

  // One operation folder with the records the test names.
  void record_operation(std::string_view name, const std::vector<std::pair<std::string, std::string>>& records) {
    const std::filesystem::path folder = store() / std::string(name);
    std::filesystem::create_directories(folder);
    for (const auto& [file, text] : records) test::write_file(folder / file, text);
  }

  ProtectedMsiLanGate gate_;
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
  set_common_app_data(text("String", "C:\\ProgramData"));
  auto common = common_application_data();
  ASSERT_TRUE(common) << common.error().text;
  EXPECT_EQ(*common, "C:\\ProgramData");
}

TEST_F(ProtectedStoreTest, TheStoreExistsOnlyWhenBothFoldersDoAndNeitherIsALink) {
  auto none = find_protected_store();
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none);

  std::filesystem::create_directories(store().parent_path());
  auto maker_only = find_protected_store();
  ASSERT_TRUE(maker_only) << maker_only.error().text;
  EXPECT_FALSE(*maker_only);
  std::filesystem::create_directories(store());
  auto found = find_protected_store();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(found->value(), store());

  // A maker folder that is a link to somewhere else could be swapped under the store.
  const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere / "Harnel");
  std::filesystem::remove_all(store().parent_path());
  std::filesystem::create_directory_symlink(elsewhere, store().parent_path());
  auto linked = find_protected_store();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, kLinkedStorageText);
}

TEST_F(ProtectedStoreTest, TheMsiLanGateRefusesWhileAnMsiLanRecordIsUnconfirmed) {
  EXPECT_TRUE(gate_.check_msi_lan_gate()) << "no store, no history";

  std::filesystem::create_directories(store() / "manual-restore-points");
  record_operation(kStoredOperationId, {{"journal.json", R"({"schema":1,"updates":[{"id":"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200"}]})"}});
  record_operation("c9bf9e57-1685-4c89-bafb-ff5af830be8a", {{"journal.json", R"({"updates":[{"id":"msi-realtek:"}]})"}});
  test::write_file(store() / "operation.lock", "");
  EXPECT_TRUE(gate_.check_msi_lan_gate()) << "Windows Update operations and a bare prefix are not MSI LAN installations";

  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> records;
    std::string error;
  };
  const std::vector<Case> cases{
      {"prepared only", {{"msi-prepared.json", "{}"}}, std::string(kMsiLanUnconfirmedText)},
      {"journal names the adapter's update",
       {{"journal.json", R"({"schema":1,"updates":[{"id":"msi-realtek:7e28"}]})"}, {"msi-result.json", "{}"}},
       std::string(kMsiLanUnconfirmedText)},
      {"journal not JSON", {{"journal.json", "{\"updates\":"}}, "Protected driver journal is malformed; review recovery evidence"},
  };
  for (const Case& each : cases) {
    const std::string name = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    std::filesystem::remove_all(store() / name);
    record_operation(name, each.records);
    auto checked = gate_.check_msi_lan_gate();
    ASSERT_FALSE(checked) << each.label;
    EXPECT_EQ(checked.error().text, each.error) << each.label;
  }

  std::filesystem::remove_all(store() / "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  std::filesystem::create_directory_symlink(folder_.path(), store() / "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  auto linked = gate_.check_msi_lan_gate();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "Protected MSI history contains an unsupported link");
}

}  // namespace
}  // namespace quillet::windows_services
