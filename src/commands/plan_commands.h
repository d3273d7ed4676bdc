#pragma once

// What the plan commands reach beyond the scan's inventory and the lifecycle runner, declared
// apart from the dispatcher so that only those commands and the composition root see it.

namespace quillet::engine {
class PlanExecutionServices;
class RestorePointWaitObserver;
}  // namespace quillet::engine

namespace quillet::commands {

// Each must outlive the dispatcher.
struct PlanCommandServices {
  engine::RestorePointWaitObserver& restore_points;
  engine::PlanExecutionServices& execution;
};

}  // namespace quillet::commands
