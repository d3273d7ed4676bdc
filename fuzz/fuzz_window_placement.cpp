// Feeds arbitrary bytes, as the file the main window's placement is kept in,
// to the loader the window reads at its start. Whatever the file holds, the
// loader answers a placement or none; one it answers is written again and
// loaded back unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "desktop/window_placement.h"

namespace {

namespace desktop = quillet::desktop;

// One folder for the whole run, so each input costs a file write, not a folder.
const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::random_device random;
    const std::filesystem::path made =
        std::filesystem::temp_directory_path() /
        ("quillet-fuzz-placement-" + std::to_string(random()) + std::to_string(random()));
    std::error_code failed;
    if (!std::filesystem::create_directory(made, failed)) std::abort();
    return made;
  }();
  return folder;
}

bool finite(const desktop::Placement& placement) {
  return std::isfinite(placement.w) && std::isfinite(placement.h) && std::isfinite(placement.x) &&
         std::isfinite(placement.y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = scratch_folder();
  {
    std::ofstream file(folder / desktop::kPlacementFile, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto placement = desktop::load_window_placement(folder);
  if (!placement) return 0;
  if (size > desktop::kMaxPlacementFileBytes) __builtin_trap();
  if (!finite(*placement)) return 0;
  desktop::save_window_placement(folder, *placement);
  const auto again = desktop::load_window_placement(folder);
  if (!again || !(*again == *placement)) __builtin_trap();
  return 0;
}
