// Feeds arbitrary bytes to the reader of NVIDIA's lookup lists, and through it
// to the XML pull reader. The first line is the wanted name, the rest the
// list. A found identifier must lie in the accepted range, and the same list
// must give the same answer when read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vendors/nvidia/nvidia_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nvidia = quillet::vendors::nvidia;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view wanted = line_end == std::string_view::npos ? std::string_view{} : input.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? input : input.substr(line_end + 1);
  const auto first = nvidia::parse_lookup_values(body, wanted);
  if (first && (*first < 1 || *first > nvidia::kMaxLookupIdentity)) std::abort();
  if (nvidia::parse_lookup_values(body, wanted) != first) std::abort();
  return 0;
}
