#include "platform/environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace quillet::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // The environment holds bytes of any encoding; the program's text is UTF-8 from here on.
  return base::to_valid_utf8(value);
}

}  // namespace quillet::platform
