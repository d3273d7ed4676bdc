/*
 * Maps an error kind to its word through a switch with no default.
 */
#include "desktop/failure_kind.h"

namespace quillet::desktop {

std::string_view failure_kind_word(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid: return "invalid";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::timed_out: return "timed_out";
    case ErrorKind::io: return "io";
    case ErrorKind::busy: return "busy";
    case ErrorKind::throttled: return "throttled";
    case ErrorKind::unavailable: return "unavailable";
    case ErrorKind::too_large: return "too_large";
  }
  // Reached only by a value outside the cases above, which the page then receives as invalid.
  return "invalid";
}

}  // namespace quillet::desktop
