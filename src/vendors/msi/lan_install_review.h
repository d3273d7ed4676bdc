#pragma once

// The installation review of the Realtek LAN driver: one verified download of
// the library proved to be exactly the reviewed package for the onboard device
// of the supported board, its INF reviewed, the live device read by the
// read-only preflight script, all of it bound into one digest. Nothing on the
// machine changes; what stands against an installation is listed as blockers.

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/network_policy.h"
#include "model/scan/inventory.h"
#include "vendors/msi/install_records.h"
#include "vendors/msi/lan_inf_review.h"
#include "vendors/msi/msi_downloads.h"

namespace quillet::vendors::msi {

inline constexpr std::string_view kMsiLanOfferIdPrefix = "msi-realtek:lan:";
inline constexpr std::string_view kMsiLanMemberDirectory = "realtek_pcielan_10.79.50.1003/WIN10/64";

// What the review reaches; all of it outlives the call.
struct MsiLanReviewServices {
  const downloads::NetworkPolicy& network;
  base::WallClock& clock;
  base::UuidSource& uuids;
  // The preflight script's printed answer to one request, or its failure.
  std::function<Result<std::string>(std::string_view request)> run_preflight{};
  const MsiLanInstallFacts& facts = msi_lan_install_facts();
};

// The review with the binding an installation request must carry.
struct MsiLanInstallPlan {
  MsiInstallReview review{};
  std::string binding{};
};

// The core of the review over a fresh download review of the offer.
Result<MsiLanInstallPlan> plan_msi_lan_install(const model::Inventory& inventory, const MsiDownloadReview& download,
                                               const MsiLanReviewServices& services);

// The review of the library entry whose receipt is `receipt`, for the offer `key`.
Result<MsiLanInstallPlan> review_msi_lan_install(const model::Inventory& inventory, std::string_view key,
                                                 const StagedMsiPackage& receipt, const MsiLanReviewServices& services);

}  // namespace quillet::vendors::msi
