/*
 * Follows the window's permissions from command names to the decision on a single call.
 * own_commands merges the window's commands with those of the sources, permission_manifests
 * derives permissions from them, and main_capability names the ones granted to the main window.
 * resolve_permissions joins the two into an authority, which check_call then asks about a command,
 * a window and an origin.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/configuration.h"

namespace quillet::context {
namespace {

// Commands as registered sources name them, out of order, one twice and one the window's own.
constexpr std::string_view kSourceCommands[] = {"prepare_vendor_download", "execute_vendor_download",
                                                "prepare_vendor_download", "prepare_package_removal"};

// Built once and shared by the tests. The views stay valid because the names they point to are
// constants.
const std::vector<std::string_view>& own() {
  static const std::vector<std::string_view> commands = own_commands(kSourceCommands);
  return commands;
}

// The same command list goes into the manifests and the capability, because each permission the
// capability names must exist in a manifest.
PermissionAuthority resolved_main() {
  Result<PermissionAuthority> authority = resolve_permissions(permission_manifests(own()), main_capability(own()));
  EXPECT_TRUE(authority) << authority.error().text;
  return std::move(*authority);
}

TEST(Permissions, OwnCommandsAreTheWindowsAndTheSourcesOnceEachInKeyOrder) {
  // Order comes first: adjacent_find sees only neighbours, so it finds all repeats only in a
  // sorted list, and binary_search below needs the order too.
  EXPECT_TRUE(std::ranges::is_sorted(own()));
  EXPECT_EQ(std::ranges::adjacent_find(own()), own().end());
  // Four names go in; one is a repeat and one is already the window's own, which leaves two new
  // ones.
  EXPECT_EQ(own().size(), kWindowCommands.size() + 2);
  for (std::string_view command : {"prepare_vendor_download", "execute_vendor_download", "get_status"}) {
    EXPECT_TRUE(std::ranges::binary_search(own(), command)) << command;
  }
  // Without sources the result equals kWindowCommands itself, so that constant has to be kept
  // sorted and free of repeats.
  EXPECT_EQ(own_commands({}), std::vector<std::string_view>(kWindowCommands.begin(), kWindowCommands.end()));
}

TEST(Permissions, EveryOwnCommandHasAnAllowAndADenyPermission) {
  const std::vector<Manifest> manifests = permission_manifests(own());
  // The application's manifest comes first and has an empty name, so its permissions are named
  // without a prefix, unlike "updater:allow-rollback".
  const Manifest& application = manifests.front();
  EXPECT_EQ(application.name, "");
  EXPECT_TRUE(application.default_set.empty());
  ASSERT_EQ(application.permissions.size(), 2 * own().size());
  // Finds a permission by its identifier and returns a copy. The identifier must exist, since the
  // result of the search is dereferenced at once.
  const auto named = [&](std::string_view identifier) {
    return *std::ranges::find(application.permissions, identifier, &Permission::identifier);
  };
  // Identifiers use hyphens where commands use underscores: get_status gives allow-get-status and
  // deny-get-status, while the permission itself lists the command as it is called.
  EXPECT_EQ(named("allow-get-status").allow, std::vector<std::string>{"get_status"});
  EXPECT_EQ(named("deny-get-status").deny, std::vector<std::string>{"get_status"});
  EXPECT_EQ(named("allow-search-hardware-catalog-all").allow, std::vector<std::string>{"search_hardware_catalog_all"});
  EXPECT_EQ(named("allow-get-catalog-status").allow, std::vector<std::string>{"get_catalog_status"});
}

TEST(Permissions, TheMainCapabilityAllowsTheOwnCommandsAndTwelveOfTheFramework) {
  const PermissionAuthority authority = resolved_main();
  std::set<std::string> expected(own().begin(), own().end());
  // Framework commands are keyed by plugin and command, as in "plugin:event|listen". A new grant
  // in the main capability has to be added here and to the count of twelve.
  expected.insert({"plugin:event|listen", "plugin:event|unlisten", "plugin:window|close", "plugin:window|minimize",
                   "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
                   "plugin:window|start_dragging", "plugin:process|restart", "plugin:updater|check",
                   "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"});
  std::set<std::string> allowed;
  for (const auto& [key, grants] : authority.allowed) allowed.insert(key);
  EXPECT_EQ(allowed.size(), own().size() + 12);
  EXPECT_EQ(allowed, expected);
  // The main capability grants and never denies: a command it leaves out is refused for want of a
  // grant.
  EXPECT_TRUE(authority.denied.empty());
}

TEST(Permissions, ChecksCommandWindowAndOrigin) {
  const PermissionAuthority authority = resolved_main();
  struct Case {
    std::string command;
    std::string window;
    std::string origin;
    bool allowed;
  };
  // The refusals each change one thing: a framework command that was not granted, a name in other
  // letter case, another window or a foreign origin.
  const std::vector<Case> cases{
      {"get_status", "main", std::string(kAppOrigin), true},
      {"set_tray_language", "main", std::string(kAppOrigin), true},
      {"plugin:window|start_dragging", "main", std::string(kAppOrigin), true},
      {"plugin:updater|download_and_install", "main", std::string(kAppOrigin), true},
      {"plugin:app|version", "main", std::string(kAppOrigin), false},
      {"plugin:event|emit", "main", std::string(kAppOrigin), false},
      {"plugin:window|set_theme", "main", std::string(kAppOrigin), false},
      {"plugin:process|exit", "main", std::string(kAppOrigin), false},
      {"Get_Status", "main", std::string(kAppOrigin), false},
      {"get_status", "settings", std::string(kAppOrigin), false},
      {"get_status", "main", "https://drivers.example.com", false},
  };
  for (const Case& call : cases) {
    const Result<void> checked = check_call(authority, call.command, call.window, call.origin);
    EXPECT_EQ(checked.has_value(), call.allowed) << call.command << " " << call.window << " " << call.origin;
    if (!checked) {
      // The text is the same whether the command, the window or the origin was at fault, so it
      // does not tell the caller which one failed.
      EXPECT_EQ(checked.error().text, "Command " + call.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, ADenyPermissionOutweighsAnAllow) {
  // Allows and denies get_status at once. The denial wins for that command alone, and get_settings
  // keeps its grant.
  Capability capability{.identifier = "test",
                        .windows = {"main"},
                        .local = true,
                        .permissions = {"allow-get-status", "deny-get-status", "allow-get-settings"}};
  Result<PermissionAuthority> authority = resolve_permissions(permission_manifests(own()), capability);
  ASSERT_TRUE(authority);
  EXPECT_FALSE(check_call(*authority, "get_status", "main", kAppOrigin));
  EXPECT_TRUE(check_call(*authority, "get_settings", "main", kAppOrigin));
}

TEST(Permissions, AnUnknownPermissionFailsTheResolution) {
  // One unknown name fails the whole resolution instead of being skipped, be it an application
  // permission, one of a core plugin or one of another plugin.
  for (const std::string reference : {"allow-get-everything", "core:tray:allow-new", "updater:allow-rollback"}) {
    Capability capability{.identifier = "main", .windows = {"main"}, .local = true, .permissions = {reference}};
    const Result<PermissionAuthority> authority = resolve_permissions(permission_manifests(own()), capability);
    ASSERT_FALSE(authority) << reference;
    EXPECT_EQ(authority.error().text, "The capability main names the unknown permission " + reference + ".");
  }
}

}  // namespace
}  // namespace quillet::context
