/*
 * Reports whether the process's effective user id is root's, zero.
 */
#include "platform/process_identity.h"

#include <unistd.h>

namespace quillet::platform {

bool process_is_superuser() { return ::geteuid() == 0; }

}  // namespace quillet::platform
