/*
 * Fills a text pattern from left to right, one value for each "{}" it finds.
 */
#include "base/placeholders.h"

namespace quillet::base {

std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string text(pattern);
  std::size_t from = 0;
  for (const std::string& value : values) {
    const std::size_t at = text.find("{}", from);
    // Values left over once no "{}" remains are dropped.
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

}  // namespace quillet::base
