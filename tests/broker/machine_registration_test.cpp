/*
 * Tests how the product's App Paths registration and its uninstall entry are created, compared and
 * removed in the machine registry. A test writes a complete registry into the fixture's machine
 * root, calls the broker function and reads the registry back, so both the answer and what was
 * left behind are checked. Call hooks make a chosen registry call fail, to show that a failure
 * midway leaves no partial entry. The last tests cover plain comparisons of digests, folders and
 * versions, some of which need no machine.
 */
#include "broker/machine_registration.h"

#include <stdlib.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker/companion_registration.h"
#include "broker/installation_fixture.h"
#include "broker/uninstall_entry.h"
#include "json/record.h"
#include "platform/linux/test_seams.h"

namespace quillet::broker {
namespace {

using RegistryKeys = std::map<std::string, std::map<std::string, platform::RegistryValue>>;

inline constexpr std::string_view kAppPathsParent =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
// The one path whose leftover registration may be cleaned up; the same file name in another folder
// is left alone.
inline constexpr std::string_view kLegacyExecutable = "C:\\Program Files\\Harnel\\harnel.exe";

std::string own_registration_key() { return std::string(kAppPathsParent) + "\\Quillet Driver.exe"; }
std::string legacy_registration_key() { return std::string(kAppPathsParent) + "\\harnel.exe"; }

// Fields are kind, text, number and raw bytes, and just the one that fits the kind is filled.
// Passing ExpandString gives a value with the right text but a kind the readers refuse.
platform::RegistryValue text_value(std::string text, std::string kind = "String") {
  return {std::move(kind), std::move(text), std::nullopt, std::nullopt};
}
platform::RegistryValue dword_value(std::uint64_t number) { return {"DWord", std::nullopt, number, std::nullopt}; }

// The complete content of a valid registration: the key's default value, whose name is empty,
// holds the path, and the protocol value holds 1. Anything more or less makes the registration
// foreign or unreadable.
std::map<std::string, platform::RegistryValue> app_paths_values(std::string path) {
  return {{"", text_value(std::move(path))}, {std::string(kProtocolValueName), dword_value(1)}};
}

class MachineRegistrationTest : public test::InstallationMachine {
 public:
  // Replaces the whole registry, adding the App Paths parent that registration needs; emplace
  // keeps a parent the caller already supplied. An ASSERT in a helper leaves only the helper, so
  // after a failed write the calling test would go on.
  void set_registry(RegistryKeys keys) {
    keys.emplace(std::string(kAppPathsParent), std::map<std::string, platform::RegistryValue>{});
    ASSERT_TRUE(root_.write_registry({std::move(keys)}));
  }
  // Throws on failure because an ASSERT cannot be used in a function that returns a value.
  RegistryKeys registry() const {
    auto read = root_.read_registry();
    if (!read) throw std::runtime_error(read.error().text);
    return read->keys;
  }
};

// The steps build on one another: register, find, register again, remove, remove again. Repeating
// either action is a success with a different answer, so callers need not ask first whether a
// registration exists.
TEST_F(MachineRegistrationTest, RegistersOnceRemovesOnlyItsOwnAndAnswersWhenNothingIsThere) {
  set_registry({});
  const auto registered = create_companion_registration(test::kInstalledExecutable);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_EQ(*registered, make_installation_status(test::kInstalledExecutable, "registered", kRegisteredText));
  // Pins the JSON itself, including the order of its fields, which comparing the structs would not
  // cover.
  EXPECT_EQ(json::write(*registered),
            R"({"protocolVersion":1,"status":"registered","path":"C:\\Program Files\\Quillet Driver\\Quillet )"
            R"(Driver.exe","message":"This protected signed installation is registered for Qorvex protocol v1."})");
  const auto stored = registry().at(own_registration_key());
  EXPECT_EQ(stored.at("").text, test::kInstalledExecutable);
  EXPECT_EQ(stored.at(std::string(kProtocolValueName)).number, 1U);
  // The sibling finds this product where it was registered.
  auto found = read_companion_registration(CompanionApp::ThisProduct);
  // There are two layers: the outer result tells whether the registry could be read, the inner
  // optional whether a registration was there.
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, test::kInstalledExecutable);

  const auto again = create_companion_registration(test::kInstalledExecutable);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->message, kAlreadyRegisteredText);

  const auto removed = remove_companion_registration(test::kInstalledExecutable);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(removed->status, "unregistered");
  EXPECT_FALSE(registry().contains(own_registration_key()));
  const auto nothing = remove_companion_registration(test::kInstalledExecutable);
  ASSERT_TRUE(nothing) << nothing.error().text;
  EXPECT_EQ(*nothing, make_installation_status(test::kInstalledExecutable, "not-registered", kNothingRegisteredText));
}

