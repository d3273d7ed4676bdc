/*
 * Exercises the path, ACL and folder checks that decide whether an installed executable may be
 * launched, and pins the refusal text of every rejected input. The first tests pass strings and
 * hand-built security bytes straight to the checking functions. The later ones run on the
 * InstallationMachine fixture, whose constructor builds a machine root on disk and names it in an
 * environment variable; a test changes files, links or access rules there and then calls the
 * check. A successful check returns a value that keeps the checked objects locked while it lives,
 * so the scope of such a variable is part of what is tested.
 */
#include "broker/install_location.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installation_fixture.h"

namespace quillet::broker {
namespace {

using platform::AccessRule;
using platform::kAccessAllowedAce;
using platform::kAccessDeniedAce;

// Refusal texts are compared whole, so a changed word in the checker's message fails these tests.
// Rows that expect the same refusal share one of these constants.
constexpr std::string_view kAliasesText =
    "Installation paths cannot contain aliases, traversal or alternate data streams.";
constexpr std::string_view kLinksText =
    "Installation objects cannot be links, reparse points or unexpected file types.";
constexpr std::string_view kPerUserText =
    "Per-user, portable, network and development locations cannot launch this action.";
// This one text stands both for a right to change the object itself and for a right to delete a
// folder's children, so a failing row has to be traced through its mask to see which was meant.
constexpr std::string_view kUnprivilegedText =
    "An unprivileged principal can modify the installation object or replace one of its protected children.";
constexpr std::string_view kOwnerText =
    "The installation object is not owned by SYSTEM, Administrators or TrustedInstaller.";
constexpr std::string_view kMalformedRuleText =
    "The installation ACL contains an unsupported or malformed access rule.";
constexpr std::string_view kRightsText = "An access rule contains unsupported file permissions.";

TEST(CanonicalLocalPath, NormalisesOrRefusesEachForm) {
  struct Case {
    std::string text;
    // Empty when the path must be refused; the error text is compared only in that case.
    std::optional<std::string> canonical;
    std::string error;
  };
  // The drive root keeps its final backslash, while the same ending after a folder is refused. The
  // row with a NUL gives its length, 10, explicitly: built from the bare literal, the string would
  // end at the NUL and become the harmless C:\a.
  const std::vector<Case> cases{
      {"C:\\Program Files\\App\\app.exe", "C:\\Program Files\\App\\app.exe", ""},
      {"\\\\?\\C:\\Program Files\\app.exe", "C:\\Program Files\\app.exe", ""},
      {"c:/Program Files/app.exe", "c:\\Program Files\\app.exe", ""},
      {"C:\\", "C:\\", ""},
      {"C:", std::nullopt, "Only canonical local drive paths are accepted."},
      {"C:app.exe", std::nullopt, "Only canonical local drive paths are accepted."},
      {"app\\app.exe", std::nullopt, "Only canonical local drive paths are accepted."},
      {"\\\\server\\share\\app.exe", std::nullopt, "Only canonical local drive paths are accepted."},
      {"\\\\?\\UNC\\server\\share\\app.exe", std::nullopt, "Only canonical local drive paths are accepted."},
      {std::string("C:\\a\0b.exe", 10), std::nullopt, "Only canonical local drive paths are accepted."},
      {"C:\\Program Files\\\\app.exe", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\App.\\app.exe", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\App \\app.exe", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\..\\app.exe", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\.\\app.exe", std::nullopt, std::string(kAliasesText)},
      {"C:\\Program Files\\app.exe:stream", std::nullopt, std::string(kAliasesText)},
  };
  for (const Case& item : cases) {
    auto canonical = check_canonical_local_path(item.text);
    if (item.canonical) {
      // An ASSERT leaves the whole test, so the dereference below is reached only with a value.
      // The streamed error text is evaluated only when the assertion fails, which is why reading
      // error() here is allowed.
      ASSERT_TRUE(canonical) << item.text << ": " << canonical.error().text;
      EXPECT_EQ(*canonical, *item.canonical);
    } else {
      ASSERT_FALSE(canonical) << item.text;
      EXPECT_EQ(canonical.error().text, item.error) << item.text;
    }
  }
}

// A plain prefix comparison would pass several refused rows: C:\Program Files Extra\a.exe shares
// all 16 characters of the folder. The next character must be a separator and something must
// follow it, so the folder itself, with or without a final backslash, is not inside. Letter case
// is ignored.
TEST(CanonicalLocalPath, StrictlyInsideNeedsASeparatorAfterTheFolder) {
  struct Case {
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases{
      {"C:\\Program Files\\a.exe", true},
      {"c:\\PROGRAM FILES\\a.exe", true},
      {"C:\\Program Files", false},
      {"C:\\Program Files\\", false},
      {"C:\\Program Files Extra\\a.exe", false},
      {"C:\\Program Files (x86)\\a.exe", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(is_strictly_inside(item.path, "C:\\Program Files"), item.inside) << item.path;
  }
}

// An owner and DACL laid out as Windows gives them.
std::vector<std::uint8_t> sid_of(std::string_view text) { return platform::sid_bytes(text).value(); }

// One access rule, with its fields in the order in which dacl_of writes them. In the rows below
// type 0 allows, 1 denies and 9 is a callback entry.
struct AceSpec {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::vector<std::uint8_t> sid{};
};

// Builds the self-relative bytes of an ACL: an 8-byte header with revision, size and entry count,
// then the entries back to back. Multi-byte numbers are stored low byte first. The count is
// written to a single byte, so a list must stay below 256 entries.
std::vector<std::uint8_t> dacl_of(const std::vector<AceSpec>& aces) {
  std::vector<std::uint8_t> acl{2, 0, 0, 0, static_cast<std::uint8_t>(aces.size()), 0, 0, 0};
  for (const AceSpec& ace : aces) {
    // The 8 bytes before the SID are type, flags, a two-byte size and a four-byte mask. The SYSTEM
    // SID takes 12 bytes, so its entry is 20 bytes long and a list holding just that entry is 28.
    const std::size_t size = 8 + ace.sid.size();
    acl.push_back(ace.type);
    acl.push_back(ace.flags);
    acl.push_back(static_cast<std::uint8_t>(size));
    acl.push_back(static_cast<std::uint8_t>(size >> 8));
    // Writes the mask from its lowest byte up: 0x001F01FF becomes FF 01 1F 00.
    for (int shift = 0; shift < 32; shift += 8) acl.push_back(static_cast<std::uint8_t>(ace.mask >> shift));
    acl.insert(acl.end(), ace.sid.begin(), ace.sid.end());
  }
  // The total is known only after the last entry, so the two size bytes, left at zero in the
  // header, are filled in here. The 28-byte list gets 1C 00.
  acl[2] = static_cast<std::uint8_t>(acl.size());
  acl[3] = static_cast<std::uint8_t>(acl.size() >> 8);
  return acl;
}

// The owner and the list are judged together, so a row that tests one of them gives an acceptable
// other: a bad owner comes with an empty list, a bad rule with a privileged owner.
TEST(InstallationAcl, DecidesOwnersAndRules) {
  const auto users = sid_of(platform::kUsersSid);
  const auto system = sid_of(platform::kLocalSystemSid);
  const auto admins = sid_of(platform::kAdministratorsSid);
  const auto installer = sid_of(platform::kTrustedInstallerSid);
  const auto creator = sid_of(platform::kCreatorOwnerSid);
  // A look-alike of Administrators under another authority.
  std::vector<std::uint8_t> world_admins = admins;
  // Byte 7 is the last of the six authority bytes in a SID. Changing it from 5 to 1 turns
  // S-1-5-32-544 into S-1-1-32-544, which a comparison of the sub-authorities alone would still
  // take for Administrators.
  world_admins[7] = 1;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> owner;
    std::vector<std::uint8_t> dacl;
    // Strict checking also refuses the right to add folders, mask 0x4, which the lenient form lets
    // pass. The right to delete children, 0x40, is refused even leniently, because it allows a
    // protected child to be replaced.
    bool strict;
    std::string error;
  };
  // An empty list passes since it grants nobody anything. Flags 0x0B are 1, 2 and 8: inherited by
  // files and folders, and inherit-only, so the creator-owner rule has no effect on the object
  // itself. The callback and high-flag rows name SYSTEM with mask 0, which leaves the type or the
  // flag as the sole cause of refusal. The maximum-allowed row is a deny rule, showing that
  // unsupported mask bits are refused there too.
  const std::vector<Case> cases{
      {"empty DACL", system, dacl_of({}), true, ""},
      {"full control for the privileged", installer,
       dacl_of({{0, 3, 0x001F01FF, system}, {0, 3, 0x10000000, admins}, {0, 0, 0x001F01FF, installer}}), true, ""},
      {"generic write for users", admins, dacl_of({{0, 0, 0x40000000, users}}), true, std::string(kUnprivilegedText)},
      {"full control for users", admins, dacl_of({{0, 0, 0x001F01FF, users}}), false, std::string(kUnprivilegedText)},
      {"look-alike of Administrators", admins, dacl_of({{0, 0, 0x001F01FF, world_admins}}), true,
       std::string(kUnprivilegedText)},
      {"deny for users", admins, dacl_of({{1, 0, 0x001F01FF, users}}), true, ""},
      {"inherit-only creator owner", admins, dacl_of({{0, 0x0B, 0x10000000, creator}}), true, ""},
      {"read and execute for users", admins, dacl_of({{0, 3, 0x001200A9, users}}), true, ""},
      {"users may add folders, leniently", system, dacl_of({{0, 0, 0x4, users}}), false, ""},
      {"users may add folders, strictly", system, dacl_of({{0, 0, 0x4, users}}), true, std::string(kUnprivilegedText)},
      {"users may delete children, leniently", system, dacl_of({{0, 0, 0x40, users}}), false,
       std::string(kUnprivilegedText)},
      {"owned by a user", sid_of(test::kUserAccountSid), dacl_of({}), true, std::string(kOwnerText)},
      {"owner of the wrong length", std::vector<std::uint8_t>(system.begin(), system.end() - 1), dacl_of({}), true,
       "An owner or access rule contains a malformed security identifier."},
      {"callback entry", admins, dacl_of({{9, 0, 0, system}}), true, std::string(kMalformedRuleText)},
      {"flag above 0x1F", admins, dacl_of({{0, 0x40, 0, system}}), true, std::string(kMalformedRuleText)},
      {"system security right", admins, dacl_of({{0, 0, 0x01000000, system}}), true, std::string(kRightsText)},
      {"maximum allowed", admins, dacl_of({{1, 0, 0x02000000, users}}), true, std::string(kRightsText)},
  };
  for (const Case& item : cases) {
    auto checked = check_installation_acl(item.owner, item.dacl, item.strict);
    if (item.error.empty()) {
      EXPECT_TRUE(checked) << item.name << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << item.name;
      EXPECT_EQ(checked.error().text, item.error) << item.name;
    }
  }
}

// Each list starts from what dacl_of builds and is damaged in one place. The owner is SYSTEM and
// the rules grant SYSTEM a single read right, so nothing but the layout can cause the refusal.
TEST(InstallationAcl, RefusesBrokenLayouts) {
  const auto system = sid_of(platform::kLocalSystemSid);
  std::vector<std::uint8_t> bad_revision = dacl_of({});
  bad_revision[0] = 3;
  std::vector<std::uint8_t> truncated = dacl_of({});
  // Byte 4 is the low byte of the entry count. The list now claims one entry although its 8 bytes
  // end with the header.
  truncated[4] = 1;
  std::vector<std::uint8_t> overrun = dacl_of({{0, 0, 0x1, system}});
  // The entry starts at byte 8 and states 20 bytes, so it ends at 28, but only 24 bytes are left.
  // This is reported as a malformed rule, unlike a counted entry with no bytes at all.
  overrun.resize(overrun.size() - 4);
  std::vector<std::uint8_t> odd_size = dacl_of({{0, 0, 0x1, system}});
  // Byte 10 is the low size byte of the first entry, two bytes after the header. Its 20 becomes
  // 18, which breaks the rule that entry sizes are multiples of four.
  odd_size[10] = 18;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> dacl;
    std::string error;
  };
  const std::vector<Case> cases{
      {"short header", {2, 0, 8, 0}, "The installation object has an unsupported or missing discretionary ACL."},
      {"revision 3", bad_revision, "The installation object has an unsupported or missing discretionary ACL."},
      {"entry missing", truncated, "The installation ACL is truncated."},
      {"entry past the end", overrun, std::string(kMalformedRuleText)},
      {"size not a multiple of four", odd_size, std::string(kMalformedRuleText)},
  };
  for (const Case& item : cases) {
    auto checked = check_installation_acl(system, item.dacl, true);
    ASSERT_FALSE(checked) << item.name;
    EXPECT_EQ(checked.error().text, item.error) << item.name;
  }
}

TEST(InstallationAcl, MapsGenericRightsToFileRights) {
  EXPECT_EQ(map_file_access_rights(0x10000000), std::uint32_t{0x001F01FF});
  EXPECT_EQ(map_file_access_rights(0x20000000), std::uint32_t{0x001200A0});
  // Ordinary bits given beside a generic one must survive the mapping: generic write gives
  // 0x00120116, and the extra 0x1 makes it 0x00120117.
  EXPECT_EQ(map_file_access_rights(0x40000001), std::uint32_t{0x00120117});
  EXPECT_EQ(map_file_access_rights(0x80000000), std::uint32_t{0x00120089});
  // This bit is neither a generic right nor part of full file control, 0x001F01FF, so the mapping
  // fails instead of dropping it.
  EXPECT_FALSE(map_file_access_rights(0x00200000));
}

using ProtectedInstallationTest = test::InstallationMachine;

// The inner block sets the lifetime of the result: inside it the executable, the DLL and the
// folder cannot be taken, after it they can. The text file stays replaceable throughout, as it is
// not one of the objects held. The returned path has a capital drive letter although the request
// had a small one.
TEST_F(ProtectedInstallationTest, VouchesForAnInstallationAndHoldsItUntilDropped) {
  {
    auto installation = check_protected_installation("c:/Program Files/Quillet Driver/Quillet Driver.exe");
    ASSERT_TRUE(installation) << installation.error().text;
    EXPECT_EQ(installation->path, "C:\\Program Files\\Quillet Driver\\Quillet Driver.exe");
    // can_replace opens the object anew and tries for an exclusive flock without waiting. Such
    // locks belong to the open file, not to the process, so a lock held by the check in this same
    // process is noticed.
    EXPECT_FALSE(can_replace(test::kInstalledExecutable));
    EXPECT_FALSE(can_replace("C:\\Program Files\\Quillet Driver\\core.dll"));
    EXPECT_FALSE(can_replace(test::kInstallationFolder));
    EXPECT_TRUE(can_replace("C:\\Program Files\\Quillet Driver\\readme.txt"));
  }
  EXPECT_TRUE(can_replace(test::kInstalledExecutable));
  EXPECT_TRUE(can_replace(test::kInstallationFolder));
  // Shows that the .exe ending is recognised in capitals as well.
  make_file("C:\\Program Files\\Quillet Driver\\TOOL.EXE");
  EXPECT_TRUE(check_protected_installation("C:\\Program Files\\Quillet Driver\\TOOL.EXE"));
}

// Each row changes one thing on a fresh installation and names the refusal that must follow. The
// changed object is often not the one being checked: a rule on Program Files, on the folder or on
// a neighbouring DLL must stop the launch of an untouched executable.
TEST_F(ProtectedInstallationTest, RefusesWhatAnOrdinaryUserCouldChange) {
  const AccessRule users_write{kAccessAllowedAce, 0, platform::kFileWriteData, std::string(platform::kUsersSid)};
  const AccessRule users_modify{kAccessAllowedAce, 3, platform::kFileModify, std::string(platform::kUsersSid)};
  struct Case {
    std::string name;
    // Runs after the reset and before the check. A row whose fault lies in the path text alone
    // leaves it empty.
    std::function<void(test::InstallationMachine&)> arrange;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases{
      {"installation folder writable by users",
       [&](auto& m) {
         m.set_security(test::kInstallationFolder, platform::kAdministratorsSid, m.admin_rules({users_modify}));
       },
       std::string(test::kInstalledExecutable), std::string(kUnprivilegedText)},
      {"Program Files lets users add folders",
       [&](auto& m) {
         // TrustedInstaller is an accepted owner and Administrators keep full control, so the
         // added right to create folders is what gets refused. Folders above the installation are
         // thus held to the strict reading.
         m.set_security(
             "C:\\Program Files", platform::kTrustedInstallerSid,
             m.admin_rules({{kAccessAllowedAce, 0, platform::kFileAppendData, std::string(platform::kUsersSid)}}));
       },
       std::string(test::kInstalledExecutable), std::string(kUnprivilegedText)},
      {"executable owned by the user",
       [&](auto& m) { m.set_security(test::kInstalledExecutable, test::kUserAccountSid, m.admin_rules()); },
       std::string(test::kInstalledExecutable), std::string(kOwnerText)},
      {"DLL writable by users",
       [&](auto& m) {
         m.set_security("C:\\Program Files\\Quillet Driver\\core.dll", platform::kAdministratorsSid,
                        m.admin_rules({users_write}));
       },
       std::string(test::kInstalledExecutable), std::string(kUnprivilegedText)},
      {"installation folder is a link",
       [](auto& m) {
         // The real file is made first so that the path still leads to an executable through the
         // link. Without it the check could fail because the file is missing, and the row would
         // prove nothing about links.
         m.make_file("C:\\Program Files\\Elsewhere\\Quillet Driver.exe");
         m.make_link(test::kInstallationFolder, "C:\\Program Files\\Elsewhere");
       },
       std::string(test::kInstalledExecutable), std::string(kLinksText)},
      {"Program Files is a link",
       [](auto& m) {
         m.make_file("C:\\Apps\\Quillet Driver\\Quillet Driver.exe");
         // make_link removes the whole Program Files tree before it places the link, so the
         // executable is then reachable only by way of C:\Apps.
         m.make_link("C:\\Program Files", "C:\\Apps");
       },
       std::string(test::kInstalledExecutable), std::string(kLinksText)},
      {"executable is a link",
       [](auto& m) {
         m.make_file("C:\\Program Files\\Other\\real.exe");
         m.make_link(test::kInstalledExecutable, "C:\\Program Files\\Other\\real.exe");
       },
       std::string(test::kInstalledExecutable), std::string(kLinksText)},
      {"DLL is a link, in capitals",
       [](auto& m) { m.make_link("C:\\Program Files\\Quillet Driver\\EXTRA.DLL", "C:\\Windows\\x.dll"); },
       std::string(test::kInstalledExecutable), std::string(kLinksText)},
      {"executable is a folder", [](auto& m) { m.make_folder("C:\\Program Files\\Quillet Driver\\tool.exe"); },
       "C:\\Program Files\\Quillet Driver\\tool.exe", std::string(kLinksText)},
      {"per-user installation", [](auto& m) { m.make_file("C:\\Users\\ada\\AppData\\Local\\Q\\q.exe"); },
       "C:\\Users\\ada\\AppData\\Local\\Q\\q.exe", std::string(kPerUserText)},
      {"32-bit Program Files", [](auto& m) { m.make_file("C:\\Program Files (x86)\\Q\\q.exe"); },
       "C:\\Program Files (x86)\\Q\\q.exe", std::string(kPerUserText)},
      {"folder named like Program Files", [](auto& m) { m.make_file("C:\\Program FilesX\\q.exe"); },
       "C:\\Program FilesX\\q.exe", std::string(kPerUserText)},
      {"not an executable", [](auto& m) { m.make_file("C:\\Program Files\\Quillet Driver\\tool.com"); },
       "C:\\Program Files\\Quillet Driver\\tool.com", "The protected action requires a Windows executable."},
      {"invalid UTF-8", [](auto&) {}, "C:\\Program Files\\\xff.exe", "The installation path is not valid Unicode."},
  };
  for (const Case& item : cases) {
    test::InstallationMachine& machine = *this;
    // Access rules are stored by path, apart from the files, so recreating the files would not
    // clear a rule set by an earlier row. Both the rules and Program Files are therefore put back
    // before each arrangement.
    ASSERT_TRUE(platform::write_object_security_store(platform::default_object_security()));
    reinstall();
    item.arrange(machine);
    auto installation = check_protected_installation(item.path);
    ASSERT_FALSE(installation) << item.name;
    EXPECT_EQ(installation.error().text, item.error) << item.name;
  }
}

// The folder exists and only the file is missing. check_protected_installation gives its texts
// bare in the other tests; the require form puts the prefix before them, here before the host's
// error 2.
TEST_F(ProtectedInstallationTest, NamesTheMissingObjectAndPrefixesTheRequirement) {
  auto missing = require_protected_installation("C:\\Program Files\\Quillet Driver\\gone.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, std::string(kProtectedInstallationRequiredPrefix) +
                                      "Cannot lock an installation object: No such file or directory (os error 2).");
}

TEST_F(ProtectedInstallationTest, OnlyNamesEndingInDllCountAsDlls) {
  // A link that is not a DLL is left alone; neither is a file named only ".dll".
  make_link("C:\\Program Files\\Quillet Driver\\notes.dll.txt", "C:\\Windows\\x");
  make_link("C:\\Program Files\\Quillet Driver\\.dll", "C:\\Windows\\x");
  // The same kind of link under the name EXTRA.DLL is refused in the table above, so acceptance
  // here depends on the two names alone.
  EXPECT_TRUE(check_protected_installation(test::kInstalledExecutable));
}

// Both limits are met exactly and then passed by one. The 255 new DLLs and core.dll make 256,
// which is accepted; last.DLL is the 257th, and its capitals count too.
TEST_F(ProtectedInstallationTest, BoundsTheEntriesAndDllsOfTheFolder) {
  // The executable, one DLL and a text file are there already.
  for (int i = 0; i < 255; ++i) make_file("C:\\Program Files\\Quillet Driver\\m" + std::to_string(i) + ".dll");
  EXPECT_TRUE(check_protected_installation(test::kInstalledExecutable));
  make_file("C:\\Program Files\\Quillet Driver\\last.DLL");
  auto dlls = check_protected_installation(test::kInstalledExecutable);
  ASSERT_FALSE(dlls);
  EXPECT_EQ(dlls.error().text, "The installation directory exceeds its supported DLL limit.");

  std::filesystem::remove(host("C:\\Program Files\\Quillet Driver\\last.DLL"));
  // After the removal 258 entries remain: 256 DLLs, the executable and the text file. Adding 3,838
  // gives 4,096, the largest accepted number; the new names have no .dll ending, so the DLL limit
  // stays out of play.
  for (int i = 0; i < 4'096 - 258; ++i) make_file("C:\\Program Files\\Quillet Driver\\f" + std::to_string(i), "");
  EXPECT_TRUE(check_protected_installation(test::kInstalledExecutable));
  make_file("C:\\Program Files\\Quillet Driver\\one-more", "");
  auto entries = check_protected_installation(test::kInstalledExecutable);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().text, "The installation directory exceeds its supported entry limit.");
}

// The store is written as raw JSON instead of through set_security, so the check must cope with
// text this code did not produce. Masks are decimal there: 2032127 is 0x001F01FF, 1179817 is
// 0x001200A9, and 2 on the installation folder is the right to add files that causes the refusal.
TEST_F(ProtectedInstallationTest, ModelFileWrittenByAnotherToolIsObeyed) {
  // The form the PowerShell shim writes: the installation folder granting Users write access.
  test::write_file(
      root_.file(platform::kObjectSecurityFile),
      R"({"objects": {"C:\\": {"owner": "S-1-5-18", "access": [{"type": 0, "flags": 3, "mask": 2032127, "sid": "S-1-5-18"}]},
                 "c:\\program files": {"owner": "S-1-5-32-544", "access": [{"type": 0, "flags": 3, "mask": 1179817, "sid": "S-1-5-32-545"}]},
                 "C:\\Program Files\\Quillet Driver": {"owner": "S-1-5-32-544", "access": [{"type": 0, "flags": 2, "mask": 2, "sid": "S-1-5-32-545"}]}}})");
  auto installation = check_protected_installation(test::kInstalledExecutable);
  ASSERT_FALSE(installation);
  EXPECT_EQ(installation.error().text, kUnprivilegedText);

