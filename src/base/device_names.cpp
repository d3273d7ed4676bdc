#include "base/device_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/ascii.h"

namespace quillet::base {
namespace {

constexpr std::array<std::string_view, 7> kDeviceStems{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
constexpr std::array<std::string_view, 2> kNumberedDeviceStems{"COM", "LPT"};
// Windows also reads these three after COM and LPT as the port's number.
constexpr std::array<std::string_view, 3> kSuperscriptDigits{"\u00B9", "\u00B2", "\u00B3"};

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  // Windows drops the spaces and dots that end the stem before it matches a
  // device name, so "CON .json" opens the console as "CON.json" does.
  std::string_view cut = name.substr(0, name.find('.'));
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.')) cut.remove_suffix(1);
  const std::string stem = ascii_upper(cut);
  if (std::ranges::find(kDeviceStems, stem) != kDeviceStems.end()) return true;
  if (stem.size() < 4 || std::ranges::find(kNumberedDeviceStems, stem.substr(0, 3)) == kNumberedDeviceStems.end()) {
    return false;
  }
  const std::string_view number = std::string_view(stem).substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  return std::ranges::find(kSuperscriptDigits, number) != kSuperscriptDigits.end();
}

}  // namespace quillet::base