// Each altered registration is refused with the same text whether it is to be created or removed.
// The path must match to the letter, so a difference in case alone makes it foreign, and so does
// an extra value or a subkey.
TEST_F(MachineRegistrationTest, LeavesAForeignOrAlteredRegistrationUntouched) {
  const std::string protocol(kProtocolValueName);
  struct Case {
    std::string name;
    std::map<std::string, platform::RegistryValue> values;
    bool with_subkey;
    std::string error;
  };
  // Path and protocol are both right here, so the additional value is the only reason for the
  // refusal.
  auto third_value = app_paths_values(std::string(test::kInstalledExecutable));
  third_value.emplace("Path", text_value("C:\\Program Files"));
  const std::vector<Case> cases{
      {"other folder", app_paths_values("C:\\Program Files\\Other\\Quillet Driver.exe"), false,
       std::string(kForeignRegistrationText)},
      {"other letter case", app_paths_values("C:\\Program Files\\Quillet Driver\\quillet driver.exe"), false,
       std::string(kForeignRegistrationText)},
      {"no protocol",
       {{"", text_value(std::string(test::kInstalledExecutable))}},
       false,
       "Cannot read the registered protocol (Windows error 2)."},
      {"protocol 2",
       {{"", text_value(std::string(test::kInstalledExecutable))}, {protocol, dword_value(2)}},
       false,
       std::string(kForeignRegistrationText)},
      {"third value", third_value, false, std::string(kForeignRegistrationText)},
      {"subkey", app_paths_values(std::string(test::kInstalledExecutable)), true,
       std::string(kForeignRegistrationText)},
      {"expandable path",
       {{"", text_value(std::string(test::kInstalledExecutable), "ExpandString")}, {protocol, dword_value(1)}},
       false,
       "Cannot read the registered executable (Windows error 1630)."},
  };
  for (const Case& item : cases) {
    RegistryKeys keys{{own_registration_key(), item.values}};
    if (item.with_subkey)
      keys.emplace(own_registration_key() + "\\shell", std::map<std::string, platform::RegistryValue>{});
    set_registry(keys);
    const RegistryKeys before = registry();
    // Creation is tried first and removal follows on the same registry. The second refusal can
    // match only if the first attempt left the registration as it was.
    for (const bool removing : {false, true}) {
      const auto outcome = removing ? remove_companion_registration(test::kInstalledExecutable)
                                    : create_companion_registration(test::kInstalledExecutable);
      ASSERT_FALSE(outcome) << item.name;
      EXPECT_EQ(outcome.error().text, item.error) << item.name;
    }
    // A key added or deleted would change the first count, a value added or deleted the second.
    // The subkey row starts with three keys: the parent, the product's own key and its shell
    // subkey.
    EXPECT_EQ(registry().size(), before.size()) << item.name;
    EXPECT_EQ(registry().at(own_registration_key()).size(), item.values.size()) << item.name;
  }
}