  // The folder's container-inherit right reaches subfolders but not the files in it.
  test::write_file(root_.file(platform::kObjectSecurityFile),
                   R"({"objects": {"C:\\": {"owner": "S-1-5-18", "access": []},
                 "C:\\Program Files": {"owner": "S-1-5-32-544", "access": [{"type": 0, "flags": 2, "mask": 2, "sid": "S-1-5-32-545"}]}}})");
  make_file("C:\\Program Files\\Quillet Driver\\sub\\x.txt");
  // Neither the product folder nor sub has an entry of its own, so both take the rule from Program
  // Files. The file does not receive it, which means the refusal comes from the boundary folder:
  // the boundary is checked along with the object.
  auto file = check_trusted_boundary("C:\\Program Files\\Quillet Driver\\sub\\x.txt",
                                     "C:\\Program Files\\Quillet Driver\\sub", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text, kUnprivilegedText);
}

TEST_F(ProtectedInstallationTest, MissingOwnerOrAclIsRefused) {
  // No ACL at all is different from an empty one. An empty list grants nothing and is accepted,
  // whereas a missing list must be refused.
  ASSERT_TRUE(platform::set_object_security(test::kInstalledExecutable,
                                            {std::string(platform::kAdministratorsSid), std::nullopt}));
  auto installation = check_protected_installation(test::kInstalledExecutable);
  ASSERT_FALSE(installation);
  EXPECT_EQ(installation.error().text, "The installation object has missing or invalid security metadata.");
  // The access list is present but empty this time, leaving the unreadable owner as the only
  // fault. Windows error 1337 means an invalid SID.
  ASSERT_TRUE(platform::set_object_security(test::kInstalledExecutable, {"S-1-five", std::vector<AccessRule>{}}));
  auto malformed = check_protected_installation(test::kInstalledExecutable);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text, "Cannot inspect installation security (Windows error 1337).");
}

