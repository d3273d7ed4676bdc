/*
 * Checks how the product finds its sibling program, verifies its file and signature, reports its
 * status, starts it or brings it forward, and opens the maker's pages. Registry, files, links and
 * desktop are written into a machine root by the fixtures, and the broker functions read them from
 * there. The second fixture builds on the first, adding windows that belong to real child
 * processes, so a test can tell an instance it made from one the code launched. State must be laid
 * out before each call, and later cases rewrite what earlier ones changed. Path rules, the entry
 * switch and the absence probe are covered alongside.
 */
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "broker/companion_registration.h"
#include "broker/companion_status.h"
#include "broker/installation_verification.h"
#include "broker/operation_probe.h"
#include "broker/registered_sibling.h"
#include "broker/suite_trust.h"
#include "installation_fixture.h"
#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/linux/standin/machine_root.h"
#include "support/trust_fixtures.h"

namespace quillet::broker {
namespace {

constexpr std::string_view kSiblingSubkey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC Morrowby.exe";
constexpr std::string_view kSiblingPath = "C:\\Program Files\\PC Morrowby\\PC Morrowby.exe";

// A path must pass the form check before its file name is compared, which is why the rows expect
// two different texts.
TEST(CompanionPath, AcceptsOnlyPlainLocalPathsOfTheExpectedExecutable) {
  struct Case {
    std::string path;
    CompanionApp app;
    std::string error;
  };
  const std::string path_text(kUnsupportedCompanionPathText);
  const std::string name_text(kCompanionNameMismatchText);
  // The first row differs from the expected name in letter case and is accepted, so the comparison
  // ignores case. Among the refused ones, a folder ending in a dot or space is a name Windows
  // would shorten, and the bytes C2 85 are the control character U+0085 in UTF-8. The row of
  // repeated letters also has the wrong file name, but its length is reported first.
  const std::vector<Case> cases{
      {"c:\\Program Files\\PC Morrowby\\PC MORROWBY.EXE", CompanionApp::Sibling, ""},
      {"C:\\Program Files\\Quillet Driver\\Quillet Driver.exe", CompanionApp::ThisProduct, ""},
      {"\\\\?\\C:\\Program Files\\PC Morrowby\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"\\\\server\\share\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"PC Morrowby\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:/Program Files/PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\%ProgramFiles%\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\Program Files\\..\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\Program Files.\\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\Program Files \\PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\Program Files\\PC Morrowby.exe\\", CompanionApp::Sibling, path_text},
      {"C:\\Program Files\\PC Morrowby.exe:stream", CompanionApp::Sibling, path_text},
      {"C:\\Program Files\\\"PC Morrowby.exe\"", CompanionApp::Sibling, path_text},
      {"C:\\Program Files\\\xc2\x85PC Morrowby.exe", CompanionApp::Sibling, path_text},
      {"C:\\", CompanionApp::Sibling, path_text},
      {"C:\\" + std::string(32'758, 'a'), CompanionApp::Sibling, path_text},
      {"C:\\Apps\\Quillet Driver.exe.bak", CompanionApp::ThisProduct, name_text},
      {"C:\\Apps\\Quillet Driver.exe", CompanionApp::Sibling, name_text},
  };
  for (const Case& item : cases) {
    auto checked = check_companion_path(item.path, item.app);
    if (item.error.empty()) {
      EXPECT_TRUE(checked) << item.path << ": " << checked.error().text;
    } else {
      // Cut to 80 characters because one path is more than 32,000 long and would flood the report.
      ASSERT_FALSE(checked) << item.path.substr(0, 80);
      EXPECT_EQ(checked.error().text, item.error) << item.path.substr(0, 80);
    }
  }
}

// Adds signed images and registry entries to the installation machine. The trust store is
// installed in the constructor, before any test body can verify a signature against it.
class SuiteInstallationTest : public test::InstallationMachine {
 public:
  SuiteInstallationTest() { test::install_trust_store(root_.folder(), test::TestPki::shared()); }

  // Made once and shared by the tests. `pin()` takes its thumbprint from the same certificate that
  // signs the images, so the two cannot drift apart.
  static const test::Signer& maker() {
    static const test::Signer signer =
        test::TestPki::shared().publisher({"Velmora Software Ltd", "Velmora Software Ltd"});
    return signer;
  }
  // Comes from the same test PKI as the maker, so its signatures are well formed and differ in the
  // publisher alone.
  static const test::Signer& stranger() {
    static const test::Signer signer = test::TestPki::shared().publisher({"Someone Else", "Someone Else"});
    return signer;
  }
  // The time stamp lies a minute in the past, so it is not ahead of the clock when the signature
  // is checked. Passing false leaves it out and keeps the signature itself.
  static std::string signed_image(const test::Signer& signer, bool time_stamp = true) {
    return test::sign_pe(test::make_test_pe("suite"), signer,
                         {"sha256", time_stamp ? std::optional<std::time_t>(std::time(nullptr) - 60) : std::nullopt});
  }
  static std::string pin() { return maker().certificate.thumbprint(); }

  // Replaces the whole registry instead of merging into it, so keys from an earlier call are gone
  // and `set_registry({})` removes the registration altogether.
  void set_registry(std::map<std::string, std::map<std::string, platform::RegistryValue>> keys) {
    ASSERT_TRUE(root_.write_registry({std::move(keys)}));
  }

  // The path is stored as the key's unnamed value, with the protocol beside it as a number. Tests
  // that need a broken entry start from this good one and spoil a single value.
  static std::map<std::string, platform::RegistryValue> registration(std::string path, std::uint64_t protocol = 1) {
    return {{"", {"String", std::move(path), std::nullopt, std::nullopt}},
            {std::string(kProtocolValueName), {"DWord", std::nullopt, protocol, std::nullopt}}};
  }
};

TEST_F(SuiteInstallationTest, FindsTheFirstRegistrationInItsOrder) {
  // An absent registration is a success that holds nothing. Callers must tell it apart from an
  // error, which means a key was there but could not be used.
  auto none = read_companion_registration(CompanionApp::Sibling);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(none->has_value());

  const std::string user32 =
      "HKEY_CURRENT_USER\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App "
      "Paths\\PC Morrowby.exe";
  const std::string machine = "HKEY_LOCAL_MACHINE\\" + std::string(kSiblingSubkey);
  // Both keys are valid and hold different paths, so the result shows which was read first: the
  // per-user one, even in its 32-bit view, goes before the machine-wide one.
  set_registry(
      {{user32, registration("C:\\Users\\ada\\PC Morrowby.exe")}, {machine, registration(std::string(kSiblingPath))}});
  auto per_user = read_companion_registration(CompanionApp::Sibling);
  ASSERT_TRUE(per_user) << per_user.error().text;
  EXPECT_EQ(per_user->value_or(""), "C:\\Users\\ada\\PC Morrowby.exe");

  auto user64 = "HKEY_CURRENT_USER\\" + std::string(kSiblingSubkey);
  auto expand = registration("C:\\Users\\ada\\PC Morrowby.exe");
  expand[""].kind = "ExpandString";
  // The machine key is good here, yet the call fails. A per-user entry that cannot be read ends
  // the search, because skipping it would hide the problem behind another installation.
  set_registry({{user64, expand}, {machine, registration(std::string(kSiblingPath))}});
  auto unreadable = read_companion_registration(CompanionApp::Sibling);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text, "Cannot read companion registration (Windows error 1630).");
}

TEST_F(SuiteInstallationTest, RefusesRegistrationsThatAreNotProtocolOneOrNotAPath) {
  const std::string machine = "HKEY_LOCAL_MACHINE\\" + std::string(kSiblingSubkey);
  auto text_protocol = registration(std::string(kSiblingPath));
  // Holds the text "1" where the number 1 is expected, so the type is checked along with the
  // value.
  text_protocol[std::string(kProtocolValueName)] = {"String", "1", std::nullopt, std::nullopt};
  auto embedded_nul = registration("");
  // "C:\a" NUL "b" NUL in UTF-16LE.
  embedded_nul[""] = {"String", std::nullopt, std::nullopt, "43003a005c00610000006200000000"};
  auto lone_surrogate = registration("");
  // Read as little-endian units, this is `C`, `:`, `\`, then D800, the first half of a surrogate
  // pair. The terminator follows where the second half should be, so the text has no valid Unicode
  // form.
  lone_surrogate[""] = {"String", std::nullopt, std::nullopt, "43003a005c0000d80000"};
  struct Case {
    std::string name;
    std::map<std::string, platform::RegistryValue> values;
    std::string error;
  };
  // The last two rows are readable text with the right protocol, and are refused with the texts of
  // the path check. A registered path thus goes through the same rules as `check_companion_path`.
  const std::vector<Case> cases{
      {"protocol 2", registration(std::string(kSiblingPath), 2), std::string(kCompanionProtocolText)},
      {"protocol as text", text_protocol, std::string(kCompanionProtocolText)},
      {"embedded NUL", embedded_nul, "The companion registration has an invalid value."},
      {"lone surrogate", lone_surrogate, "The companion registration is not valid Unicode."},
      {"trailing separator", registration("C:\\Program Files\\PC Morrowby\\"),
       std::string(kUnsupportedCompanionPathText)},
      {"other executable", registration("C:\\Program Files\\PC Morrowby\\setup.exe"),
       std::string(kCompanionNameMismatchText)},
  };
  for (const Case& item : cases) {
    set_registry({{machine, item.values}});
    auto read = read_companion_registration(CompanionApp::Sibling);
    ASSERT_FALSE(read) << item.name;
    EXPECT_EQ(read.error().text, item.error) << item.name;
  }
}

TEST_F(SuiteInstallationTest, TrustsOnlyTheMakersTimestampedProtectedExecutable) {
  make_file(test::kInstalledExecutable, signed_image(maker()));
  {
    // The result keeps the file locked for as long as it lives. The inner block ends that life, so
    // the same file can be replaced again right after it, which the rows below depend on.
    auto trusted = assert_protected_installation(test::kInstalledExecutable, pin());
    ASSERT_TRUE(trusted) << trusted.error().text;
    EXPECT_EQ(trusted->path(), test::kInstalledExecutable);
    EXPECT_FALSE(can_replace(test::kInstalledExecutable));
  }
  EXPECT_TRUE(can_replace(test::kInstalledExecutable));

  // The text ends with the result Windows gave. It is zero for a foreign publisher and for a
  // missing time stamp, so a zero result alone is not enough: the publisher and the time stamp are
  // judged in addition.
  const std::string signature_text =
      "The companion requires a valid, timestamped Velmora publisher signature (Windows result 0x";
  struct Case {
    std::string name;
    std::string image;
    std::string error;
  };
  const std::vector<Case> cases{
      {"another publisher", signed_image(stranger()), signature_text + "00000000)."},
      {"no time stamp", signed_image(maker(), false), signature_text + "00000000)."},
      {"unsigned", test::make_test_pe("suite"), signature_text + "800B0100)."},
  };
  for (const Case& item : cases) {
    // Overwrites the same path, so the location stays acceptable and only the image differs from
    // row to row.
    make_file(test::kInstalledExecutable, item.image);
    auto trusted = assert_protected_installation(test::kInstalledExecutable, pin());
    ASSERT_FALSE(trusted) << item.name;
    EXPECT_EQ(trusted.error().text, item.error) << item.name;
  }
}

TEST_F(SuiteInstallationTest, ChecksTheInstallationBeforeTheSignatureAndRefusesLinks) {
  // The image carries the maker's own time-stamped signature, so the location is the one thing
  // left to refuse.
  make_file("C:\\Users\\ada\\PC Morrowby\\PC Morrowby.exe", signed_image(maker()));
  auto unprotected = assert_protected_installation("C:\\Users\\ada\\PC Morrowby\\PC Morrowby.exe", pin());
  ASSERT_FALSE(unprotected);
  EXPECT_EQ(unprotected.error().text, std::string(kProtectedInstallationRequiredPrefix) +
                                          "Per-user, portable, network and development locations cannot launch "
                                          "this action.");

  // The link stands in for the folder and the file behind it is correctly signed. Following the
  // link would succeed, so the refusal must come from noticing a link on the way to the file.
  make_link("C:\\Apps", "C:\\Users\\ada\\PC Morrowby");
  auto linked = verify_companion_file("C:\\Apps\\PC Morrowby.exe", pin());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, kCompanionLinkText);
  // A folder is not a regular file and gets the same text as a link.
  auto folder = verify_companion_file("C:\\Users\\ada\\PC Morrowby", pin());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, kCompanionLinkText);
}

TEST_F(SuiteInstallationTest, VerifiesTheExecutableAndItsUninstaller) {
  const std::string uninstaller = "C:\\Program Files\\Quillet Driver\\uninstall.exe";
  make_file(test::kInstalledExecutable, signed_image(maker()));
  // The executable is already good, so this failure concerns the uninstaller next to it. Both
  // files have to be present and signed.
  auto missing = verify_installation(test::kInstalledExecutable, pin());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, std::string(kProtectedInstallationRequiredPrefix) +
                                      "Cannot lock an installation object: No such file or directory (os error 2).");