// A legacy registration is dropped when two things hold: it names exactly the legacy path, and no
// file is there any more. Registering this product succeeds in all three rows, whatever happens to
// the old key.
TEST_F(MachineRegistrationTest, RemovesAStaleLegacyRegistrationOnlyInTheSameCommit) {
  struct Case {
    std::string name;
    std::string registered;
    bool executable_present;
    bool removed;
  };
  const std::vector<Case> cases{
      {"stale", std::string(kLegacyExecutable), false, true},
      {"still installed", std::string(kLegacyExecutable), true, false},
      {"another path", "C:\\Program Files\\Elsewhere\\harnel.exe", false, false},
  };
  for (const Case& item : cases) {
    // Empties Program Files, which also deletes the legacy executable made by the row before.
    // Without this the last row would run with that file still present, and its path would no
    // longer be the only thing under test.
    reinstall();
    if (item.executable_present) make_file(kLegacyExecutable);
    set_registry({{legacy_registration_key(), app_paths_values(item.registered)}});
    const auto registered = create_companion_registration(test::kInstalledExecutable);
    ASSERT_TRUE(registered) << item.name << ": " << registered.error().text;
    EXPECT_EQ(registry().contains(legacy_registration_key()), !item.removed) << item.name;
  }

  // A failed commit keeps both the legacy registration and the absence of the new one.
  reinstall();
  set_registry({{legacy_registration_key(), app_paths_values(std::string(kLegacyExecutable))}});
  const RegistryKeys before = registry();
  // The hook is asked by call name: a nonzero answer becomes that call's Windows error, 0 lets it
  // proceed. Failing only the commit means that the earlier steps of the transaction have already
  // succeeded when it is abandoned.
  platform::test_seam::RegistryCallHook refuse(
      [](std::string_view call) { return call == "CommitTransaction" ? 1'450U : 0U; });
  const auto failed = create_companion_registration(test::kInstalledExecutable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text,
            "Companion registration could not commit; no partial change is accepted (Windows error 1450).");
  EXPECT_EQ(registry().size(), before.size());
  // The count alone would not show a half-applied change: the new key added and the legacy key
  // removed would again make two. Finding the legacy key as well rules that out.
  EXPECT_TRUE(registry().contains(legacy_registration_key()));
}

TEST_F(MachineRegistrationTest, RefusesWithoutAnElevatedTokenOrAParentKeyAndStopsAtAFailedWrite) {
  const std::string variable = "QUILLET_ELEVATED_TOKEN";
  ::unsetenv(variable.c_str());
  ASSERT_FALSE(register_companion());
  EXPECT_EQ(register_companion().error().text, kElevationRequiredText);
  EXPECT_EQ(unregister_companion().error().text, kElevationRequiredText);
  ::setenv(variable.c_str(), "1", 1);
  EXPECT_TRUE(check_installer_token());
  ::unsetenv(variable.c_str());

  // Written directly because set_registry would add the parent key whose absence is tested here.
  // Error 2 means that the key was not found.
  ASSERT_TRUE(root_.write_registry({}));
  const auto no_parent = create_companion_registration(test::kInstalledExecutable);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text, "Cannot open the companion registration parent (Windows error 2).");

  set_registry({});
  platform::test_seam::RegistryCallHook refuse(
      [](std::string_view call) { return call == "RegSetValueExW" ? 5U : 0U; });
  const auto unwritten = create_companion_registration(test::kInstalledExecutable);
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().text, "Cannot write the verified installation path (Windows error 5).");
  // The failure comes while a value is being written, so the key must not stay behind without its
  // path and protocol.
  EXPECT_FALSE(registry().contains(own_registration_key()));
}

// The uninstall entry.

inline constexpr std::string_view kUninstallStoreKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora.Harnel";
inline constexpr std::string_view kProgramFilesRoot = "C:\\Program Files";

// The folder goes into two values, InstallLocation and the command, so they agree unless a row
// changes one. The command is quoted because the folder name contains a space.
std::map<std::string, platform::RegistryValue> uninstall_values(std::string folder) {
  return {{"DisplayName", text_value("Quillet Driver")},
          {"DisplayVersion", text_value("1.4.0")},
          {"Publisher", text_value("Velmora")},
          {"InstallLocation", text_value(folder)},
          {"UninstallString", text_value("\"" + folder + "\\uninstall.exe\"")}};
}

