#pragma once

// When an elevated operation may or may not have begun, the application must not
// guess: the probe proves, for one operation identity, that no elevated worker
// ever started it. Every doubt answers no, and the caller then treats the
// operation as possibly started.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "broker/operation_lease.h"

namespace quillet::broker {

// The folder where elevated workers keep one folder per operation they began.
using ProtectedDataFolder = std::function<Result<std::filesystem::path>()>;

// True only when the identity is canonical, the machine-wide lease was free (or
// this thread holds it) and the operation's folder is certainly absent.
bool probe_protected_operation(std::string_view operation_id, SiblingInstallation& sibling,
                               const ProtectedDataFolder& protected_data_dir);

}  // namespace quillet::broker
