#pragma once

// The per-user scheduled task that starts the installed executable for one
// background due check every 30 minutes while the application is closed: the
// embedded script's requests and answers. The engine builds the two schedule
// commands on them. The task only launches the program; the due check decides
// the rest.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/scan/schedule.h"

namespace quillet::windows_services {

inline constexpr std::chrono::seconds kScheduleTaskTimeout{30};
inline constexpr std::chrono::seconds kScheduleInspectTimeout{15};

inline constexpr std::string_view kProtectedInstallationPrefix =
    "A protected installation under native Program Files is required for this action. ";
inline constexpr std::string_view kInvalidAppPathText = "Invalid app path";
inline constexpr std::string_view kInvalidTaskReceiptText = "Windows did not return a valid scheduled-task receipt";
inline constexpr std::string_view kInvalidTaskInspectionText = "Windows returned an invalid task inspection";

// The script's request, written compact in this key order.
struct ScheduleTaskRequest {
  bool enabled = false;
  std::string executable{};
  // "configure", "inspect" or "migrate".
  std::string mode{};

  static const json::RecordTable<ScheduleTaskRequest> json_table;
};

// The script's answer: whether the task now exists (or, inspected, is confirmed).
struct ScheduleTaskResponse {
  bool enabled = false;

  static const json::RecordTable<ScheduleTaskResponse> json_table;
};

// What is held while the checks' answers are relied on: the locks of the
// installation and publisher checks, released when dropped.
using CheckHold = std::shared_ptr<void>;

// The checks that an executable must pass before a task may start it, and
// before the scheduled mode may run: the protected installation under native
// Program Files, then the program's own publisher signature.
struct InstallationChecks {
  std::function<Result<std::filesystem::path>()> executable;
  std::function<Result<CheckHold>(const std::filesystem::path& executable)> check_protected_installation;
  std::function<Result<CheckHold>(const std::filesystem::path& executable)> verify_publisher;
};

// The script's two uses.
class ScheduleTask {
 public:
  virtual ~ScheduleTask() = default;
  // "configure" or "migrate": whether the task exists afterwards.
  virtual Result<bool> configure_schedule_task(std::string_view mode, bool enabled) = 0;
  // Whether a confirmed task of this application exists.
  virtual Result<bool> run_schedule_script() = 0;
};

class ScriptScheduleTask final : public ScheduleTask {
 public:
  explicit ScriptScheduleTask(InstallationChecks checks) : checks_(std::move(checks)) {}

  Result<bool> configure_schedule_task(std::string_view mode, bool enabled) override;
  Result<bool> run_schedule_script() override;

 private:
  InstallationChecks checks_;
};

// The task answer after byte-order marks, or the given refusal.
Result<bool> read_schedule_task_answer(std::string_view output, std::string_view refusal);

}  // namespace quillet::windows_services
