#pragma once

// The elevated worker roles of the process entry, each wired to its services.

#include <string_view>

#include "base/result.h"

namespace quillet::app {

// Runs the worker of `role` (its switch) with its one value.
Result<void> run_worker_role(std::string_view role, std::string_view value);

}  // namespace quillet::app
