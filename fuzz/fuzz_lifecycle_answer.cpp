// Feeds arbitrary bytes to the reader of the lifecycle script's answer as the
// driver service hands them on: leading byte-order marks skipped, then the
// answer held to the request it answers. The first byte picks the request's
// action. An accepted answer belongs to that request, keeps within its bounds,
// and reads back equal from its own compact form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/inventory.h"

namespace {

using quillet::model::LifecycleAction;

constexpr std::string_view kFuzzOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr LifecycleAction kFuzzActions[] = {LifecycleAction::Prepare, LifecycleAction::Download,
                                            LifecycleAction::Install, LifecycleAction::RecoveryList,
                                            LifecycleAction::ReadResult};

bool answers(const quillet::model::LifecycleRequest& request, const quillet::model::LifecycleResponse& answer) {
  if (answer.operation_id != request.operation_id) {
    return false;
  }
  if (request.action == LifecycleAction::ReadResult) {
    return answer.action == LifecycleAction::Download || answer.action == LifecycleAction::Install;
  }
  return answer.action == request.action;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace model = quillet::model;
  if (size == 0) {
    return 0;
  }
  model::LifecycleRequest request;
  request.operation_id = std::string(kFuzzOperationId);
  request.action = kFuzzActions[data[0] % std::size(kFuzzActions)];
  const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);

  auto answer = model::read_lifecycle_answer(request, model::strip_byte_order_marks(output));
  if (!answer) {
    return 0;
  }
  if (!answers(request, *answer) || answer->updates.size() > model::kMaxAnswerUpdates ||
      answer->recovery.size() > model::kMaxAnswerRecoveryEntries) {
    __builtin_trap();
  }
  const std::string compact = quillet::json::write(*answer);
  auto again = model::read_lifecycle_answer(request, compact);
  if (!again || !(*again == *answer) || quillet::json::write(*again) != compact) {
    __builtin_trap();
  }
  return 0;
}
