#pragma once

// The stand-ins of the installation checks and the lifecycle script that both
// the broker's tests and their worker program use: a test decides which
// executables count as the installed program, and the worker's one act is a
// result file in the test's folder beside a line in its act log.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "broker/broker_host.h"
#include "broker/operation_lease.h"
#include "broker/recovery_workers.h"
#include "engine/protected_operation_services.h"
#include "json/record.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::broker::test_fakes {

// Where the worker program finds what the test set up for it.
inline constexpr const char* kWorkerFolderVariable = "QUILLET_TEST_BROKER_FOLDER";
inline constexpr const char* kInstalledImagesVariable = "QUILLET_TEST_INSTALLED_IMAGES";
inline constexpr const char* kWorkerBehaviourVariable = "QUILLET_TEST_WORKER_BEHAVIOUR";
inline constexpr const char* kWorkerStatusVariable = "QUILLET_TEST_WORKER_STATUS";
// Seconds the worker's wall clock runs ahead of the system's.
inline constexpr const char* kWorkerClockSkewVariable = "QUILLET_TEST_WORKER_CLOCK_SKEW";
// How long the worker waits for its grant once connected, in milliseconds.
inline constexpr const char* kWorkerHandoffVariable = "QUILLET_TEST_WORKER_HANDOFF_MS";

inline constexpr std::string_view kActLogName = "acts.log";
inline constexpr std::string_view kWorkerPidName = "worker.pid";
inline constexpr std::string_view kWorkerErrorName = "worker.err";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::filesystem::path> split_images(const std::string& list) {
  std::vector<std::filesystem::path> images;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) images.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return images;
}

// Listed images are the one protected installation, which the last of them
// stands for; any other executable is protected too, but as a program of its own.
class ListedInstallation final : public InstallationTrust {
 public:
  ListedInstallation(std::filesystem::path self, std::vector<std::filesystem::path> installed)
      : self_(std::move(self)), installed_(std::move(installed)) {}

  Result<std::filesystem::path> current_executable() override { return self_; }
  Result<HeldInstallation> require_protected_installation(const std::filesystem::path& executable) override {
    for (const auto& each : installed_) {
      if (each == executable) return HeldInstallation{installed_.back(), nullptr};
    }
    return HeldInstallation{executable, nullptr};
  }
  Result<std::shared_ptr<const void>> verify_own_installation() override { return nullptr; }
  Result<std::shared_ptr<const void>> verify_publisher(const std::filesystem::path&) override { return nullptr; }

 private:
  std::filesystem::path self_;
  std::vector<std::filesystem::path> installed_;
};

// Results are files in the test's folder named by operation; running a change
// appends its operation to the act log.
class FolderLifecycle final : public engine::LifecycleRunner {
 public:
  explicit FolderLifecycle(std::filesystem::path folder, std::string status = "succeeded")
      : folder_(std::move(folder)), status_(std::move(status)) {}

  Result<model::LifecycleResponse> run_lifecycle_request(const model::LifecycleRequest& request) override {
    const std::filesystem::path result = folder_ / (request.operation_id + ".result.json");
    if (request.action == model::LifecycleAction::ReadResult) {
      if (!std::filesystem::exists(result)) return fail(ErrorKind::not_found, "No result was recorded.");
      return json::read<model::LifecycleResponse>(read_text(result));
    }
    std::ofstream(folder_ / kActLogName, std::ios::app) << request.operation_id << "\n";
    const model::LifecycleResponse response{.operation_id = request.operation_id,
                                            .action = request.action,
                                            .status = status_,
                                            .message = "The worker acted."};
    std::ofstream(result, std::ios::binary) << json::write(response);
    return response;
  }

 private:
  std::filesystem::path folder_;
  std::string status_;
};

// Restorations and restore points as receipts in the test's folder; a worker
// told to fail after its receipt leaves the receipt and then fails.
class FolderRecoveryWork final : public RecoveryWork {
 public:
  FolderRecoveryWork(std::filesystem::path folder, std::string outcome, bool fail_after_receipt)
      : folder_(std::move(folder)), outcome_(std::move(outcome)), fail_after_receipt_(fail_after_receipt) {}

  Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view,
                                                                std::string_view operation_id) override {
    const auto receipt = folder_ / (std::string(operation_id) + ".recovery.json");
    if (!std::filesystem::exists(receipt)) return fail(ErrorKind::not_found, "No recovery receipt was written.");
    return json::read<model::RecoveryResult>(read_text(receipt));
  }
  Result<model::RecoveryResult> execute_protected_operation(const model::RecoveryRequest& request) override {
    std::ofstream(folder_ / kActLogName, std::ios::app) << request.operation_id << "\n";
    const model::RecoveryResult result{.schema = 1,
                                       .operation_id = request.operation_id,
                                       .source_operation_id = request.source_operation_id,
                                       .target_key = request.target_key,
                                       .created_at = request.reviewed_at,
                                       .outcome = outcome_,
                                       .message = "The restoration ran.",
                                       .reviewed_digest = request.reviewed_digest};
    std::ofstream(folder_ / (request.operation_id + ".recovery.json"), std::ios::binary) << json::write(result);
    return result;
  }
  Result<model::RestorePointOutcome> run_restore_point_worker(const model::RestorePointRequest& request) override {
    std::ofstream(folder_ / kActLogName, std::ios::app) << request.operation_id << "\n";
    const model::RestorePointOutcome outcome{.schema = 1,
                                             .operation_id = request.operation_id,
                                             .status = model::RestorePointStatus::Created,
                                             .created_at = request.reviewed_at,
                                             .restore_point_id = 7,
                                             .message = "The restore point was created.",
                                             .may_have_created = true};
    std::ofstream(folder_ / (request.operation_id + ".restore-point.json"), std::ios::binary) << json::write(outcome);
    if (fail_after_receipt_) return fail("The worker failed after its receipt.");
    return outcome;
  }
  Result<model::RestorePointOutcome> read_restore_point_receipt(std::string_view operation_id) override {
    const auto receipt = folder_ / (std::string(operation_id) + ".restore-point.json");
    if (!std::filesystem::exists(receipt)) return fail(ErrorKind::not_found, "No restore-point receipt was written.");
    return json::read<model::RestorePointOutcome>(read_text(receipt));
  }

 private:
  std::filesystem::path folder_;
  std::string outcome_;
  bool fail_after_receipt_;
};

class UnregisteredSibling final : public SiblingInstallation {
 public:
  Result<std::optional<std::filesystem::path>> registered_sibling() override { return std::nullopt; }
  Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path&) override {
    return fail("No sibling is registered.");
  }
  Result<std::unique_ptr<ImageReader>> open_executable(const std::filesystem::path&) override {
    return fail("No sibling is registered.");
  }
};

}  // namespace quillet::broker::test_fakes