  // Signed by the maker without a time stamp, which shows that the uninstaller is held to the same
  // signature rule as the executable.
  make_file(uninstaller, signed_image(maker(), false));
  auto untimestamped = verify_installation(test::kInstalledExecutable, pin());
  ASSERT_FALSE(untimestamped);
  EXPECT_EQ(untimestamped.error().text, trust::kRequirementText);

  make_file(uninstaller, signed_image(maker()));
  {
    // The returned value locks the uninstaller as well, since swapping it after the check would
    // make the check worthless. The lock ends with the block.
    auto exact = verify_installation(test::kInstalledExecutable, pin());
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->path, test::kInstalledExecutable);
    EXPECT_FALSE(can_replace(uninstaller));
  }
  EXPECT_TRUE(can_replace(uninstaller));

  make_file("C:\\Program Files\\Quillet Driver\\Quillet Driver-1.2.exe", signed_image(maker()));
  // Folder, signature and uninstaller are all good here. The file name alone is refused, so a
  // renamed copy cannot be registered.
  auto renamed = verify_installation("C:\\Program Files\\Quillet Driver\\Quillet Driver-1.2.exe", pin());
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text, "Installer registration is restricted to the Quillet Driver executable.");
}

TEST_F(SuiteInstallationTest, CompanionStatusNamesWhatWasFound) {
  const std::string machine = "HKEY_LOCAL_MACHINE\\" + std::string(kSiblingSubkey);
  bool running = false;
  const std::vector<std::string> no_arguments;
  // The callback captures `running` by reference, so changing the variable between calls changes
  // what the next status query sees.
  CompanionStatusServices services{[&](CompanionApp, bool) -> Result<bool> { return running; }, pin(), no_arguments};
  // Name and protocol version are checked on each query, because they must be filled in whatever
  // the outcome is.
  const auto status_of = [&] {
    const model::CompanionStatus status = companion_status(CompanionApp::Sibling, services);
    EXPECT_EQ(status.name, "PC Morrowby");
    EXPECT_EQ(status.protocol_version, 1u);
    return std::pair(status.status, status.message);
  };
  EXPECT_EQ(status_of(), std::pair(std::string("not-installed"), std::string(kCompanionNotInstalledText)));

  // Nothing is registered at this point, so a running instance alone is enough for `available`,
  // without a look at the registry.
  running = true;
  EXPECT_EQ(status_of(), std::pair(std::string("available"), std::string(kCompanionRunningText)));
  running = false;

  auto expand = registration(std::string(kSiblingPath));
  expand[""].kind = "ExpandString";
  set_registry({{machine, expand}});
  // An unreadable registration counts as `unavailable`, not as `not-installed`: something is
  // there, but nothing can be said about it.
  EXPECT_EQ(status_of(), std::pair(std::string("unavailable"),
                                   std::string("Cannot read companion registration (Windows error 1630).")));

  set_registry({{machine, registration(std::string(kSiblingPath))}});
  make_file(kSiblingPath, signed_image(stranger()));
  // The registration is good now and the file exists, but another publisher signed it, which gets
  // a status of its own along with the verifier's text.
  EXPECT_EQ(status_of(), std::pair(std::string("untrusted"),
                                   std::string("The companion requires a valid, timestamped Velmora publisher "
                                               "signature (Windows result 0x00000000).")));
  make_file(kSiblingPath, signed_image(maker()));
  EXPECT_EQ(status_of(), std::pair(std::string("available"), std::string(kCompanionVerifiedText)));
  // A status query must not keep the file locked once it has answered, or the sibling could not be
  // updated.
  EXPECT_TRUE(can_replace(kSiblingPath));
}

