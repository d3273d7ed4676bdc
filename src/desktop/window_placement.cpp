/*
 * Decides which window rectangles are worth keeping, and reads and writes the kept one as JSON.
 * Saving runs the size and fit checks first, then compares with the last rectangle and its time
 * under a lock, and only then writes. Loading checks nothing but the file itself, so a caller must
 * test the result against the current work area.
 */
#include "desktop/window_placement.h"

#include <algorithm>
#include <cmath>

#include "json/record.h"
#include "platform/state_file.h"

namespace quillet::desktop {
namespace {

// Frames may overhang the work area by their invisible resize borders.
constexpr double kEdgeTolerance = 8;
// A rectangle this close to the whole area in both directions is a maximized or snapped window.
constexpr double kFillTolerance = 16;
constexpr double kDefaultMargin = 24;
constexpr double kDefaultShare = 0.75;
constexpr WindowSize kDefaultMinimum{1000, 700};
constexpr WindowSize kDefaultMaximum{1280, 820};

// The outer maximum is the room available: the area less the margin, or the smaller of area and
// minimum if that is greater. A width of 1920 gives 1440, cut to 1280; 1010 gives 1000, as the
// margin yields to the minimum; 900 gives 900.
double default_extent(double area, double minimum, double maximum) {
  return std::floor(std::min(std::min(std::max(kDefaultShare * area, minimum), maximum),
                             std::max(area - kDefaultMargin, std::min(area, minimum))));
}

}  // namespace

const json::RecordTable<Placement> Placement::json_table{
    "Placement",
    json::Lenient,
    json::field("w", &Placement::w),
    json::field("h", &Placement::h),
    json::field("x", &Placement::x),
    json::field("y", &Placement::y),
};

bool placement_fits_monitor(double w, double h, double rx, double ry, double work_width, double work_height) {
  // A NaN makes every comparison below false, so it would slip past the refusals if it were not
  // caught here.
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(rx) || !std::isfinite(ry)) return false;
  if (w < kMinWindowWidth || h < kMinWindowHeight) return false;
  if (rx < -kEdgeTolerance || ry < -kEdgeTolerance) return false;
  if (rx + w > work_width + kEdgeTolerance || ry + h > work_height + kEdgeTolerance) return false;
  // A window snapped to one half is refused here: on a 1920 × 1040 area, 960 × 1040 at 0, 0 has
  // full height and touches the left side.
  const bool full_height_at_top = ry <= kEdgeTolerance && h >= work_height - kFillTolerance;
  const bool touches_side = rx + w >= work_width - kEdgeTolerance || rx <= kEdgeTolerance;
  if (full_height_at_top && touches_side) return false;
  return w < work_width - kFillTolerance || h < work_height - kFillTolerance;
}

bool placement_fits_work_area(const Placement& placement, const WorkArea& area) {
  return placement_fits_monitor(placement.w, placement.h, placement.x - area.left, placement.y - area.top, area.width,
                                area.height);
}

WindowSize default_window_size(double work_width, double work_height) {
  return {default_extent(work_width, kDefaultMinimum.width, kDefaultMaximum.width),
          default_extent(work_height, kDefaultMinimum.height, kDefaultMaximum.height)};
}

std::optional<Placement> load_window_placement(const std::filesystem::path& folder) {
  auto text = platform::read_state_file(folder / kPlacementFile, kMaxPlacementFileBytes);
  if (!text) return std::nullopt;
  auto placement = json::read<Placement>(*text);
  if (!placement) return std::nullopt;
  return *placement;
}

void save_window_placement(const std::filesystem::path& folder, const Placement& placement) {
  // Nothing here reaches the user: the next move writes again.
  (void)platform::write_state_file(folder, kPlacementFile, json::write(placement), false);
}

PlacementState::PlacementState(std::filesystem::path folder, base::MonotonicClock& clock)
    : folder_(std::move(folder)), clock_(clock), last_written_at_(clock.now()) {}

bool PlacementState::save(const Placement& placement, const std::optional<WorkArea>& area) {
  // Repeats the minimum from the fit check because that check is skipped when no work area is
  // known.
  if (placement.w < kMinWindowWidth || placement.h < kMinWindowHeight) return false;
  if (area && !placement_fits_work_area(placement, *area)) return false;
  const std::lock_guard lock(mutex_);
  const std::chrono::nanoseconds now = clock_.now();
  if (last_) {
    if (*last_ == placement) return false;
    // A rectangle refused here is not remembered, so the same one can be offered again once the
    // spacing has passed.
    if (now - last_written_at_ < kPlacementWriteSpacing) return false;
  }
  last_ = placement;
  last_written_at_ = now;
  // Written under the lock, so that concurrent saves reach the file in the same order as they set
  // the last rectangle.
  save_window_placement(folder_, placement);
  return true;
}

}  // namespace quillet::desktop
