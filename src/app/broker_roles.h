#pragma once

// The elevated worker roles and the installer steps of the process entry,
// each wired to its services.

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::app {

// Runs the worker of `role` (its switch) with its one value.
Result<void> run_worker_role(std::string_view role, std::string_view value);

// Whether the installer step (its switch) confirms or changes the installation's registration.
bool is_registration_step(std::string_view step);
// Runs such a step; its answer is one JSON line.
Result<std::string> run_registration_step(std::string_view step);

}  // namespace quillet::app