TEST_F(SuiteInstallationTest, SystemChangesNeedARegisteredSiblingToBeTrusted) {
  RegisteredSibling sibling(pin());
  {
    // No sibling is registered, so there is nothing to verify and the lease is granted. The block
    // gives it back before the next request, which would otherwise meet a lease still held.
    auto lease = acquire_operation_lease(true, sibling);
    EXPECT_TRUE(lease) << lease.error().text;
  }
  const std::string per_user = "C:\\Users\\ada\\PC Morrowby\\PC Morrowby.exe";
  make_file(per_user, signed_image(maker()));
  // The per-user copy has a good signature but lies outside a protected location. Being registered
  // is what makes it count, and the lease is refused with the reason wrapped in a second prefix.
  set_registry({{"HKEY_CURRENT_USER\\" + std::string(kSiblingSubkey), registration(per_user)}});
  auto refused = acquire_operation_lease(true, sibling);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, std::string(kSiblingUnverifiedPrefix) +
                                      std::string(kProtectedInstallationRequiredPrefix) +
                                      "Per-user, portable, network and development locations cannot launch this "
                                      "action.");
}

TEST(CompanionEntryRoute, OnlyTheSoleSiblingSwitchMarksAStartBySibling) {
  // The switch counts when it is the only argument. A further argument cancels it, and
  // `--from-harnel-v1`, which this product passes to the sibling it starts, is not taken for the
  // sibling's own.
  const std::vector<std::string> sole{"--from-pc-morrowby-v1"};
  const std::vector<std::string> accompanied{"--from-pc-morrowby-v1", "--minimized"};
  const std::vector<std::string> own{"--from-harnel-v1"};
  EXPECT_EQ(launched_by_companion(CompanionApp::Sibling, "website", "m", sole).entry_route, "drivers");
  EXPECT_EQ(launched_by_companion(CompanionApp::Sibling, "website", "m", accompanied).entry_route, std::nullopt);
  EXPECT_EQ(launched_by_companion(CompanionApp::Sibling, "website", "m", own).entry_route, std::nullopt);
}

