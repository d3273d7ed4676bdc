// Feeds arbitrary bytes to the hardware-ID classifier and the parsers that may
// be handed raw text. Every input must get one of the four outcomes, and a
// searchable answer must be the upper-cased input with a rank in range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hardware_queries/hardware_id.h"
#include "hardware_queries/target_matching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hq = quillet::hardware_queries;
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  const hq::HardwareIdClassification result = hq::classify_hardware_id(id);
  if (result.outcome == hq::HardwareIdOutcome::searchable) {
    const hq::SearchableId& searchable = result.searchable;
    if (searchable.text != hq::to_ascii_uppercase_string(id) || searchable.rank < 50 || searchable.rank > 700) {
      std::abort();
    }
  }
  (void)hq::rank_audio_hardware_id(id);
  (void)hq::parse_vid_pid_rev(id);
  (void)hq::is_supported_software_component(id, "softwarecomponent");
  (void)hq::parse_windows_update_key(id);
  return 0;
}
