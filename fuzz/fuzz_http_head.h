#pragma once

// An answer's head read from fuzzing bytes as the client hands it over: by
// the same reader of the connection's bytes.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/linux/http_response_reader.h"
#include "platform/network.h"

namespace quillet::fuzz {

// The final head as the client's reader hands it over, and in `body` what
// follows it; a status of 0 and no headers when the reader refuses the bytes
// or they end before the head does.
inline platform::HttpsResponseHead read_head(std::string_view input, std::string_view& body) {
  struct Capture final : platform::HttpResponseListener {
    platform::HttpsResponseHead head;
    bool on_head(const platform::HttpResponseStart& start) override {
      head.status = start.status;
      head.headers = start.headers;
      return false;
    }
    bool on_body(std::span<const std::byte>) override { return false; }
  } capture;
  platform::HttpResponseReader reader;
  const auto taken = reader.take(std::as_bytes(std::span(input.data(), input.size())), capture);
  body = taken && reader.state() == platform::HttpResponseReader::State::stopped ? input.substr(*taken)
                                                                                 : std::string_view{};
  return capture.head;
}

}  // namespace quillet::fuzz