// A sibling that is never registered, so the lease needs nothing of it.
class UnregisteredSibling final : public SiblingInstallation {
 public:
  // Returns a success that holds nothing, which means no sibling; a failure would mean that the
  // question could not be answered.
  Result<std::optional<std::filesystem::path>> registered_sibling() override {
    return std::optional<std::filesystem::path>();
  }
  // With no sibling registered there is nothing to ask this for. If the lease did ask, the failure
  // would surface as a refusal instead of passing unnoticed.
  Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path&) override {
    return fail("not registered");
  }
  Result<std::unique_ptr<ImageReader>> open_executable(const std::filesystem::path&) override {
    return fail("not registered");
  }
};

TEST_F(SuiteInstallationTest, ProbeProvesOnlyCertainAbsence) {
  UnregisteredSibling sibling;
  const std::filesystem::path data = folder_.path() / "protected";
  // Makes a folder for a different operation, so the store exists and is not empty. The absence
  // proved below is that of one operation, not of the whole store.
  std::filesystem::create_directories(data / "5f0c3a52-8d6e-4b1a-9c7d-2e4f6a8b0c1d");
  const ProtectedDataFolder folder = [&]() -> Result<std::filesystem::path> { return data; };
  const std::string absent = "0b7e2c4a-1d3f-4e5a-8b6c-7d9e0f1a2b3c";

  EXPECT_TRUE(probe_protected_operation(absent, sibling, folder));
  // The first four are the absent identity in other spellings: upper case, braces, no hyphens and
  // a URN prefix. None has a folder, yet the answer is false, since a spelling outside the plain
  // form proves nothing. The last one has a folder.
  for (const std::string id : {"0B7E2C4A-1D3F-4E5A-8B6C-7D9E0F1A2B3C", "{0b7e2c4a-1d3f-4e5a-8b6c-7d9e0f1a2b3c}",
                               "0b7e2c4a1d3f4e5a8b6c7d9e0f1a2b3c", "urn:uuid:0b7e2c4a-1d3f-4e5a-8b6c-7d9e0f1a2b3c",
                               "5f0c3a52-8d6e-4b1a-9c7d-2e4f6a8b0c1d"}) {
    EXPECT_FALSE(probe_protected_operation(id, sibling, folder)) << id;
  }
  // If the folder cannot be located, nothing can be said about its contents, so the answer is
  // false and not a claim of absence.
  const ProtectedDataFolder unresolved = []() -> Result<std::filesystem::path> { return fail("no folder"); };
  EXPECT_FALSE(probe_protected_operation(absent, sibling, unresolved));

  // Another holder of the lease makes every answer cautious.
  std::promise<void> acquired;
  std::promise<void> released;
  // The thread keeps the lease until `released` is set, and `acquired` tells the test when to go
  // on. It is declared after both promises, so it is joined before they are destroyed.
  std::jthread holder([&] {
    UnregisteredSibling own;
    auto lease = acquire_operation_lease(true, own);
    acquired.set_value();
    released.get_future().wait();
  });
  acquired.get_future().wait();
  // Identity and folder are those that gave true at the start, so the held lease is the one
  // difference.
  EXPECT_FALSE(probe_protected_operation(absent, sibling, folder));
  // Has to happen before the test ends, because the thread joins on destruction and would
  // otherwise wait without end.
  released.set_value();
}

