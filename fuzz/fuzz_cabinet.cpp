// Feeds arbitrary bytes to the cabinet inspection as a whole file, in both
// modes, and to the reading of one named member. Every input must end in members or one refusal within the reader's
// bounds; the check stands in for the time limit by allowing a fixed number of
// steps, so a cabinet that would decode for long ends like one past its deadline.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/cabinet.h"

namespace {

using namespace quillet;

constexpr int kStepBudget = 20'000;
// A member declaring more than this is refused before it is decoded.
constexpr std::uint64_t kMemberLimit = 1'048'576;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto mode : {formats::CabInspectionMode::metadata, formats::CabInspectionMode::full}) {
    int steps = 0;
    const formats::CabinetCheck check = [&steps]() -> Result<void> {
      if (++steps > kStepBudget) return fail(ErrorKind::timed_out, "Catalog package operation exceeded its time limit");
      return {};
    };
    formats::MemoryByteSource file(bytes);
    (void)formats::inspect_cabinet(file, size, mode, check);
  }
  formats::MemoryByteSource file(bytes);
  if (auto member = formats::read_cabinet_member(file, size, "DriverPackCatalog.xml", kMemberLimit);
      member && member->size() > kMemberLimit) {
    __builtin_trap();
  }
  (void)formats::is_safe_cab_member_name(bytes.substr(0, 300));
  return 0;
}
