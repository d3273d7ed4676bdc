/*
 * Decides which commands the page may call. At start, own_commands merges the command names,
 * permission_manifests gives every command an allow and a deny permission, and main_capability
 * lists the ones the main window receives. resolve_permissions then turns those references into
 * two maps from command key to grants. check_call only reads these maps, so a call is judged
 * without going back to the manifests.
 */
#include "context/permissions.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "context/configuration.h"

namespace quillet::context {
namespace {

// One framework area and its commands, spelled with underscores as the page calls them. With
// default_set_allows_all false the area's default set stays empty, and each permission has to be
// granted by its own name.
struct FrameworkArea {
  std::string_view manifest;
  std::initializer_list<std::string_view> commands;
  bool default_set_allows_all;
};

// The framework commands the desktop shell offers the page. Only some are granted (below); the
// others are listed so that they resolve to refusals, not to unknown names.
const FrameworkArea kFrameworkAreas[] = {
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, false},
    {"core:window",
     {"close", "minimize", "toggle_maximize", "internal_toggle_maximize", "start_dragging", "set_theme"},
     false},
    {"core:app", {"version"}, false},
    {"process", {"restart", "exit"}, false},
    // The application-update card needs every updater command.
    {"updater", {"check", "download", "install", "download_and_install"}, true},
};

// In a manifest with an empty default set this is looked up like any other identifier. manifest_of
// makes only names beginning with "allow-" or "deny-", so such a reference fails as unknown.
constexpr std::string_view kDefaultSetName = "default";
// Must contain kNotAllowedPlaceholder: check_call replaces it without testing that it was found.
constexpr std::string_view kNotAllowedText = "Command <name> not allowed by ACL";
constexpr std::string_view kNotAllowedPlaceholder = "<name>";

// Permissions of the main window beyond the application's own commands: listening for the two
// pushed events, the frameless window's own title bar, the restart after an update, the updater.
constexpr std::string_view kFrameworkGrants[] = {
    "core:event:allow-listen",
    "core:event:allow-unlisten",
    "core:window:allow-close",
    "core:window:allow-minimize",
    "core:window:allow-toggle-maximize",
    "core:window:allow-internal-toggle-maximize",
    "core:window:allow-start-dragging",
    "process:allow-restart",
    "updater:default",
};

// Permission identifiers use hyphens while command keys keep their underscores. The manifests and
// the capability both come through here, so their names agree; the entries of kFrameworkGrants are
// hyphenated by hand and must match.
std::string hyphenated(std::string_view command) {
  std::string name(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

// For "core:window" and "start_dragging" this makes "allow-start-dragging" and
// "deny-start-dragging", both on the key "plugin:window|start_dragging". Creating a permission
// grants nothing; that takes a capability that names it.
Manifest manifest_of(std::string_view name, std::span<const std::string_view> commands) {
  Manifest manifest{.name = std::string(name), .permissions = {}, .default_set = {}};
  for (std::string_view command : commands) {
    const std::string key = command_key(name, command);
    manifest.permissions.push_back({.identifier = "allow-" + hyphenated(command), .allow = {key}, .deny = {}});
    manifest.permissions.push_back({.identifier = "deny-" + hyphenated(command), .allow = {}, .deny = {key}});
  }
  return manifest;
}

// The pointer leads into the vector and holds only while the vector is not changed.
const Manifest* find_manifest(const std::vector<Manifest>& manifests, std::string_view name) {
  const auto found = std::ranges::find(manifests, name, &Manifest::name);
  return found == manifests.end() ? nullptr : &*found;
}

const Permission* find_permission(const Manifest& manifest, std::string_view identifier) {
  const auto found = std::ranges::find(manifest.permissions, identifier, &Permission::identifier);
  return found == manifest.permissions.end() ? nullptr : &*found;
}

// One fitting grant is enough. A local grant also needs the origin to equal kAppOrigin character
// for character, so even a trailing slash fails; a grant that is not local ignores the origin.
bool matches(const std::vector<Grant>& grants, std::string_view window_label, std::string_view origin) {
  return std::ranges::any_of(grants, [&](const Grant& grant) {
    // Window patterns here are plain labels.
    return grant.window_pattern == window_label && (!grant.local || origin == kAppOrigin);
  });
}

}  // namespace

// "core:window" and "close" give "plugin:window|close", while "updater" and "check" give
// "plugin:updater|check". check_call looks commands up by this exact spelling.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest.empty()) return std::string(command);
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return "plugin:" + std::string(manifest) + "|" + std::string(command);
}

// The returned views point at the callers' text, which must outlive them.
std::vector<std::string_view> own_commands(std::span<const std::string_view> source_commands) {
  std::vector<std::string_view> sources(source_commands.begin(), source_commands.end());
  std::ranges::sort(sources);
  // set_union keeps repeats found within one input, so a command answered by two sources would
  // otherwise be listed twice.
  sources.erase(std::ranges::unique(sources).begin(), sources.end());
  std::vector<std::string_view> all;
  all.reserve(kWindowCommands.size() + sources.size());
  // Needs both inputs sorted, which is why kWindowCommands must stay in key order. A name found in
  // both lists comes out once.
  std::ranges::set_union(kWindowCommands, sources, std::back_inserter(all));
  return all;
}

std::vector<Manifest> permission_manifests(std::span<const std::string_view> own) {
  std::vector<Manifest> manifests{manifest_of("", own)};
  for (const FrameworkArea& area : kFrameworkAreas) {
    Manifest manifest = manifest_of(area.manifest, {area.commands.begin(), area.commands.size()});
    if (area.default_set_allows_all) {
      for (std::string_view command : area.commands) manifest.default_set.push_back("allow-" + hyphenated(command));
    }
    manifests.push_back(std::move(manifest));
  }
  return manifests;
}

Capability main_capability(std::span<const std::string_view> own) {
  Capability capability{.identifier = "main", .windows = {"main"}, .local = true, .permissions = {}};
  // A command name must not contain a colon: resolve_permissions would take the text before it for
  // a manifest name and fail.
  for (std::string_view command : own) capability.permissions.push_back("allow-" + hyphenated(command));
  capability.permissions.insert(capability.permissions.end(), std::begin(kFrameworkGrants), std::end(kFrameworkGrants));
  return capability;
}

// Fails on the first reference that names no known manifest or permission, so a misspelt grant
// stops the start instead of silently missing. The manifests are moved in before the lookups,
// because the pointers used below lead into authority.manifests.
Result<PermissionAuthority> resolve_permissions(std::vector<Manifest> manifests, const Capability& capability) {
  PermissionAuthority authority{.manifests = std::move(manifests), .allowed = {}, .denied = {}};
  // Adds one grant per window to each key the permission lists. Naming a permission twice only
  // repeats a grant, which does not change what matches returns.
  auto grant = [&](const Permission& permission) {
    for (const std::string& window : capability.windows) {
      for (const std::string& key : permission.allow) authority.allowed[key].push_back({capability.local, window});
      for (const std::string& key : permission.deny) authority.denied[key].push_back({capability.local, window});
    }
  };

  auto unknown = [&](const std::string& reference) {
    return fail("The capability " + capability.identifier + " names the unknown permission " + reference + ".");
  };

  for (const std::string& reference : capability.permissions) {
    // "<manifest>:<identifier>"; the application's own permissions carry no manifest name.
    const std::string_view whole = reference;
    // Searched from the end because manifest names may hold a colon themselves:
    // "core:window:allow-close" splits into "core:window" and "allow-close".
    const std::size_t separator = whole.rfind(':');
    const bool own = separator == std::string_view::npos;
    const std::string_view manifest_name = own ? std::string_view() : whole.substr(0, separator);
    const std::string_view identifier = own ? whole : whole.substr(separator + 1);
    const Manifest* manifest = find_manifest(authority.manifests, manifest_name);
    if (manifest == nullptr) return unknown(reference);

    std::vector<std::string_view> identifiers{identifier};
    // "updater:default" is replaced here by allow-check, allow-download, allow-install and
    // allow-download-and-install.
    if (identifier == kDefaultSetName && !manifest->default_set.empty()) {
      identifiers.assign(manifest->default_set.begin(), manifest->default_set.end());
    }
    for (std::string_view name : identifiers) {
      const Permission* permission = find_permission(*manifest, name);
      if (permission == nullptr) return unknown(reference);
      grant(*permission);
    }
  }
  return authority;
}

// A matching denial wins over any allowance, and a command without an allowance is refused.
// "plugin:app|version" has a manifest entry but no grant from main_capability, so it is refused
// just as an unknown name is, with "Command plugin:app|version not allowed by ACL".
Result<void> check_call(const PermissionAuthority& authority, std::string_view command, std::string_view window_label,
                        std::string_view origin) {
  const auto denied = authority.denied.find(command);
  // A denial counts only for its own window and origin; elsewhere the allowances alone decide.
  const bool refused = denied != authority.denied.end() && matches(denied->second, window_label, origin);
  const auto allowed = authority.allowed.find(command);
  if (refused || allowed == authority.allowed.end() || !matches(allowed->second, window_label, origin)) {
    std::string text(kNotAllowedText);
    text.replace(text.find(kNotAllowedPlaceholder), kNotAllowedPlaceholder.size(), command);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace quillet::context
