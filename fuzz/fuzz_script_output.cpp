// Feeds arbitrary bytes to the readers of what the embedded scripts print: the
// device inventory, the Windows Update search answer and the two restore-point
// and restart observations. Whatever a reader accepts must survive a write and a
// second read unchanged, by the plain record reader and by the script reader
// itself, in both the compact and the indented form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.h"
#include "model/operations/restore_point_records.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"

namespace {

using namespace quillet;

// `accepted` came from `script_reader`; its written forms must read back equal
// through the record reader, and the compact form through the script reader too.
template <class T, class ScriptReader>
void check_accepted(const T& accepted, ScriptReader script_reader) {
  const std::string compact = json::write(accepted);
  auto again = json::read<T>(compact);
  auto indented = json::read<T>(json::write_indented(accepted));
  auto through_script = script_reader(compact);
  if (!again || !(*again == accepted) || json::write(*again) != compact || !indented || !(*indented == accepted) ||
      !through_script || !(*through_script == accepted)) {
    __builtin_trap();
  }
}

// RestoreObservation has no equality; its compact form stands for it.
void check_restore_observation(std::string_view text) {
  auto observation = model::read_restore_observation(text);
  if (!observation) {
    return;
  }
  const std::string compact = json::write(*observation);
  auto again = json::read<model::RestoreObservation>(compact);
  auto indented = json::read<model::RestoreObservation>(json::write_indented(*observation));
  auto through_script = model::read_restore_observation(compact);
  if (!again || json::write(*again) != compact || !indented || json::write(*indented) != compact || !through_script ||
      json::write(*through_script) != compact) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto inventory = model::read_inventory_script_output(text)) {
    if (inventory->devices.size() > model::kMaxInventoryDevices) {
      __builtin_trap();
    }
    check_accepted(*inventory, model::read_inventory_script_output);
    // The digest orders a copy; it must not fail on anything the reader accepts.
    (void)model::inventory_fingerprint(*inventory);
  }

  if (auto search = model::read_windows_search_script_output(text)) {
    if (search->updates.size() > model::kMaxWindowsSearchOffers) {
      __builtin_trap();
    }
    check_accepted(*search, model::read_windows_search_script_output);
    // The offers alone, as the `--search` diagnostic prints them.
    auto offers = json::read<std::vector<model::Update>>(json::write(search->updates));
    if (!offers || !(*offers == search->updates)) {
      __builtin_trap();
    }
  }

  if (auto observation = model::read_restart_observation(text)) {
    check_accepted(*observation, model::read_restart_observation);
    (void)model::restart_state(*observation);
  }

  check_restore_observation(text);
  return 0;
}
