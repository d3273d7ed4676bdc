// Feeds arbitrary bytes as the scheduled-task script's answer. Whatever is not
// the one boolean receipt is refused with exactly the refusal the caller gave.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "windows_services/schedule_task.h"

namespace {

constexpr std::string_view kRefusal = "The refusal the caller gave.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto answer = quillet::windows_services::read_schedule_task_answer(input, kRefusal);
  if (!answer && answer.error().text != kRefusal) __builtin_trap();
  return 0;
}