using TrustedBoundaryTest = test::InstallationMachine;

TEST_F(TrustedBoundaryTest, ChecksObjectsInsideTheirBoundary) {
  const std::string store = "C:\\ProgramData\\Quillet Driver";
  const std::string record = store + "\\records\\job.json";
  make_file(record);
  // ProgramData lets users add files and folders, and the store inherits that.
  auto open = check_trusted_boundary(record, store, false);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text, kUnprivilegedText);

  // Replaces the inherited rules at the store. The Administrators rule carries flags 3, so it is
  // handed down to the records folder and the file, which have no entries of their own.
  set_security(store, platform::kLocalSystemSid, admin_rules());
  auto held = check_trusted_boundary(record, store, false);
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_FALSE(can_replace(record));
  // A folder may be its own boundary, while the first row below refuses the same path when it is
  // given as a file. This call runs while `held` is alive, so one holder must not keep a second
  // check from succeeding.
  EXPECT_TRUE(check_trusted_boundary(store, store, true));

  struct Case {
    std::string object;
    std::string boundary;
    bool folder;
    std::string error;
  };
  const std::vector<Case> cases{
      {store, store, false, "The protected object is outside its trusted boundary."},
      {"C:\\ProgramData\\Other\\x.json", store, false, "The protected object is outside its trusted boundary."},
      {"C:\\ProgramData\\Quillet Driver Old\\x", store, false, "The protected object is outside its trusted boundary."},
      {"C:\\ProgramData\\\xff", store, false, "Invalid protected path"},
      {record, "C:\\\xff", false, "Invalid protected boundary"},
      {"relative\\x", store, false, "Only canonical local drive paths are accepted."},
  };
  for (const Case& item : cases) {
    auto checked = check_trusted_boundary(item.object, item.boundary, item.folder);
    ASSERT_FALSE(checked) << item.object;
    EXPECT_EQ(checked.error().text, item.error) << item.object;
  }

  std::string deep = store;
  // Adds 63 folders below the store, none of which exist. The expected text is the limit and not a
  // missing object, so the depth has to be judged before the path is found to be absent.
  for (int i = 0; i < 63; ++i) deep += "\\d";
  auto too_deep = check_trusted_boundary(deep + "\\x.json", store, false);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text, "The protected path exceeds its ancestor limit.");
}

}  // namespace
}  // namespace quillet::broker
