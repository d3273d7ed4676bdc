// Feeds arbitrary bytes to the readers of the receipts that vouch for a
// downloaded package: the vendor package library's receipt beside each
// installer, and the manifest of an offline Ethernet kit. A receipt that
// is read must be written again within its limit and read back unchanged;
// one that passes the library's checks must name its own package file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "model/catalog/download_receipt.h"
#include "vendors/intel/intel_ethernet_kit_records.h"

namespace {

namespace library = quillet::model::package_library;
namespace kit = quillet::vendors::intel;

// 2025-01-01, beside the seeds' verification time.
constexpr std::uint64_t kFuzzNow = 1'735'689'600;

// Every offer is taken, so that the checks of the stored fields always run.
const library::VendorOfferPolicy kAnyOffer = [](std::string_view, std::string_view) -> quillet::Result<std::string> {
  return std::string("NVIDIA Corporation");
};

void check_library_receipt(std::string_view bytes) {
  auto receipt = library::read_receipt(bytes);
  if (!receipt) {
    return;
  }
  auto written = library::write_receipt(*receipt);
  if (written) {
    auto again = library::read_receipt(*written);
    if (!again || !(*again == *receipt)) {
      __builtin_trap();
    }
  }
  if (library::check_receipt(*receipt, receipt->id, kAnyOffer, kFuzzNow) &&
      (!library::check_package_id(receipt->id) || receipt->file_name != library::package_file_name(receipt->id))) {
    __builtin_trap();
  }
}

void check_kit_receipt(std::string_view bytes) {
  auto receipt = kit::read_receipt(bytes);
  if (!receipt) {
    return;
  }
  (void)kit::check_receipt(*receipt, receipt->configuration, receipt->archive_sha512);
  auto again = kit::read_receipt(quillet::json::write(*receipt));
  if (!again || !(*again == *receipt)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_library_receipt(bytes);
  check_kit_receipt(bytes);
  return 0;
}