// Signed by the maker and placed in the sibling's own folder, but a different program. It shows
// that a valid signature does not make a process the sibling.
constexpr std::string_view kSiblingHelper = "C:\\Program Files\\PC Morrowby\\helper.exe";
// Has the right file name in a folder of its own but no signature, which makes it the decoy behind
// windows that carry the sibling's title.
constexpr std::string_view kUnsignedSibling = "C:\\Program Files\\PC Morrowby Beta\\PC Morrowby.exe";
// Tells the instance program which file to report to. A file at that path shows that the code
// under test launched something.
constexpr std::string_view kLaunchProbeVariable = "QUILLET_COMPANION_PROBE";
// Sets how the process's token appears: unset for an ordinary user, `1` for elevated, and two
// words for a token that cannot be read or opened.
constexpr std::string_view kTokenVariable = "QUILLET_ELEVATED_TOKEN";

// A top-level window of a process of its own that runs `image`.
struct CompanionWindowCase {
  std::string title;
  std::string_view image;
  bool owned = false;
  bool minimized = false;
  // The process has ended by the time the window is looked at.
  bool ended = false;
};

// The sibling installed, registered and verified as the maker ships it, on a desktop whose windows
// each case lays out; the sibling's image runs the instance program.
class CompanionLaunchTest : public SuiteInstallationTest {
 public:
  // The variable is set before any launch, because a started instance takes its environment from
  // this process.
  CompanionLaunchTest() {
    install_sibling();
    probe_ = folder_.path() / "instance.txt";
    ::setenv(std::string(kLaunchProbeVariable).c_str(), probe_.c_str(), 1);
  }
  // Environment variables belong to the whole test process, so they are removed here to keep a
  // token setting from reaching the next test.
  ~CompanionLaunchTest() override {
    end_idle_processes();
    ::unsetenv(std::string(kLaunchProbeVariable).c_str());
    ::unsetenv(std::string(kTokenVariable).c_str());
  }

  // Also called before each case of a table, to undo a registration or image that the previous
  // case has spoiled. The signed image is kept in a static so that signing is done once.
  void install_sibling() {
    static const std::string maker_image = signed_image(maker());
    make_file(kSiblingPath, maker_image);
    make_file(kSiblingHelper, maker_image);
    make_file(kUnsignedSibling, test::make_test_pe("suite"));
    set_registry({{sibling_key(), registration(std::string(kSiblingPath))}});
  }

  static std::string sibling_key() { return "HKEY_LOCAL_MACHINE\\" + std::string(kSiblingSubkey); }

  // Lays out the desktop with these windows, handles counted from 1, each over a fresh process.
  void show_windows(const std::vector<CompanionWindowCase>& windows, bool foreground_locked = false) {
    // Children of the previous layout are ended first, as the desktop written below no longer
    // knows them.
    end_idle_processes();
    platform::DesktopSession desktop;
    // The sibling's file is a test image, so the desktop maps its path to a real program. Without
    // this entry, a launch fails as an image that cannot run.
    desktop.programs[std::string(kSiblingPath)] = QUILLET_COMPANION_INSTANCE_PROGRAM;
    desktop.foreground_locked = foreground_locked;
    // Must come before the loop. The calls there add processes and windows to the stored desktop,
    // and writing this blank one afterwards would erase them.
    ASSERT_TRUE(root_.write_desktop(desktop));
    for (const CompanionWindowCase& shown : windows) {
      const pid_t process = spawn_idle_process();
      ASSERT_TRUE(platform::record_image_process(root_, process, shown.image));
      // Ended after it was recorded and before its window is added, so the window names a process
      // that is no longer there.
      if (shown.ended) end_process(process);
      add_window(shown.title, process, shown.owned, shown.minimized);
    }
  }

  // Reads the stored desktop, appends one window and writes it back, so the processes recorded
  // earlier are kept. Handles follow the order of adding: the first window is 1, the second 2, and
  // zero is left to mean none.
  void add_window(const std::string& title, std::int64_t process, bool owned = false, bool minimized = false) {
    auto desktop = root_.read_desktop();
    ASSERT_TRUE(desktop);
    const std::uint64_t handle = desktop->windows.size() + 1;
    desktop->windows.push_back({.handle = handle,
                                .title = title,
                                .process_id = process,
                                .owner = owned ? 99u : 0u,
                                .minimized = minimized,
                                .visible = !minimized});
    ASSERT_TRUE(root_.write_desktop(*desktop));
  }

  platform::DesktopSession desktop() const {
    auto read = root_.read_desktop();
    // Throws because a fatal test assertion can be used only in a function that returns nothing,
    // and this one returns the desktop.
    if (!read) throw std::runtime_error(read.error().text);
    return *read;
  }

  // The links the shell opened, one each.
  std::vector<std::string> shell_open_log() const {
    std::vector<std::string> logged;
    std::ifstream log(root_.file(platform::kShellOpenLogFile));
    for (std::string line; std::getline(log, line);) logged.push_back(line);
    return logged;
  }

  // The processes the stand-in started for the sibling's image, apart from the test's own.
  std::vector<std::int64_t> launched_processes() const {
    std::vector<std::int64_t> launched;
    for (const platform::ImageProcess& each : desktop().processes) {
      // The processes behind the windows stay in `idle_` for the whole layout, so whatever else is
      // on record was started by the launch.
      if (std::ranges::find(idle_, each.process_id) == idle_.end()) launched.push_back(each.process_id);
    }
    return launched;
  }

