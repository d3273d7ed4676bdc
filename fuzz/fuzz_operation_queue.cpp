// Feeds arbitrary bytes as `operations.json` to the reader of the operation
// queue. An accepted queue is a valid one, and written again it reads back
// unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/operation_queue.h"
#include "json/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace engine = quillet::engine;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto queue = engine::read_operation_queue(input);
  if (!queue) return 0;
  if (!engine::validate_operation_queue(*queue)) __builtin_trap();
  const std::string written = quillet::json::write(*queue);
  auto again = engine::read_operation_queue(written);
  if (!again || !(*again == *queue)) __builtin_trap();
  return 0;
}
