#pragma once

// Where the main window was left, and whether that rectangle still sits sensibly on the primary
// display's work area. All values are logical pixels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "json/record_fwd.h"

namespace quillet::desktop {

inline constexpr std::string_view kPlacementFile = "window-placement.json";
// The file holds four numbers; anything much larger is not ours and is not read on the window's
// thread.
inline constexpr std::uint64_t kMaxPlacementFileBytes = 4'096;

// The main window's minimum size.
inline constexpr double kMinWindowWidth = 820;
inline constexpr double kMinWindowHeight = 600;
// Moves and resizes closer together than this are not written.
inline constexpr std::chrono::milliseconds kPlacementWriteSpacing{400};

struct Placement {
  double w = 0;  // client area
  double h = 0;
  double x = 0;  // outer frame, screen coordinates
  double y = 0;

  friend bool operator==(const Placement&, const Placement&) = default;
  static const json::RecordTable<Placement> json_table;
};

struct WorkArea {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

struct WindowSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// `rx` and `ry` are the position relative to the work area's origin.
bool placement_fits_monitor(double w, double h, double rx, double ry, double work_width, double work_height);
bool placement_fits_work_area(const Placement& placement, const WorkArea& area);

// Three quarters of the work area within 1000 × 700 and 1280 × 820, keeping a margin on large
// areas and never more than the area itself.
WindowSize default_window_size(double work_width, double work_height);

// Missing, unreadable, oversized or malformed: none.
std::optional<Placement> load_window_placement(const std::filesystem::path& folder);
// Silent: a failed write leaves the earlier file as it was.
void save_window_placement(const std::filesystem::path& folder, const Placement& placement);

// The save side for the whole run: skips a rectangle written last, spaces writes apart and never
// writes one that fails the check.
class PlacementState {
 public:
  PlacementState(std::filesystem::path folder, base::MonotonicClock& clock);

  // True when the rectangle was handed to the file.
  bool save(const Placement& placement, const std::optional<WorkArea>& area);

 private:
  const std::filesystem::path folder_;
  base::MonotonicClock& clock_;
  std::mutex mutex_;
  std::optional<Placement> last_;
  std::chrono::nanoseconds last_written_at_;
};

}  // namespace quillet::desktop
