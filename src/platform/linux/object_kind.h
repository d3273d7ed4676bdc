#pragma once

// What a file mode shows in the terms of the cache rules, for the Linux layer alone.

#include <sys/stat.h>

#include "platform/cache_files.h"

namespace quillet::platform {

inline ObjectKind object_kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return ObjectKind::directory;
  if (S_ISREG(mode)) return ObjectKind::regular_file;
  if (S_ISLNK(mode)) return ObjectKind::name_surrogate;
  return ObjectKind::special;
}

}  // namespace quillet::platform
