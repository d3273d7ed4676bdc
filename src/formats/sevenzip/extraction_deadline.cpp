/*
 * Tells a long decoding step when to stop: a raised cancel flag answers at once without asking the
 * clock, otherwise the time since construction is compared with the limit.
 */
#include "formats/sevenzip/extraction_deadline.h"

namespace quillet::formats::sevenzip {

ExtractionDeadline::ExtractionDeadline(const std::atomic<bool>& cancel, base::MonotonicClock& clock,
                                       std::chrono::nanoseconds limit)
    : cancel_(&cancel), clock_(&clock), started_(clock.now()), limit_(limit) {}

bool ExtractionDeadline::expired() const {
  if (cancel_->load(std::memory_order_relaxed)) return true;
  const std::chrono::nanoseconds now = clock_->now();
  return now > started_ && now - started_ > limit_;
}

}  // namespace quillet::formats::sevenzip