  // Uses the real window search with the maker's pin in place of a fixed answer, so status and
  // launch see the desktop that the test has laid out.
  static CompanionStatusServices services(const std::vector<std::string>& arguments) {
    return {[](CompanionApp app, bool bring_forward) { return focus_companion_app(app, bring_forward, pin()); }, pin(),
            arguments};
  }

  // Waits, a few milliseconds at a time, for a condition that another process or thread brings about.
  static bool eventually(const std::function<bool()>& condition) {
    // Up to 2,000 tries with 5 ms between them give a limit of at least ten seconds, while a
    // condition that is met early returns at once.
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looks once more after the last pause, in case the change came during it.
    return condition();
  }

  std::filesystem::path probe_;

 private:
  pid_t spawn_idle_process() {
    const std::string program = QUILLET_COMPANION_INSTANCE_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // The empty environment keeps the probe variable from this child, so it cannot write the
    // report file that tests use as a sign of a launch.
    char* envp[] = {nullptr};
    pid_t process = 0;
    // `posix_spawn` returns the error number itself instead of setting `errno`, so anything but
    // zero means there is no process to record.
    if (::posix_spawn(&process, program.c_str(), nullptr, nullptr, argv, envp) != 0) {
      throw std::runtime_error("cannot start the idle process");
    }
    idle_.push_back(process);
    return process;
  }

  // The wait collects the child after the kill. Without it the child would linger as a zombie, and
  // its process number would still look in use.
  static void end_process(pid_t process) {
    ::kill(process, SIGKILL);
    ::waitpid(process, nullptr, 0);
  }

  void end_idle_processes() {
    for (const std::int64_t process : idle_) end_process(static_cast<pid_t>(process));
    idle_.clear();
  }

  std::vector<std::int64_t> idle_;
};

// A window counts when its title matches exactly, it has no owner, its process is alive and that
// process runs the verified sibling image. Each refused row fails one of these or lies past the
// search limit.
TEST_F(CompanionLaunchTest, FindsOnlyAVerifiedRunningInstanceByItsWindow) {
  struct Case {
    std::string name;
    std::vector<CompanionWindowCase> windows;
    // The window brought forward; 0 when no instance is found.
    std::uint64_t instance;
  };
  const std::string title = "PC Morrowby";
  // Sixteen decoys with the right title come first and the real instance is the seventeenth, just
  // beyond the number of windows that are looked at.
  std::vector<CompanionWindowCase> beyond_the_bound(16, {title, kUnsignedSibling});
  beyond_the_bound.push_back({title, kSiblingPath});
  const std::vector<Case> cases{
      {"the verified instance", {{title, kSiblingPath}}, 1},
      {"an owned window", {{title, kSiblingPath, true}}, 0},
      {"other titles",
       {{"PC Morrowby - Settings", kSiblingPath}, {"pc morrowby", kSiblingPath}, {"", kSiblingPath}},
       0},
      {"an unsigned executable", {{title, kUnsignedSibling}}, 0},
      {"another executable of the installation", {{title, kSiblingHelper}}, 0},
      {"an ended process", {{title, kSiblingPath, false, false, true}}, 0},
      {"a minimised instance behind a decoy", {{title, kUnsignedSibling}, {title, kSiblingPath, false, true}}, 2},
      {"an instance beyond the sixteen windows looked at", beyond_the_bound, 0},
  };
  for (const Case& item : cases) {
    show_windows(item.windows);
    // Asked first without bringing forward, which must give the same answer and leave the
    // foreground at 0. The second call then starts from an untouched desktop.
    auto found = focus_companion_app(CompanionApp::Sibling, false, pin());
    ASSERT_TRUE(found) << item.name << ": " << found.error().text;
    EXPECT_EQ(*found, item.instance != 0) << item.name;
    EXPECT_EQ(desktop().foreground, 0u) << item.name << ": looking does not bring forward";

    auto focused = focus_companion_app(CompanionApp::Sibling, true, pin());
    ASSERT_TRUE(focused) << item.name << ": " << focused.error().text;
    EXPECT_EQ(*focused, item.instance != 0) << item.name;
    EXPECT_EQ(desktop().foreground, item.instance) << item.name;
    if (item.instance != 0) {
      // Handles count from 1 and the list from 0. In the decoy row the instance has handle 2 and
      // is found at index 1.
      const platform::DesktopWindow window = desktop().windows[item.instance - 1];
      // The decoy row begins with the instance minimised and hidden, so this shows that bringing
      // it forward also restores it.
      EXPECT_FALSE(window.minimized) << item.name;
      EXPECT_TRUE(window.visible) << item.name;
    }
  }
}

