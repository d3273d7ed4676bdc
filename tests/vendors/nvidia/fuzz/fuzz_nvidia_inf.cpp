// Feeds arbitrary bytes to the strict NVIDIA INF reader and, when they section,
// to the target checks against one fixed Windows 11 PC with one GeForce GPU.
// Every input must end in sections or one refusal; sections must keep the
// reader's promises (lower-case bounded names, trimmed bounded lines) and a
// binding must name the GPU with an NVIDIA-form version of the fixed release.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"
#include "base/white_space.h"
#include "vendors/nvidia/nvidia_inf.h"
#include "vendors/nvidia/nvidia_inf_directives.h"
#include "vendors/nvidia/nvidia_inf_fixture.h"
#include "vendors/nvidia/nvidia_inf_targets.h"

namespace {

using namespace quillet;
using namespace quillet::vendors::nvidia;

bool sections_keep_their_promises(const NvidiaInfSections& sections) {
  if (sections.size() > kMaxNvidiaInfSections) return false;
  return std::ranges::all_of(sections, [](const auto& section) {
    const bool lower = std::ranges::none_of(section.first, [](char c) { return c >= 'A' && c <= 'Z'; });
    return lower && is_nvidia_inf_name(section.first) &&
           std::ranges::all_of(section.second, [](const std::string& line) {
             return !line.empty() && line.size() <= kMaxNvidiaInfLineBytes && base::trim_white_space(line) == line;
           });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const model::Inventory pc = testing_support::sample_nvidia_pc();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::ManualClock clock;
  const InfInspectionBudget budget = InfInspectionBudget::start(clock, nullptr);
  auto text = decode_nvidia_inf_text(bytes);
  if (!text) return 0;
  const auto sections = parse_nvidia_inf_sections(std::move(*text), budget);
  if (!sections) return 0;
  if (!sections_keep_their_promises(*sections)) std::abort();
  (void)resolve_inf_identity_string(*sections, "%NVIDIA%");
  (void)select_inf_catalog(*sections);
  const ExpectedNvidiaVersion expected{ExpectedNvidiaVersion::Kind::Release, testing_support::kGpuRelease};
  const auto backup = check_nvidia_inf_targets(*sections, "", pc, testing_support::kGpuInstanceId, expected, budget);
  if (backup && (backup->device_id != testing_support::kGpuInstanceId || backup->provider != "NVIDIA" ||
                 !is_valid_pci_hardware_id(backup->primary_id) ||
                 nvidia_display_version(backup->driver_version) != testing_support::kGpuRelease)) {
    std::abort();
  }
  return 0;
}
