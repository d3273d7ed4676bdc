// Feeds arbitrary pages to the AMD graphics licence reader. What it accepts is
// text the review shows as it is: valid UTF-8 within the review limit, led by
// the agreement's heading, trimmed, and free of every control character but
// tab, line feed and carriage return.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "vendors/amd/amd_graphics_licence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace amd = quillet::vendors::amd;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto text = amd::read_amd_graphics_license_agreement(page);
  if (!text) return 0;
  const bool trimmed =
      !text->empty() && text->front() != ' ' && text->front() != '\n' && text->back() != ' ' && text->back() != '\n';
  if (!quillet::base::is_valid_utf8(*text) || text->size() > amd::kMaxAmdLicenseTextBytes || !trimmed ||
      !text->starts_with("AMD SOFTWARE END USER LICENSE AGREEMENT (EULA)") ||
      quillet::base::has_control_character_except_layout(*text)) {
    __builtin_trap();
  }
  return 0;
}
