#pragma once

// Saved jobs and the operation queue kept in "operations.json". The readers
// check form and types only; the queue store applies the value rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

enum class JobSource { WindowsUpdate, ManufacturerCatalog };
const json::EnumTable<JobSource>& json_texts(JobSource);

// Also the `action` argument of execute_plan and save_plan.
enum class PlanAction { Download, Install };
const json::EnumTable<PlanAction>& json_texts(PlanAction);

enum class JobPhase {
  NeedsReview,
  Running,
  Completed,
  Failed,
  Partial,
  PendingRestart,
  VerificationRequired,
  NeedsAttention,
  Cancelled,
};
const json::EnumTable<JobPhase>& json_texts(JobPhase);

enum class AttemptOutcome {
  Submitted,
  Completed,
  Failed,
  Partial,
  PendingRestart,
  VerificationRequired,
  Unconfirmed,
  NotStarted,
  Interrupted,
};
const json::EnumTable<AttemptOutcome>& json_texts(AttemptOutcome);

struct JobItem {
  std::string id{};
  std::string title{};

  friend bool operator==(const JobItem&, const JobItem&) = default;
  static const json::RecordTable<JobItem> json_table;
};

struct JobOutcome {
  std::string update_id{};
  // Free text: the protected result may carry words this program does not know.
  std::string status{};
  std::optional<std::int32_t> hresult{};
  bool reboot_required = false;
  std::optional<std::int32_t> result_code{};
  bool downloaded = false;

  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
  static const json::RecordTable<JobOutcome> json_table;
};

struct JobAttempt {
  std::string operation_id{};
  std::vector<std::string> update_ids{};
  std::uint64_t started_at = 0;
  // None while the attempt is open.
  std::optional<std::uint64_t> finished_at{};
  AttemptOutcome outcome = AttemptOutcome::Submitted;
  std::string message{};
  std::vector<JobOutcome> results{};

  friend bool operator==(const JobAttempt&, const JobAttempt&) = default;
  static const json::RecordTable<JobAttempt> json_table;
};

struct Job {
  std::string id{};
  JobSource source = JobSource::WindowsUpdate;
  PlanAction action = PlanAction::Download;
  std::vector<JobItem> items{};
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  JobPhase phase = JobPhase::NeedsReview;
  // Oldest first.
  std::vector<JobAttempt> attempts{};

  friend bool operator==(const Job&, const Job&) = default;
  static const json::RecordTable<Job> json_table;
};

inline constexpr std::string_view kOperationQueueFileName = "operations.json";

struct Queue {
  std::uint32_t schema_version = 0;
  // Newest first.
  std::vector<Job> jobs{};

  friend bool operator==(const Queue&, const Queue&) = default;
  static const json::RecordTable<Queue> json_table;
};

}  // namespace quillet::model
