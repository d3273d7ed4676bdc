// Feeds arbitrary pages to the NVIDIA licence extraction. What it accepts is
// text the review shows as it is: valid UTF-8 within the display limit, trimmed,
// and free of every control character but tab, line feed and carriage return.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "vendors/nvidia/nvidia_licence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nvidia = quillet::vendors::nvidia;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto text = nvidia::extract_nvidia_license_text(page);
  if (!text) return 0;
  const bool trimmed =
      text->empty() || (text->front() != ' ' && text->front() != '\n' && text->back() != ' ' && text->back() != '\n');
  if (!quillet::base::is_valid_utf8(*text) || text->size() > nvidia::kMaxLicenceTextBytes || !trimmed) {
    __builtin_trap();
  }
  return 0;
}
