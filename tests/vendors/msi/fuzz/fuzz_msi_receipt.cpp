// Feeds arbitrary bytes to the reader of the receipt kept beside each stored
// Micro-Star archive. A receipt that is read must pass its own checks, name the
// archive it was read for, and be written again and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/record.h"
#include "vendors/msi/msi_package_library.h"

namespace {

namespace msi = quillet::vendors::msi;

constexpr std::string_view kArchive = "3f2c8e4a-9b1d-4c6e-8f7a-1d2e3f4a5b6c.zip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto receipt = msi::read_msi_receipt(bytes, kArchive);
  if (!receipt) return 0;
  if (receipt->file_name != kArchive || !msi::check_msi_receipt(*receipt, kArchive)) __builtin_trap();
  auto again = msi::read_msi_receipt(quillet::json::write(*receipt), kArchive);
  if (!again || !(*again == *receipt)) __builtin_trap();
  return 0;
}
