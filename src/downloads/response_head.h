#pragma once

// What a download reads from an answer's head, apart from the connection that
// received it.

#include <cstdint>
#include <optional>

#include "platform/network.h"

namespace quillet::downloads {

// The body length the response announces, when it is one exact decimal number.
std::optional<std::uint64_t> announced_length(const platform::HttpsResponseHead& head);

}  // namespace quillet::downloads