// No row may start a process, including those that succeed: there, `launched` means that the
// running instance came to the front.
TEST_F(CompanionLaunchTest, BringsAnInstanceForwardOrRefusesWithoutStartingAnother) {
  enum class Setup { Installed, Unregistered, UnreadableRegistration, ForeignSignature, NoProgram };
  struct Case {
    std::string name;
    bool running;
    bool foreground_locked;
    std::string token;
    Setup setup;
    // The launch's message, or its failure text.
    std::string answer;
    bool launched;
  };
  const std::string forward(kCompanionBroughtForwardText);
  // The two elevated rows differ only in the running instance. With one the launch succeeds, so
  // looking for an instance comes before the elevation check. An elevation that cannot be read is
  // treated as elevated, while a token that cannot be opened has its own text.
  const std::vector<Case> cases{
      {"a running minimised instance", true, false, "", Setup::Installed, forward, true},
      {"a refused foreground change", true, true, "", Setup::Installed, std::string(kCompanionForegroundRefusedText),
       false},
      {"an elevated process with a running instance", true, false, "1", Setup::Installed, forward, true},
      {"an elevated process", false, false, "1", Setup::Installed, std::string(kLaunchElevatedText), false},
      {"an unreadable elevation", false, false, "unreadable", Setup::Installed, std::string(kLaunchElevatedText),
       false},
      {"an unopenable token", false, false, "unopenable", Setup::Installed, std::string(kLaunchTokenText), false},
      {"no registration", false, false, "", Setup::Unregistered, std::string(kNoSignedCompanionText), false},
      {"an unreadable registration", false, false, "", Setup::UnreadableRegistration,
       "Cannot read companion registration (Windows error 1630).", false},
      {"another publisher's executable", false, false, "", Setup::ForeignSignature,
       "The companion requires a valid, timestamped Velmora publisher signature (Windows result 0x00000000).", false},
      {"an image that cannot run", false, false, "", Setup::NoProgram,
       std::string(kCompanionStartFailedPrefix) +
           "The image is not a program this machine can run (Windows error 193).",
       false},
  };
  const std::vector<std::string> no_arguments;
  for (const Case& item : cases) {
    // Restores the good installation first; the steps after it then spoil the single thing the row
    // names. In the reverse order, the fault would be repaired before the launch.
    install_sibling();
    show_windows(item.running ? std::vector<CompanionWindowCase>{{"PC Morrowby", kSiblingPath, false, true}}
                              : std::vector<CompanionWindowCase>{},
                 item.foreground_locked);
    if (item.token.empty()) {
      ::unsetenv(std::string(kTokenVariable).c_str());
    } else {
      ::setenv(std::string(kTokenVariable).c_str(), item.token.c_str(), 1);
    }
    if (item.setup == Setup::Unregistered) set_registry({});
    if (item.setup == Setup::UnreadableRegistration) {
      auto expand = registration(std::string(kSiblingPath));
      expand[""].kind = "ExpandString";
      set_registry({{sibling_key(), expand}});
    }
    if (item.setup == Setup::ForeignSignature) make_file(kSiblingPath, signed_image(stranger()));
    if (item.setup == Setup::NoProgram) {
      // Starts from the desktop as stored and clears the program map alone, so the image passes
      // verification and fails when it is run.
      platform::DesktopSession without_program = desktop();
      without_program.programs.clear();
      ASSERT_TRUE(root_.write_desktop(without_program));
    }

    auto launched = launch_companion(CompanionApp::Sibling, services(no_arguments));
    if (item.launched) {
      ASSERT_TRUE(launched) << item.name << ": " << launched.error().text;
      EXPECT_EQ(launched->status, "launched") << item.name;
      EXPECT_EQ(launched->message, item.answer) << item.name;
      EXPECT_EQ(desktop().foreground, 1u) << item.name;
    } else {
      // For the refused foreground change this matters most: an instance is running but could not
      // be raised, and the answer is a failure instead of a second instance.
      ASSERT_FALSE(launched) << item.name;
      EXPECT_EQ(launched.error().text, item.answer) << item.name;
    }
    // The list leaves out the fixture's own children, so it must be empty even when a window was
    // shown.
    EXPECT_EQ(launched_processes(), std::vector<std::int64_t>{}) << item.name;
    EXPECT_FALSE(std::filesystem::exists(probe_)) << item.name;
    // Checked on each path, since a lock kept after a refusal would block an update of the
    // sibling.
    EXPECT_TRUE(can_replace(kSiblingPath)) << item.name;
  }
}

TEST_F(CompanionLaunchTest, StartsTheRegisteredInstallationOnceAndHoldsItWhileItRuns) {
  // A window with the sibling's title whose process is not the maker's is passed over.
  show_windows({{"PC Morrowby", kUnsignedSibling}});
  const std::vector<std::string> from_sibling{"--from-pc-morrowby-v1"};
  auto launched = launch_companion(CompanionApp::Sibling, services(from_sibling));
  ASSERT_TRUE(launched) << launched.error().text;
  EXPECT_EQ(launched->status, "launched");
  EXPECT_EQ(launched->message, kCompanionLaunchRequestedText);
  EXPECT_EQ(launched->entry_route, "drivers");

  // Just one process may have been started. It is not among the fixture's idle ones, so this test
  // ends it itself at the close.
  const std::vector<std::int64_t> started = launched_processes();
  ASSERT_EQ(started.size(), 1u);
  const std::filesystem::path system_folder = root_.system_directory();
  std::vector<std::string> received;
  // The instance writes its report in its own time, so the file is read afresh until both lines
  // are there. `received` is cleared on each try, or lines from an earlier read would be counted
  // twice.
  ASSERT_TRUE(eventually([&] {
    received.clear();
    std::ifstream probe(probe_);
    for (std::string line; std::getline(probe, line);) received.push_back(line);
    return received.size() == 2;
  }));
  // The first line is the switch that tells the sibling who started it. It must stand alone, as
  // the entry route is given for a sole switch.
  EXPECT_EQ(received, (std::vector<std::string>{"--from-harnel-v1", system_folder.string()}));
  EXPECT_FALSE(can_replace(kSiblingPath)) << "the launched instance keeps its installation unchanged";

  // Once its window shows, the instance answers for the sibling even without its registration,
  // and a second open brings it forward instead of starting another.
  add_window("PC Morrowby", started[0]);
  set_registry({});
  const std::vector<std::string> no_arguments;
  const model::CompanionStatus status = companion_status(CompanionApp::Sibling, services(no_arguments));
  EXPECT_EQ(std::pair(status.status, status.message),
            std::pair(std::string("available"), std::string(kCompanionRunningText)));
  auto again = launch_companion(CompanionApp::Sibling, services(no_arguments));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->message, kCompanionBroughtForwardText);
  // Handle 2 is the launched instance; 1 would mean that the decoy had been raised.
  EXPECT_EQ(desktop().foreground, 2u);
  EXPECT_EQ(launched_processes(), started);

  ::kill(static_cast<pid_t>(started[0]), SIGTERM);
  // The lock is given up some time after the process ends, not at the moment of the signal, so the
  // test waits for it.
  EXPECT_TRUE(eventually([&] { return can_replace(kSiblingPath); })) << "released when the instance ends";
}

