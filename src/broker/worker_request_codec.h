#pragma once

// The one framing of a request handed to an elevated worker as its command-line
// argument: the request's JSON text, held to its limit, in base64. The recovery,
// restore-point and download hand-overs each bring their own limits and
// failure texts; the worker reads its argument back through the same codec.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::broker {

struct WorkerRequestCodec {
  // The most bytes of the request's JSON text that are sent.
  std::size_t max_request_bytes = 0;
  // The longest argument a worker reads, checked before it is decoded.
  std::size_t max_argument_bytes = 0;
  std::string_view request_too_large{};
  std::string_view argument_too_large{};
  std::string_view bad_encoding{};

  // The argument that carries the request's text.
  Result<std::string> encode(std::string_view request_text) const;
  // The request's text back from an argument, before the request's own reader sees it.
  Result<std::string> decode(std::string_view argument) const;
};

}  // namespace quillet::broker
