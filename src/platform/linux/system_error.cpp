#include "platform/linux/system_error.h"

#include <string.h>

namespace quillet::platform {

std::string system_error_text(int errnum) {
  // The untranslated description: texts reach the user in English whatever the locale,
  // and unlike strerror it is safe to call from several threads.
  const char* description = ::strerrordesc_np(errnum);
  std::string text = description != nullptr ? description : "Unknown error " + std::to_string(errnum);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ").";
  return text;
}

std::unexpected<Error> fail_system(int errnum) {
  return fail(system_error_text(errnum));
}

}  // namespace quillet::platform
