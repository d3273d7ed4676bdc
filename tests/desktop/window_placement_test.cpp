/*
 * Checks how a window's starting size is chosen, which saved rectangles are accepted again, and
 * how a placement travels to disk and back. The first two tests feed tables of numbers to plain
 * functions. The others share a fixture whose temporary folder holds one placement file, written
 * as raw text by the test or through the code under test. The saver test runs on a clock moved by
 * hand, so its order of saves and sleeps gives each expectation its meaning.
 */
#include "desktop/window_placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "support/temp_folder.h"

namespace quillet::desktop {
namespace {

using namespace std::chrono_literals;

TEST(WindowPlacement, DefaultSizeIsThreeQuartersWithinBoundsAndMargins) {
  const struct {
    double width, height;
    WindowSize expected;
  } cases[] = {
      {1920, 1040, {1280, 780}}, {1366, 728, {1024, 700}}, {1280, 680, {1000, 680}},
      {3840, 2100, {1280, 820}}, {800, 560, {800, 560}},
  };
  // Three quarters of 1920 is 1440, cut to 1280, while 780 out of 1040 stands. From 1366 by 728
  // come 1024.5, expected as 1024, and 546, raised to 700. On 1280 by 680 the raised height would
  // not fit, so the area's own 680 wins.
  for (const auto& each : cases) {
    EXPECT_EQ(default_window_size(each.width, each.height), each.expected) << each.width << "x" << each.height;
  }
}

TEST(WindowPlacement, AcceptsOnlyRectanglesThatSitSensiblyOnTheWorkArea) {
  const struct {
    const char* name;
    double w, h, rx, ry;
    bool accepted;
  } cases[] = {
      {"ordinary", 1000, 700, 100, 100, true},
      {"too narrow", 800, 700, 100, 100, false},
      {"too low", 1000, 599, 100, 100, false},
      {"left edge 9 pixels out", 1000, 700, -9, 100, false},
      {"left edge 8 pixels out", 1000, 700, -8, 100, true},
      {"past the right edge", 1000, 700, 929, 100, false},
      {"left half of full height at the top", 960, 1030, 0, 0, false},
      {"the same half lowered", 960, 1030, 0, 10, true},
      {"the whole area less 10", 1910, 1030, 5, 5, false},
      {"not a number", std::nan(""), 700, 0, 0, false},
  };
  // Right of the area, 929 + 1000 is 1929, nine pixels over 1920. The half-width window is refused
  // at the top but accepted ten pixels lower, so position matters there and not size alone.
  for (const auto& each : cases) {
    EXPECT_EQ(placement_fits_monitor(each.w, each.h, each.rx, each.ry, 1920, 1040), each.accepted) << each.name;
  }
  // A window wholly on a second monitor right of the primary one is off the primary work area.
  EXPECT_FALSE(placement_fits_work_area({.w = 1000, .h = 700, .x = 2000, .y = 100}, {0, 0, 1920, 1040}));
  // The same rectangle now starts 80 pixels into an area whose own left edge is 1920, so positions
  // count relative to the area's origin.
  EXPECT_TRUE(placement_fits_work_area({.w = 1000, .h = 700, .x = 2000, .y = 100}, {1920, 0, 1920, 1040}));
}

class PlacementFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / kPlacementFile; }
  test::TempFolder folder_;
};

TEST_F(PlacementFile, ReadsBothFormsAndTreatsAnythingElseAsAbsent) {
  const struct {
    const char* text;
    std::optional<Placement> expected;
  } cases[] = {
      {R"({"h":700,"w":1000,"y":10,"x":10,"extra":[1]})", Placement{1000, 700, 10, 10}},
      {" [1000, 700.5, -4, 10] \n", Placement{1000, 700.5, -4, 10}},
      {R"({"w":1000,"w":1000,"h":700,"x":10,"y":10})", std::nullopt},
      {R"({"w":1000,"h":700,"x":10})", std::nullopt},
      {R"({"w":1000,"h":700,"x":10,"y":10} x)", std::nullopt},
      {"[1000,700,10]", std::nullopt},
      {R"({"w":"1000","h":700,"x":10,"y":10})", std::nullopt},
  };
  // Key order and unknown keys do not matter, but a repeated key refuses the file even when both
  // values agree, and so does text after the closing brace.
  for (const auto& each : cases) {
    test::write_file(file(), each.text);
    EXPECT_EQ(load_window_placement(folder_.path()), each.expected) << each.text;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(load_window_placement(folder_.path()), std::nullopt);
}

TEST_F(PlacementFile, AFileAboveTheBoundIsNotRead) {
  const std::string valid = R"({"w":1000,"h":700,"x":10,"y":10})";
  // Trailing spaces are harmless JSON, so the two files differ only in length: the first is
  // exactly at the bound, the second one byte over.
  test::write_file(file(), valid + std::string(kMaxPlacementFileBytes - valid.size(), ' '));
  EXPECT_TRUE(load_window_placement(folder_.path()));
  test::write_file(file(), valid + std::string(kMaxPlacementFileBytes - valid.size() + 1, ' '));
  EXPECT_EQ(load_window_placement(folder_.path()), std::nullopt);
}

TEST_F(PlacementFile, WritesTheFourKeysInOrderWithAFractionalPart) {
  save_window_placement(folder_.path(), {.w = 1280, .h = 780, .x = 5.5, .y = -0.25});
  EXPECT_EQ(test::read_file(file()), R"({"w":1280.0,"h":780.0,"x":5.5,"y":-0.25})");
}

TEST_F(PlacementFile, TheSaverSkipsRepeatsAndChangesWithinTheSpacing) {
  base::ManualClock clock(1'000);
  PlacementState saver(folder_.path(), clock);
  const WorkArea area{0, 0, 1920, 1040};
  const Placement first{1000, 700, 10, 10};
  const Placement second{1000, 700, 110, 10};

  EXPECT_TRUE(saver.save(first, area));
  clock.sleep_for(100ms);
  EXPECT_FALSE(saver.save(second, area));
  EXPECT_EQ(load_window_placement(folder_.path()), first);
  // This makes 500 ms since the first write. The repeat is refused, yet the next save still
  // succeeds, so a refused save does not restart the spacing.
  clock.sleep_for(400ms);
  EXPECT_FALSE(saver.save(first, area)) << "the rectangle written last";
  EXPECT_TRUE(saver.save(second, area));
  clock.sleep_for(1s);
  EXPECT_FALSE(saver.save({1000, 700, 2000, 10}, area)) << "off the work area";
  EXPECT_FALSE(saver.save({819, 700, 10, 10}, std::nullopt)) << "below the minimum";
  // No time has passed since the two refusals above, and the same rectangle that was off the area
  // is now written.
  EXPECT_TRUE(saver.save({1000, 700, 2000, 10}, std::nullopt)) << "no work area: the check is skipped";
  EXPECT_EQ(load_window_placement(folder_.path()), (Placement{1000, 700, 2000, 10}));
}

}  // namespace
}  // namespace quillet::desktop
