#pragma once

// The answers of the two halves of a reviewed driver change: the plan that a
// prepare command shows, and the result of carrying it out. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.h"

namespace quillet::model {

struct DownloadDetails {
  std::string size_label{};
  std::string release_date{};
  std::string channel{};

  friend bool operator==(const DownloadDetails&, const DownloadDetails&) = default;
  static const json::RecordTable<DownloadDetails> json_table;
};

struct PlanUpdate {
  std::string id{};
  std::string name{};
  std::vector<std::string> device_names{};
  std::optional<std::string> current_version{};
  std::optional<std::string> target_version{};
  std::string source{};
  bool can_install = false;
  std::optional<std::string> eula_text{};
  std::uint64_t size_bytes = 0;
  std::optional<DownloadDetails> download_details{};
  // The devices that the plan was confirmed for; the engine keeps them with the
  // pending plan, and the answer leaves them out.
  std::vector<std::string> device_ids{};

  friend bool operator==(const PlanUpdate&, const PlanUpdate&) = default;
  static const json::RecordTable<PlanUpdate> json_table;
};

struct UpdatePlan {
  // The `planId` that the matching execute command takes.
  std::string id{};
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::vector<PlanUpdate> updates{};
  bool requires_admin = false;
  std::string backup_policy{};
  std::vector<std::string> warnings{};
  std::optional<std::string> queued_job_id{};
  // The device-binding digest of what Windows confirmed, for a Windows Update
  // plan only; the engine keeps it for the download and install requests, and
  // the answer leaves it out.
  std::optional<std::string> binding_hash{};

  friend bool operator==(const UpdatePlan&, const UpdatePlan&) = default;
  static const json::RecordTable<UpdatePlan> json_table;
};

struct DriverChange {
  std::string device_id{};
  std::uint32_t before = 0;
  // None when the device has no after-state entry.
  std::optional<std::uint32_t> after{};

  friend bool operator==(const DriverChange&, const DriverChange&) = default;
  static const json::RecordTable<DriverChange> json_table;
};

struct UpdateOutcome {
  std::string id{};
  std::string title{};
  std::string result{};
  // Signed, as Windows reports it: failure codes come out negative.
  std::optional<std::int32_t> hresult{};
  bool reboot_required = false;
  std::vector<DriverChange> devices{};

  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
  static const json::RecordTable<UpdateOutcome> json_table;
};

struct OperationResult {
  std::string operation_id{};
  std::string outcome{};
  std::string message{};
  bool reboot_required = false;
  std::vector<UpdateOutcome> updates{};
  std::optional<std::string> backup_id{};

  friend bool operator==(const OperationResult&, const OperationResult&) = default;
  static const json::RecordTable<OperationResult> json_table;
};

}  // namespace quillet::model
