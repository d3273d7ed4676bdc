#pragma once

// The one reviewed Intel Ethernet kit request a kit may be written from: kept
// when its export fails, so the user may try another folder, and gone once a
// kit was written or a new review starts.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vendors/intel/intel_ethernet_kit_records.h"

namespace quillet::vendors::intel {

struct EthernetReview {
  // A version-4 UUID; empty for the review of this PC's own kit.
  std::string id{};
  std::string model{};
  std::vector<EthernetAdapterModel> adapters{};
  std::uint64_t size_bytes = 0;
  std::string file_name{};
  // The target configuration digest the kit's manifest binds.
  std::string configuration{};
  std::uint64_t expires_at = 0;
};

class EthernetReviewSlot {
 public:
  void clear() {
    const std::lock_guard lock(mutex_);
    review_.reset();
  }
  void keep(EthernetReview review) {
    const std::lock_guard lock(mutex_);
    review_ = std::move(review);
  }
  // A copy of the kept review when `id` names it byte for byte; the slot keeps it.
  std::optional<EthernetReview> find(std::string_view id) const {
    const std::lock_guard lock(mutex_);
    if (!review_ || review_->id != id) return std::nullopt;
    return review_;
  }
  // Empties the slot when it still holds the review named `id`.
  void use_up(std::string_view id) {
    const std::lock_guard lock(mutex_);
    if (review_ && review_->id == id) review_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<EthernetReview> review_{};
};

}  // namespace quillet::vendors::intel
