#pragma once

// The main window's page never leaves the embedded front-end: every navigation is checked here.

#include <optional>
#include <string>
#include <string_view>

namespace quillet::desktop {

// The custom scheme the front-end is served under, with its one host.
inline constexpr std::string_view kAppScheme = "quillet";
inline constexpr std::string_view kAppSchemeHost = "localhost";
// The loopback name under which the plain web schemes would serve the same front-end.
inline constexpr std::string_view kAppLoopbackHost = "quillet.localhost";

// A URL as the parser gives it: scheme and host already lower-cased, a scheme's default port
// already dropped.
struct ParsedUrl {
  std::string scheme{};
  std::string user_name{};
  std::optional<std::string> password{};
  std::string host{};
  std::optional<int> port{};
};

// True only for the front-end's own two origins, without user information and without a port.
// Path, query and fragment are not looked at.
bool is_app_origin_url(const ParsedUrl& url);

}  // namespace quillet::desktop
