#pragma once

// The time bound of one long decoding step: the caller's cancellation flag and
// a limit counted on the monotonic clock from the step's start. Every read of
// the archive decoders asks it before doing work, so cancelling takes effect
// within one 64 KiB step.

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace quillet::formats::sevenzip {

inline constexpr std::chrono::seconds kMetadataDecodeLimit{180};
inline constexpr std::chrono::seconds kStreamValidationLimit{180};
inline constexpr std::chrono::seconds kFolderExtractionLimit{600};

class ExtractionDeadline {
 public:
  // Starts now; the flag and the clock must outlive the deadline.
  ExtractionDeadline(const std::atomic<bool>& cancel, base::MonotonicClock& clock, std::chrono::nanoseconds limit);

  // Exactly the limit still counts as in time, and a clock that reads earlier
  // than the start counts as no time passed.
  bool expired() const;
  const std::atomic<bool>& cancel_flag() const { return *cancel_; }
  base::MonotonicClock& clock() const { return *clock_; }

 private:
  const std::atomic<bool>* cancel_;
  base::MonotonicClock* clock_;
  std::chrono::nanoseconds started_;
  std::chrono::nanoseconds limit_;
};

}  // namespace quillet::formats::sevenzip
