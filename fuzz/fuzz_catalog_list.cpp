// Feeds arbitrary bytes to the catalog trust-list reader and the indirect-data
// reader. Every member it accepts has a tag of visible ASCII in upper case
// within its limit, and can be found again by that tag.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/trust/signed_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace trust = quillet::platform::trust;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)trust::read_indirect_data(input);
  auto members = trust::read_catalog_list(input);
  if (!members) {
    return 0;
  }
  if (members->size() > trust::kMaxCatalogMembers) {
    __builtin_trap();
  }
  for (const trust::CatalogMember& member : *members) {
    if (member.tag.empty() || member.tag.size() > trust::kMaxMemberTagUnits) {
      __builtin_trap();
    }
    for (char c : member.tag) {
      if (c < 0x21 || c > 0x7E || (c >= 'a' && c <= 'z')) {
        __builtin_trap();
      }
    }
    if (trust::find_catalog_member(*members, member.tag) == nullptr) {
      __builtin_trap();
    }
  }
  return 0;
}
