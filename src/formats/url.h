#pragma once

// The subset of the WHATWG URL Standard that download routes need: absolute
// URLs without a base, read and written again the way a browser would, so a
// route check can demand that an address is already in its one normal form.
// Only ASCII input is taken (international domain names are refused rather
// than converted), and only the special schemes http, https, ws, wss and ftp
// are split into their parts; other schemes keep everything after the colon as
// an opaque path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::formats {

struct Url {
  // ASCII lower case.
  std::string scheme{};
  std::string username{};
  std::string password{};
  // Lower case for a domain; dotted decimal for an IPv4 address; bracketed for IPv6.
  std::string host{};
  // Nothing when absent or the scheme's default.
  std::optional<std::uint16_t> port{};
  // The path segments of a special URL, each percent-encoded as the standard writes it.
  std::vector<std::string> path{};
  // The whole path of a URL of another scheme.
  std::string opaque_path{};
  std::optional<std::string> query{};
  std::optional<std::string> fragment{};
  bool special = false;
};

Result<Url> parse_absolute_url(std::string_view text);

std::string serialize_url(const Url& url);

// A URL read against a base of a special scheme, as a browser resolves a link:
// an absolute URL stands alone; "//host...", "/path", "?query", "#fragment"
// and a relative path each take the rest from the base.
Result<Url> parse_url_against(std::string_view input, const Url& base);

}  // namespace quillet::formats