TEST_F(CompanionLaunchTest, OpensOnlyTheMakersPagesThroughTheShell) {
  struct Case {
    std::string link;
    std::uint32_t shell_answer;
    bool opened;
    bool mail_program = true;
  };
  // A link must match the maker's pages in full. The refused ones include the host with a longer
  // ending, the host placed before an `@`, where it is only a user name, a line break inside the
  // path, and the support address with a further recipient appended. Their shell answer is 42, a
  // success, so the link itself is what is refused.
  const std::vector<Case> cases{
      {std::string(kSiblingWebsite), 42, true},
      {"https://www.velmora.com/pc-morrowby/terms", 42, true},
      {std::string(kSupportMailLink), 42, true},
      {std::string(kSupportMailLink), 42, false, false},
      {std::string(kSiblingWebsite), 2, false},
      {"http://www.velmora.com/pc-morrowby/", 42, false},
      {"https://www.velmora.com.example/pc-morrowby/", 42, false},
      {"https://www.velmora.com@example.net/", 42, false},
      {"https://www.velmora.com/pc morrowby/", 42, false},
      {"https://www.velmora.com/\n/calc.exe", 42, false},
      {"file:///C:/Windows/System32/calc.exe", 42, false},
      {"C:\\Windows\\System32\\calc.exe", 42, false},
      {"mailto:someone@example.net", 42, false},
      {std::string(kSupportMailLink) + "&cc=someone@example.net", 42, false},
  };
  // Collects the opened links over all rows. The log is not cleared between them, so a refused
  // link that reached the shell would show up as an extra line.
  std::vector<std::string> expected_log;
  for (const Case& item : cases) {
    platform::DesktopSession shell;
    shell.shell_open_result = item.shell_answer;
    // With no mail program the same mail link fails although the shell answer is 42, so that
    // answer is not enough for a mail link.
    shell.mail_program = item.mail_program;
    ASSERT_TRUE(root_.write_desktop(shell));
    auto opened = open_official_website(item.link);
    EXPECT_EQ(opened.has_value(), item.opened) << item.link;
    // Every refusal gives the same text, whether the link was rejected or the shell failed.
    if (!opened) {
      EXPECT_EQ(opened.error().text, kWebsiteFailedText) << item.link;
    } else {
      expected_log.push_back(item.link);
    }
  }
  EXPECT_EQ(shell_open_log(), expected_log);
}

// A browser takes the token of the process that opens the link: an elevated process, or one that
// cannot tell, has the user's desktop shell open it, and opens nothing when there is none.
TEST_F(CompanionLaunchTest, OpensTheMakersPagesAsTheUserEvenFromAnElevatedProcess) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    bool desktop_shell;
    bool opened;
  };
  // An ordinary process opens the link itself and needs no desktop shell. The other rows go
  // through that shell, and a token that cannot be read or opened is handled as if it were
  // elevated.
  const std::vector<Case> cases{
      {"a user's process", std::nullopt, false, true},
      {"an elevated process", "1", true, true},
      {"an elevated process without a desktop shell", "1", false, false},
      {"a token whose elevation cannot be read", "unreadable", true, true},
      {"a token that cannot be opened, without a desktop shell", "unopenable", false, false},
  };
  std::vector<std::string> expected_log;
  for (const Case& item : cases) {
    // Cleared as well as set, since the value from the row before would still be in force.
    if (item.token) {
      ::setenv(std::string(kTokenVariable).c_str(), item.token->c_str(), 1);
    } else {
      ::unsetenv(std::string(kTokenVariable).c_str());
    }
    platform::DesktopSession shell;
    shell.desktop_shell = item.desktop_shell;
    ASSERT_TRUE(root_.write_desktop(shell));
    auto opened = open_official_website(kSiblingWebsite);
    EXPECT_EQ(opened.has_value(), item.opened) << item.name;
    if (!opened) {
      EXPECT_EQ(opened.error().text, kWebsiteFailedText) << item.name;
    }
    if (item.opened) expected_log.emplace_back(kSiblingWebsite);
  }
  // The shell itself would open the link with the elevated token, which the log marks.
  ::setenv(std::string(kTokenVariable).c_str(), "1", 1);
  // Calls the shell directly, past the check for elevation, as a control. Answers above 32 mean
  // success by the shell's convention.
  EXPECT_GT(platform::shell_open(kSiblingWebsite), 32u);
  expected_log.push_back(std::string(platform::kElevatedShellOpenMark) + std::string(kSiblingWebsite));
  // The entries from the rows carry no mark and the control entry does, which shows that none of
  // the rows opened the link with the elevated token.
  EXPECT_EQ(shell_open_log(), expected_log);
}

}  // namespace
}  // namespace quillet::broker
