#pragma once

// An answer's head read from fuzzing bytes as the client hands it over: the
// header lines split as the client splits them, and the status line's three
// digits standing in for the status the client library reads itself.

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/network.h"

namespace quillet::fuzz {

inline constexpr std::string_view kStatusPrefix = "HTTP/1.1 ";
inline constexpr std::size_t kStatusDigits = 3;

// The status of an "HTTP/1.1 NNN" line; 0 when it has none.
inline int status_of(std::string_view line) {
  if (!line.starts_with(kStatusPrefix) || line.size() < kStatusPrefix.size() + kStatusDigits) {
    return 0;
  }
  int status = 0;
  for (const char c : line.substr(kStatusPrefix.size(), kStatusDigits)) {
    if (c < '0' || c > '9') {
      return 0;
    }
    status = status * 10 + (c - '0');
  }
  return status;
}

// The head up to the first blank line; `body` is what follows it.
inline platform::HttpsResponseHead read_head(std::string_view input, std::string_view& body) {
  platform::HttpsResponseHead head;
  bool first = true;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (first) {
      head.status = status_of(line);
      first = false;
    } else if (line == "\r\n" || line == "\n") {
      break;
    } else if (auto header = platform::split_header_line(line)) {
      head.headers.push_back(std::move(*header));
    }
  }
  body = input;
  return head;
}

}  // namespace quillet::fuzz
