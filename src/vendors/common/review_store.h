// The one review a vendor's download operations keep between showing it and
// the download it allows.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace quillet::vendors {

// A newer review replaces the kept one; a download takes it once, and only
// while the scan results it was made over are still those of its generation:
// clearing them since drops it. `kId` names the review's plan identifier.
template <typename Review, auto kId>
class ReviewStore {
 public:
  void keep(Review review, std::uint64_t generation) {
    const std::lock_guard lock(mutex_);
    stored_ = Stored{.review = std::move(review), .generation = generation};
  }

  std::optional<Review> take(std::string_view plan_id, std::uint64_t generation) {
    std::optional<Stored> taken;
    {
      const std::lock_guard lock(mutex_);
      if (!stored_ || (*stored_).review.*kId != plan_id) return std::nullopt;
      taken = std::exchange(stored_, std::nullopt);
    }
    if (taken->generation != generation) return std::nullopt;
    return std::move(taken->review);
  }

 private:
  struct Stored {
    Review review{};
    std::uint64_t generation = 0;
  };

  std::mutex mutex_{};
  std::optional<Stored> stored_{};
};

}  // namespace quillet::vendors