// Folders are compared without regard to letter case, and the answer gives the standard spelling,
// not the stored one. Both the product's own folder and the legacy one are accepted; a wrong value
// is named in the refusal.
TEST_F(MachineRegistrationTest, ComparesTheUninstallEntryValueByValue) {
  const std::string own_folder = std::string(test::kInstallationFolder);
  struct Case {
    std::string name;
    std::map<std::string, platform::RegistryValue> values;
    std::string result;
  };
  auto other_case = uninstall_values("c:\\program files\\QUILLET DRIVER");
  auto legacy = uninstall_values("C:\\Program Files\\Harnel");
  auto elsewhere = uninstall_values("C:\\Program Files\\Other");
  // Two faults at once: the folder is wrong and the name is missing. The expected text names
  // InstallLocation, which fixes the order in which the values are judged.
  elsewhere.erase("DisplayName");
  auto unquoted = uninstall_values(own_folder);
  unquoted["UninstallString"] = text_value(own_folder + "\\uninstall.exe");
  auto expandable = uninstall_values(own_folder);
  expandable["DisplayName"] = text_value("Quillet Driver", "ExpandString");
  auto embedded = uninstall_values(own_folder);
  // "Velmora", a NUL and "x", with the terminator.
  embedded["Publisher"] = {"String", std::nullopt, std::nullopt, "560065006c006d006f00720061000000780000000000"};
  auto no_version = uninstall_values(own_folder);
  no_version.erase("DisplayVersion");
  auto other_publisher = uninstall_values(own_folder);
  other_publisher["Publisher"] = text_value("Someone");
  const std::vector<Case> cases{
      {"other letter case", other_case, "1.4.0 in C:\\Program Files\\Quillet Driver"},
      {"legacy folder", legacy, "1.4.0 in C:\\Program Files\\Harnel"},
      {"another folder", elsewhere, "Unexpected existing uninstall metadata: InstallLocation."},
      {"unquoted command", unquoted, "Unexpected existing uninstall metadata: UninstallString."},
      {"other publisher", other_publisher, "Unexpected existing uninstall metadata: Publisher."},
      {"expandable name", expandable, "Cannot validate installer metadata: DisplayName."},
      {"embedded null", embedded, "Embedded null in installer metadata."},
      {"no version", no_version, "Cannot validate installer metadata: DisplayVersion."},
  };
  for (const Case& item : cases) {
    ASSERT_TRUE(root_.write_registry({{{std::string(kUninstallStoreKey), item.values}}}));
    auto key = open_uninstall_key();
    ASSERT_TRUE(key && key->has_value()) << item.name;
    auto entry = compare_uninstall_entry(**key, kProgramFilesRoot);
    // Folds success and failure into one string, so a row needs a single expected value and an
    // unexpected error shows its text in the test output.
    const std::string result =
        entry ? entry->display_version + " in " + entry->installation_folder : entry.error().text;
    EXPECT_EQ(result, item.result) << item.name;
  }
  ASSERT_TRUE(root_.write_registry({}));
  // A missing entry is an ordinary answer, an empty optional inside a successful result, and not
  // an error.
  auto absent = open_uninstall_key();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(LegacyBuild, IsKnownOnlyByItsPinnedDigest) {
  const std::string pinned = "5f7c3a19d84e2b06c1a9e7f35d20b84c96e1f3a75b08d2c4e69f1a3b7c05d8e2";
  std::string upper = pinned;
  // The cast to unsigned char is required because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other(64, 'a');
  struct Case {
    std::vector<InstalledFileDigest> files;
    std::string_view pin;
    std::optional<std::string> version;
  };
  // File name and digest match in either letter case, on both sides. A matching harnel.exe does
  // not count when another entry of that name has a different digest, and a digest one character
  // too long is no match, so whole strings are compared.
  const std::vector<Case> cases{
      {{{"readme.txt", other}, {"HARNEL.EXE", upper}}, pinned, "0.1.1"},
      {{{"harnel.exe", pinned}}, upper, "0.1.1"},
      {{{"harnel.exe", other}, {"harnel.exe", pinned}}, pinned, std::nullopt},
      {{{"harnel.exe", pinned + "0"}}, pinned, std::nullopt},
      {{{"harnel.exe.bak", pinned}}, pinned, std::nullopt},
      {{}, pinned, std::nullopt},
      // A build given no digest takes no executable for the early build, not even one without a digest.
      {{{"harnel.exe", pinned}}, "", std::nullopt},
      {{{"harnel.exe", ""}}, "", std::nullopt},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    EXPECT_EQ(identify_legacy_build(cases[at].files, cases[at].pin), cases[at].version) << at;
  }
}

// Covers a full restore, an entry that already exists, a folder that is not the product's and a
// failed flush. The registry is emptied before the third step, so that its refusal is due to the
// folder and not to the entry restored earlier.
TEST_F(MachineRegistrationTest, RestoresTheWholeEntryOrLeavesNone) {
  const std::string legacy_folder = "C:\\Program Files\\Harnel";
  ASSERT_TRUE(root_.write_registry({}));
  {
    auto restored = restore_uninstall_entry(legacy_folder, "0.1.1");
    ASSERT_TRUE(restored) << restored.error().text;
  }
  auto written = registry().at(std::string(kUninstallStoreKey));
  EXPECT_EQ(written.at("UninstallString").text, "\"C:\\Program Files\\Harnel\\uninstall.exe\"");
  EXPECT_EQ(written.at("NoModify").number, 1U);
  EXPECT_EQ(written.at("NoRepair").number, 1U);

  // An existing entry is never overwritten.
  const auto exists = restore_uninstall_entry(legacy_folder, "0.2.0");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text, kCannotRestoreSafelyText);
  EXPECT_EQ(registry().at(std::string(kUninstallStoreKey)).at("DisplayVersion").text, "0.1.1");

  ASSERT_TRUE(root_.write_registry({}));
  const auto foreign = restore_uninstall_entry("C:\\Program Files\\Other", "0.1.1");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text, "Unexpected existing uninstall metadata: InstallLocation.");
  EXPECT_FALSE(registry().contains(std::string(kUninstallStoreKey)));

  // The registry is still empty here, as the foreign folder was refused without writing. Since
  // only the flush fails, the key must be taken away again after its values were accepted.
  platform::test_seam::RegistryCallHook unflushed(
      [](std::string_view call) { return call == "RegFlushKey" ? 1'016U : 0U; });
  const auto not_persisted = restore_uninstall_entry(legacy_folder, "0.1.1");
  ASSERT_FALSE(not_persisted);
  EXPECT_EQ(not_persisted.error().text, "Cannot persist restored installer metadata.");
  EXPECT_FALSE(registry().contains(std::string(kUninstallStoreKey)));
}

// A doubled or trailing backslash in the folder makes no difference, but letter case does, unlike
// in the comparison of a stored entry. The version must match exactly: 0.1.1 followed by a space
// is refused. Both mismatches give the same text.
TEST(RestoredEntry, MatchesTheFolderAsAPathAndTheVersionExactly) {
  EXPECT_TRUE(
      check_restored_uninstall_entry({"0.1.1", "C:\\Program Files\\Harnel"}, "C:\\Program Files\\\\Harnel\\", "0.1.1"));
  EXPECT_EQ(check_restored_uninstall_entry({"0.1.1", "C:\\Program Files\\Harnel"}, "C:\\Program Files\\harnel", "0.1.1")
                .error()
                .text,
            kRestoredVersionDiffersText);
  EXPECT_EQ(
      check_restored_uninstall_entry({"0.1.1 ", "C:\\Program Files\\Harnel"}, "C:\\Program Files\\Harnel", "0.1.1")
          .error()
          .text,
      kRestoredVersionDiffersText);
}

}  // namespace
}  // namespace quillet::broker
