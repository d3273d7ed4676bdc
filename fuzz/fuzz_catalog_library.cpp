// Feeds arbitrary bytes to the reader of `catalog-library.json`. A library it
// accepts keeps every record rule, and its written form reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/catalog/catalog_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto library = quillet::model::read_library(text);
  if (!library) {
    return 0;
  }
  if (!quillet::model::check_library(*library)) {
    __builtin_trap();
  }
  auto written = quillet::model::write_library(*library);
  if (!written) {
    return 0;
  }
  auto again = quillet::model::read_library(*written);
  if (!again || !(*again == *library)) {
    __builtin_trap();
  }
  return 0;
}
