// Feeds arbitrary bytes as a display-driver INF to the install-profile reader
// and its review against one fixed package directory. Every input must end in a
// profile or one refusal within the review's budgets, and a profile must keep
// its promises: each copy bound to a member of the package, and copies marked
// unresolved whenever one of them could not be bound.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"
#include "vendors/nvidia/install_profile_fixture.h"
#include "vendors/nvidia/nvidia_install_profile.h"

namespace {

using namespace quillet;

// Larger inputs only repeat what smaller ones reach, more slowly.
constexpr std::size_t kMaxFuzzInfBytes = 262'144;

const formats::sevenzip::ArchiveDirectory& fixed_package() {
  static const formats::sevenzip::ArchiveDirectory package =
      vendors::nvidia::testing_support::package_with_members({{"Display.Driver/nv_dispi.inf", 2'000},
                                                              {"Display.Driver/nvlddmkm.sys", 4'096},
                                                              {"Display.Driver/nvapi64.dll", 100},
                                                              {"Display.Driver/Display/lib/x64/nvcuda.dll", 300}});
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFuzzInfBytes) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto closure = vendors::nvidia::read_inf_closure(bytes);
  if (!closure) return 0;
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  auto builder = vendors::nvidia::create_profile_builder(*closure, fixed_package(), cancel, clock);
  if (!builder) std::abort();
  if (!vendors::nvidia::review_inf_install_profile(*builder, "section016")) return 0;
  for (const quillet::vendors::nvidia::ProfileRequiredFile& file : builder->required_files) {
    if (file.archive_entry_index >= fixed_package().summary.entries.size() ||
        fixed_package().summary.entries[file.archive_entry_index].path != file.archive_path) {
      std::abort();
    }
  }
  const bool unbound = std::ranges::any_of(
      builder->blockers,
      [](const quillet::vendors::nvidia::ProfileBlocker& blocker) { return blocker.code == "copyFileUnresolved"; });
  if (unbound && builder->copy_files_resolved) std::abort();
  return 0;
}
