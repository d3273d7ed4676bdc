#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::context {

// The application's fixed configuration: compiled in, read by everyone, changed by no one.

struct Rgba {
  std::uint8_t red, green, blue, alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowSize {
  int width, height;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowConfig {
  std::string_view label;
  bool create;  // false: the desktop start-up creates it itself, with the saved placement
  std::string_view url;
  std::string_view title;
  WindowSize size;
  WindowSize min_size;
  std::optional<WindowSize> max_size;
  bool center;
  bool decorations;       // false: the front-end draws the title bar
  Rgba background_color;  // painted before the page has rendered
  bool visible, focus, focusable;
  bool resizable, maximizable, minimizable, closable;
  bool shadow, drag_drop_enabled;
  bool fullscreen, maximized, transparent;
  bool always_on_top, always_on_bottom, skip_taskbar, content_protected, visible_on_all_workspaces;
  bool zoom_hotkeys_enabled;
  // The page's origin is the custom protocol's plain-http form while this is false.
  bool use_https_scheme;
  bool javascript_disabled;
};

struct CspDirective {
  std::string_view name;
  std::string_view sources;
};

// The release key and endpoints are given to a release build by its build settings; a build
// without them has no application updater and asks no update server.
struct UpdaterConfig {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;  // minisign public key file, base64
  std::string_view install_mode;
  std::array<std::string_view, 1> installer_args;

  constexpr bool configured() const { return !endpoints.empty() || !pubkey.empty(); }
};

struct PackageConfig {
  std::string_view name;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Configuration {
  std::string_view product_name;
  std::string_view version;
  // Names the per-user application-data folder and the running instance a second start finds.
  std::string_view identifier;
  std::span<const WindowConfig> windows;
  std::span<const CspDirective> csp;
  std::span<const CspDirective> dev_csp;
  std::span<const std::string_view> capabilities;
  std::string_view dev_url;
  std::string_view frontend_dist;
  UpdaterConfig updater;
  PackageConfig package;
};

const Configuration& configuration();

// The page origin that the permission check admits: the custom protocol's plain-http form.
inline constexpr std::string_view kAppOrigin = "http://quillet.localhost";

// "name sources; name sources; ...", with extra sources appended to one directive.
std::string format_policy(std::span<const CspDirective> directives, std::string_view extended_directive = {},
                          std::span<const std::string_view> extra_sources = {});

}  // namespace quillet::context
