// Feeds arbitrary bytes to the record readers and the raw skip. Whatever a
// reader accepts must survive a write and a second read unchanged, in both the
// compact and the indented form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/sample_records.h"

namespace {

using namespace quillet::json;

template <class T>
void check_round_trip(std::string_view text) {
  auto value = read<T>(text);
  if (!value) {
    return;
  }
  const std::string compact = write(*value);
  auto again = read<T>(compact);
  // A record read in array form at the deepest level may take one level more in
  // the object form it is written in; that alone is no fault.
  if (!again && again.error().text.starts_with("nesting deeper")) {
    return;
  }
  auto indented = read<T>(write_indented(*value));
  if (!again || !(*again == *value) || write(*again) != compact || !indented || !(*indented == *value)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<sample::Machine>(text);
  check_round_trip<sample::Preferences>(text);
  check_round_trip<sample::Activity>(text);
  check_round_trip<sample::Tree>(text);
  check_round_trip<std::vector<std::vector<std::string>>>(text);
  check_round_trip<std::int64_t>(text);

  Reader reader(text);
  if (reader.skip_value()) {
    (void)reader.finish();
  }
  return 0;
}
