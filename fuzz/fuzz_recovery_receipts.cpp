// Feeds arbitrary bytes to the readers of the receipts the elevated workers
// leave in the protected store: a restoration's staged receipt, read as each of
// its four stages; the restore-point worker's receipt; and the log of
// restoration attempts. Whatever is accepted names the operations it was read
// for; a receipt short of the final stage reads as uncertain and unsettled; a
// final receipt and the log are written again and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "model/operations/restoration_records.h"
#include "model/operations/restore_point_records.h"

namespace {

namespace model = quillet::model;

// The identities the seeds' receipts name.
constexpr std::string_view kOperationId = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::string_view kSourceOperationId = "6f1d2c3b-4a59-4e87-b6a5-0c1d2e3f4a5b";

void check_restoration_receipt(std::string_view bytes) {
  for (std::size_t stage = 0; stage < model::kRecoveryReceiptStages.size(); ++stage) {
    model::RecoveryReceiptTexts receipts{};
    receipts[stage] = std::string(bytes);
    auto receipt = model::read_recovery_receipt(receipts, kOperationId, kSourceOperationId);
    if (!receipt) continue;
    if (receipt->operation_id != kOperationId || receipt->source_operation_id != kSourceOperationId) {
      __builtin_trap();
    }
    const bool final_stage = stage + 1 == model::kRecoveryReceiptStages.size();
    if (!final_stage && !model::is_unsettled_restoration(*receipt)) __builtin_trap();
    if (final_stage) {
      if (auto written = model::serialize_recovery_receipt(*receipt)) {
        receipts[stage] = *written;
        auto again = model::read_recovery_receipt(receipts, kOperationId, kSourceOperationId);
        if (!again || !(*again == *receipt)) __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_restoration_receipt(input);
  if (auto point = model::read_restore_point_receipt(input, kOperationId);
      point && point->operation_id != kOperationId) {
    __builtin_trap();
  }
  if (auto log = model::read_restoration_attempts(input)) {
    const std::string written = quillet::json::write(*log);
    auto again = model::read_restoration_attempts(written);
    if (!again || !(*again == *log)) __builtin_trap();
  }
  return 0;
}
