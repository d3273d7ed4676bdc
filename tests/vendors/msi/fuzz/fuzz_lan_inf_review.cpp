// Feeds arbitrary bytes to the Realtek LAN INF review's reader as if they were
// the reviewed INF: its UTF-16 decoding, its lines and sections, the identity
// and Models checks and the walk of every section the install section reaches.
// An accepted INF answers the reviewed install section, the three package
// files, the four effects and at most the walk's bound of visited sections,
// each with its digest; the same bytes answer the same closure again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/ascii.h"
#include "vendors/msi/lan_inf_review.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::vendors::msi;
  const std::string_view inf(reinterpret_cast<const char*>(data), size);
  auto closure = read_lan_inf_closure(inf);
  if (!closure) {
    return 0;
  }
  constexpr std::size_t kPackageFiles = 3;
  constexpr std::size_t kEffects = 4;
  constexpr std::size_t kSha256HexDigits = 64;
  if (closure->selected_section != "RTL8125BG.ndi.NT" || closure->files.size() != kPackageFiles ||
      closure->effects.size() != kEffects || closure->dependencies.empty() ||
      closure->dependencies.size() > kMaxLanDependencyNodes) {
    __builtin_trap();
  }
  for (const ClosureDependency& dependency : closure->dependencies) {
    if (dependency.section.empty() || !quillet::base::is_lower_hex(dependency.sha256, kSha256HexDigits)) {
      __builtin_trap();
    }
  }
  auto again = read_lan_inf_closure(inf);
  if (!again || !(*again == *closure)) {
    __builtin_trap();
  }
  return 0;
}
