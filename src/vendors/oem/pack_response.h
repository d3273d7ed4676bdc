#pragma once

// What a manufacturer pack's answer must show before one body byte is stored:
// its integrity headers each at most once and in plain text, no encoding, and
// a length or byte range that agrees with the checkpoint it resumes and the
// pack's size rule. It reads the server's head and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/network.h"
#include "vendors/oem/pack_checkpoint.h"

namespace quillet::vendors::oem {

// A header read as an integrity header: none when absent, refused when repeated
// or when it holds a byte outside TAB and printable ASCII.
Result<std::optional<std::string>> integrity_header(const platform::HttpsResponseHead& head, std::string_view name);

// True when the answer's ETag is absent, unreadable or not exactly `expected`.
bool header_differs(const platform::HttpsResponseHead& head, std::string_view expected);

Result<std::uint64_t> parse_range_number(std::string_view text);

struct ResponsePlan {
  bool total_known = false;
  std::uint64_t total = 0;
  // True for an accepted 206 answer that goes on from the checkpoint's offset.
  bool continues_checkpoint = false;
  // The answer's strong entity tag.
  std::optional<std::string> etag{};
};

Result<ResponsePlan> classify_pack_response(int status, const platform::HttpsResponseHead& head,
                                            const Checkpoint* checkpoint, std::optional<std::uint64_t> expected_size,
                                            std::uint64_t allowance);

}  // namespace quillet::vendors::oem
