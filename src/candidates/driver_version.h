#pragma once

// The four-part driver version of INF files and device properties.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::candidates {

inline constexpr std::size_t kMaxDriverVersionBytes = 27;

// Compared part by part from the left, as std::array does.
using DriverVersion = std::array<std::uint16_t, 4>;

// Exactly four dot-separated parts of ASCII digits, each at most 65,535, in at most 27 bytes.
std::optional<DriverVersion> parse_driver_version(std::string_view text);

// The same four parts without the length bound, for rules that state none.
std::optional<DriverVersion> parse_four_part_version(std::string_view text);

}  // namespace quillet::candidates
