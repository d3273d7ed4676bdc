// Feeds arbitrary bytes to the application's readers of what a protected
// operation left in the protected store: the stored final result and the
// journal, each read for the operation it must name, and (split at the first
// zero byte) a journal with its result as a restoration accepts them. Whatever
// is accepted names the operation it was read for.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/operations/protected_journal.h"

namespace {

namespace model = quillet::model;

// The operation the seeds' records name.
constexpr std::string_view kOperationId = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto result = model::read_stored_result(kOperationId, input); result && result->operation_id != kOperationId) {
    __builtin_trap();
  }
  if (auto journal = model::read_stored_journal(kOperationId, input);
      journal && (journal->operation_id != kOperationId || journal->schema != model::kJournalSchema)) {
    __builtin_trap();
  }
  const std::size_t split = input.find('\0');
  if (split != std::string_view::npos) {
    auto accepted = model::accept_install_journal(kOperationId, input.substr(0, split), input.substr(split + 1));
    if (accepted && accepted->journal.updates.size() > model::kMaxJournalUpdates) {
      __builtin_trap();
    }
  }
  return 0;
}
