#pragma once

// The two operations of the Realtek LAN installation: the review of one verified
// library archive, kept apart from every other source's reviews until the
// installation takes it, and the installation itself, which this build refuses
// once the review is taken and its target checked again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/network_policy.h"
#include "model/scan/inventory.h"
#include "sources/source_host.h"
#include "vendors/common/review_store.h"
#include "vendors/common/source_operation.h"
#include "vendors/msi/lan_install_review.h"

namespace quillet::vendors::msi {

inline constexpr SourceOperationRow kReviewMsiLanInstall{
    .kind = "review", .label = "Reviewing MSI LAN installation", .can_cancel = false, .success_title = ""};
inline constexpr SourceOperationRow kInstallMsiLan{
    .kind = "install", .label = "Installing the reviewed MSI LAN driver", .can_cancel = false, .success_title = ""};

inline constexpr std::string_view kMsiLanSelectText = "Select a verified MSI LAN download from the current library.";
inline constexpr std::string_view kMsiInstallReviewUnavailableText =
    "The MSI installation review is unavailable. Prepare a new review.";

// A failed installation request whose outcome is not known, in front of its failure.
std::string msi_outcome_unconfirmed_text(std::string_view failure);

struct MsiLanInstallServices {
  const downloads::NetworkPolicy* network = nullptr;
  // collect_device_inventory, without a cancel flag.
  std::function<Result<model::Inventory>()> collect_inventory{};
  // The read-only preflight script's printed answer to one request.
  std::function<Result<std::string>(std::string_view request)> run_preflight{};
  const MsiLanInstallFacts* facts = &msi_lan_install_facts();
};

// The review the installation takes, kept between the two operations. It stands outside the class
// that keeps it: a nested class's member initialisers are not yet known while the class around it
// is being defined, where the store asks whether it can be made empty.
struct MsiLanKeptReview {
  std::string id{};
  MsiLanInstallPlan plan{};
};

class MsiLanInstallOperations {
 public:
  explicit MsiLanInstallOperations(MsiLanInstallServices services) : services_(std::move(services)) {}
  // prepare_msi_install.
  Result<MsiInstallReview> begin_msi_lan_install_review(sources::SourceHost& host, std::string_view file_name);
  // execute_msi_install.
  Result<InstallResult> install_msi_lan_package(sources::SourceHost& host, std::string_view plan_id, bool confirmed);

 private:
  Result<MsiInstallReview> review(sources::SourceHost& host, std::string_view file_name);
  Result<InstallResult> install(sources::SourceHost& host, std::string_view plan_id);

  MsiLanInstallServices services_;
  ReviewStore<MsiLanKeptReview, &MsiLanKeptReview::id> reviews_{};
};

}  // namespace quillet::vendors::msi
