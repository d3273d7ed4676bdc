/*
 * Holds the application's settings as compile-time constants and writes policy directives out as
 * text. The window, policy and capability tables are gathered by reference into one constant
 * object, which configuration() hands to its callers. format_policy keeps no state and works on
 * whatever directives it is given, so a caller chooses the table and the sources to add.
 */
#include "context/configuration.h"

#include "base/application_version.h"
#include "context/release_settings.h"

namespace quillet::context {
namespace {

// The desktop start-up builds its window from the first entry, so the order matters once there are
// more. The label has to stay equal to the window name in main_capability, because grants are
// matched against labels as plain text. The size here is only the starting one: placement is
// restored before the window is shown.
constexpr WindowConfig kWindows[] = {{
    .label = "main",
    .create = false,
    .url = "index.html",
    .title = "Quillet Driver",
    .size = {1000, 700},
    .min_size = {820, 600},
    .max_size = std::nullopt,
    .center = false,
    .decorations = false,
    .background_color = {21, 23, 24, 255},
    .visible = true,
    .focus = true,
    .focusable = true,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .shadow = true,
    .drag_drop_enabled = true,
    .fullscreen = false,
    .maximized = false,
    .transparent = false,
    .always_on_top = false,
    .always_on_bottom = false,
    .skip_taskbar = false,
    .content_protected = false,
    .visible_on_all_workspaces = false,
    .zoom_hotkeys_enabled = false,
    .use_https_scheme = false,
    .javascript_disabled = false,
}};

// The page reaches the back end only through the framework's two IPC endpoints.
constexpr CspDirective kCsp[] = {
    {"default-src", "'self'"},   {"script-src", "'self'"}, {"style-src", "'self'"},
    {"img-src", "'self' data:"}, {"font-src", "'self'"},   {"connect-src", "ipc: http://ipc.localhost"},
    {"object-src", "'none'"},    {"base-uri", "'none'"},   {"form-action", "'none'"},
    {"frame-src", "'none'"},
};

// Development builds load the page from the front-end's development server, which injects inline code.
constexpr CspDirective kDevCsp[] = {
    {"default-src", "'self'"},
    {"script-src", "'self' 'unsafe-inline'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data:"},
    {"connect-src", "ipc: http://ipc.localhost http://127.0.0.1:1436 ws://127.0.0.1:1436"},
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"form-action", "'none'"},
};

constexpr std::string_view kCapabilities[] = {"main"};

// The spans and views point at constants that last as long as the program, so copies of them never
// dangle. The version has to be three plain numbers such as "1.4.0", or build_context fails and
// the application does not start.
constexpr Configuration kConfiguration{
    .product_name = "Quillet Driver",
    .version = base::kApplicationVersion,
    .identifier = "com.velmora.quillet-driver",
    .windows = kWindows,
    .csp = kCsp,
    .dev_csp = kDevCsp,
    .capabilities = kCapabilities,
    .dev_url = "http://127.0.0.1:1436",
    .frontend_dist = "../dist",
    .updater =
        {
            .endpoints = release::kEndpoints,
            .pubkey = release::kPubkey,
            .install_mode = "basicUi",
            .installer_args = {"/R"},
        },
    .package =
        {
            .name = "Quillet Driver",
            .authors = "Velmora",
            .description = "Driver management for Windows PCs, the driver counterpart of PC Morrowby.",
            .package_name = "harnel",
        },
};

}  // namespace

const Configuration& configuration() { return kConfiguration; }

// Directives keep their table order. With "default-src 'self'" and "script-src 'self'" in the
// table, extending script-src by 'sha256-x' gives "default-src 'self'; script-src 'self'
// 'sha256-x'". If no directive has the extended name, the extra sources are dropped without an
// error.
std::string format_policy(std::span<const CspDirective> directives, std::string_view extended_directive,
                          std::span<const std::string_view> extra_sources) {
  std::string policy;
  for (const CspDirective& directive : directives) {
    // Written before each directive but the first, so the text has no trailing separator.
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    policy += ' ';
    policy += directive.sources;
    if (directive.name != extended_directive) continue;
    for (std::string_view source : extra_sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

}  // namespace quillet::context
