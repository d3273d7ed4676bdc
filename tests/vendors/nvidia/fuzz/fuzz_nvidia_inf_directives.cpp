// Feeds arbitrary text to each directive parser of the NVIDIA INF reader: the
// first byte chooses a client build for the Models decorations, the rest is the
// value. Every answer must keep its form: a release text of three digits, a
// point and two; a DriverVer date of YYYY-MM-DD; applicable decorations no
// newer than Windows 10 at the client's build.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vendors/nvidia/nvidia_inf_directives.h"

namespace {

using namespace quillet::vendors::nvidia;

constexpr std::uint32_t kClientBuilds[] = {19'045, 22'000, 22'631, 26'100};

bool is_release_form(std::string_view release) {
  return release.size() >= 4 && release[release.size() - 3] == '.' &&
         is_ascii_decimal_text(release.substr(0, release.size() - 3)) &&
         is_ascii_decimal_text(release.substr(release.size() - 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t build = kClientBuilds[data[0] % std::size(kClientBuilds)];
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);

  (void)is_valid_pci_hardware_id(value);
  (void)next_subsys_component(value);
  if (const auto decoration = parse_models_decoration(value, build); decoration && decoration->applicable) {
    const bool newer = decoration->major > 10 || (decoration->major == 10 && decoration->minor > 0) ||
                       (decoration->major == 10 && decoration->build > build);
    if (newer) std::abort();
  }
  if (const auto release = nvidia_display_version(value); release && !is_release_form(*release)) std::abort();
  if (const auto driver_ver = parse_nvidia_driver_ver(value); driver_ver) {
    const std::string& date = driver_ver->date;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !parse_dotted_version4(driver_ver->version)) {
      std::abort();
    }
  }
  return 0;
}
