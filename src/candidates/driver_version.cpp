/*
 * Splits a version text at its dots into four 16-bit numbers and gives no value for any other
 * form.
 */
#include "candidates/driver_version.h"

#include <charconv>

#include "candidates/text_rules.h"

namespace quillet::candidates {

std::optional<DriverVersion> parse_four_part_version(std::string_view text) {
  DriverVersion version{};
  std::size_t start = 0;
  for (std::size_t index = 0; index < version.size(); ++index) {
    const std::size_t dot = text.find('.', start);
    const bool last = index + 1 == version.size();
    // The first three parts must end at a dot and the fourth must not, which refuses both "1.2.3"
    // and "1.2.3.4.5".
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(start, last ? std::string_view::npos : dot - start);
    if (!is_ascii_digits(part)) return std::nullopt;
    // A part such as 65536 does not fit the 16-bit element and is reported as an error.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version[index]);
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    start = dot + 1;
  }
  return version;
}

std::optional<DriverVersion> parse_driver_version(std::string_view text) {
  if (text.size() > kMaxDriverVersionBytes) return std::nullopt;
  return parse_four_part_version(text);
}

}  // namespace quillet::candidates
