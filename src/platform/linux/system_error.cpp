#include "platform/linux/system_error.h"

#include <string.h>

#include <cerrno>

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

std::unexpected<Error> fail_system(int errnum, std::string_view prefix) {
  std::string text(prefix);
  text += system_error_text(errnum);
  return fail(system_error_kind(errnum), text, errnum);
}

ErrorKind system_error_kind(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrorKind::not_found;
    case ETIMEDOUT: return ErrorKind::timed_out;
    case EWOULDBLOCK:
    case EBUSY: return ErrorKind::busy;
    default: return ErrorKind::io;
  }
}

}  // namespace quillet::platform
