/*
 * Checks how an active display configuration becomes a diagnostics answer with names, resolution,
 * refresh rate, HDR state, findings and stated limitations. Most tests write a JSON configuration
 * into the machine root, then call collect(), which opens that configuration afresh and reads it
 * under a fixed clock. One test compares the whole serialized answer, a table varies one property
 * of a single path at a time, and others cover query errors and configurations that keep changing.
 * The last test passes its own DisplayConfig straight to the collector, to report counts that the
 * JSON cases do not produce.
 */
#include "windows_services/display_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

// A display configuration written into the machine root as Windows would report it.
class DisplayDiagnosticsTest : public test::MachineFixture {
 protected:
  // Replaces the whole configuration, so a loop can call it once per case; it has to run before
  // collect().
  void write_displays(std::string_view json) { test::write_file(root_.file(platform::kDisplaysFile), json); }

  // One active path from source 0 of adapter 7 to target 257, its source mode first in the mode list;
  // `path_fields` adds to or replaces the refresh rate and mode index.
  static std::string single_path(
      std::string_view path_fields, std::string_view target_fields,
      std::string_view mode_fields = R"("infoType":1,"id":0,"adapter":7,"width":2560,"height":1440)") {
    // A case that sets no refresh rate has 60 Hz.
    const std::string refresh = path_fields.find("refresh") == std::string_view::npos
                                    ? R"(,"refreshNumerator":60000,"refreshDenominator":1000)"
                                    : "";
    // Fragments are joined as text: path_fields and target_fields must be empty or start with a
    // comma, while mode_fields follows an opening brace and must not. The defaults are chosen by
    // substring, so naming either refresh key drops both default refresh values and the caller has
    // to give the pair. With an empty path_fields the path gets 60000/1000 = 60 Hz and mode index
    // 0.
    return std::string(R"({"paths":[{"sourceAdapter":7,"sourceId":0,"targetAdapter":7,"targetId":257)") + refresh +
           (path_fields.find("sourceModeInfo") == std::string_view::npos ? R"(,"sourceModeInfo":0)" : "") +
           std::string(path_fields) + R"(}],"modes":[{)" + std::string(mode_fields) +
           R"(}],"targets":[{"adapter":7,"id":257)" + std::string(target_fields) + "}]}";
  }

  // Opens the configuration on each call, so a case sees what was last written. The fixed time is
  // what makes checkedAt predictable in the byte comparison.
  Result<model::DisplayDiagnostics> collect() {
    auto config = platform::open_display_config();
    if (!config) return fail(std::move(config.error()));
    base::ManualClock clock(1'765'000'000);
    return collect_display_diagnostics(**config, clock);
  }
};

// The first path refers to mode 0 and gets 3840 by 2160; 59940/1000 gives 59.94 Hz, and its name
// loses the direction mark, the control character and the outer spaces. The second path's 65537 is
// 0x00010001, whose upper half selects mode 1, an entry of infoType 2 rather than a source mode,
// so its size stays null. Its 0/0 refresh is null too, and without a name it is numbered by
// position as "Display 2".
TEST_F(DisplayDiagnosticsTest, AnswerMatchesItsBytesForAFixedMachine) {
  write_displays(
      R"({"paths":[)"
      R"({"sourceAdapter":7,"sourceId":0,"sourceModeInfo":0,"targetAdapter":7,"targetId":257,)"
      R"("refreshNumerator":59940,"refreshDenominator":1000,"flags":9},)"
      R"({"sourceAdapter":7,"sourceId":1,"sourceModeInfo":65537,"targetAdapter":7,"targetId":258,)"
      R"("refreshNumerator":0,"refreshDenominator":0,"targetAvailable":false,"flags":9}],)"
      R"("modes":[{"infoType":1,"id":0,"adapter":7,"width":3840,"height":2160},)"
      R"({"infoType":2,"id":257,"adapter":7}],)"
      R"("targets":[{"adapter":7,"id":257,"friendlyName":" Velmora\u202e 27Q\u0007 ",)"
      R"("advancedColor2":{"activeColorMode":2,"hdrSupported":true,"hdrUserEnabled":true,"advancedColorActive":true}},)"
      R"({"adapter":7,"id":258,"advancedColorEnabled":true}]})");
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  // Compares the complete text, so field order, explicit nulls and every sentence are fixed; a
  // change of wording in the collector has to be repeated here.
  EXPECT_EQ(
      json::write(*diagnostics),
      R"({"checkedAt":1765000000,"summary":"Read-only active display paths, desktop resolution, configured refresh )"
      R"(and Windows color state.","displays":[{"name":"Velmora 27Q","targetAvailable":true,"width":3840,)"
      R"("height":2160,"refreshHz":59.94,"hdrSupported":true,"hdrEnabled":true,"hdrActive":true,)"
      R"("advancedColorEnabled":true,"colorEvidence":"advancedColorV2","findings":[{"code":"hdrActive",)"
      R"("severity":"info","title":"Windows reports active HDR mode","detail":"The current Windows color mode is )"
      R"(HDR. This does not prove that a specific application or video is producing HDR content or that the panel )"
      R"(is calibrated."}],"limitations":[]},{"name":"Display 2","targetAvailable":false,"width":null,)"
      R"("height":null,"refreshHz":null,"hdrSupported":null,"hdrEnabled":null,"hdrActive":null,)"
      R"("advancedColorEnabled":true,"colorEvidence":"advancedColor","findings":[{"code":"targetUnavailable",)"
      R"("severity":"attention","title":"An active path has an unavailable target","detail":"Windows returned an )"
      R"(active path whose target is unavailable. A connection or topology change may explain this; recheck before )"
      R"(troubleshooting a driver."}],"limitations":["A monitor friendly name was not available for this path.",)"
      R"("A valid desktop source mode was not available for this path. Resolution is unknown.",)"
      R"("A usable configured refresh rate was not available for this path.","This query did not provide )"
      R"(separate HDR support, user preference and active-mode evidence. Legacy advanced color can include wide )"
      R"(color gamut; HDR is not inferred from it."]}],"findings":[],"limitations":["Resolution is the desktop )"
      R"(source size, not a recommendation or proof of the panel's native resolution. Refresh is the configured )"
      R"(path rate, not measured frame rate or a variable-refresh range.","Only active paths visible to this )"
      R"(Windows session are listed. Remote, virtual or non-WDDM sessions may not expose this information.",)"
      R"("Display names are labels, not unique identifiers. No monitor serial number, device path or adapter )"
      R"(identifier is included. No display settings or hardware were changed.","A snapshot cannot establish )"
      R"(flicker, color accuracy, cable quality or driver currency. Values can change while monitors are )"
      R"(connected or disconnected."]})");
}

// No configuration is written here. An empty path list is a valid answer with one finding, and the
// four general limitations are still given.
TEST_F(DisplayDiagnosticsTest, SessionWithoutPathsSaysSoRatherThanFailing) {
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  EXPECT_TRUE(diagnostics->displays.empty());
  ASSERT_EQ(diagnostics->findings.size(), 1U);
  EXPECT_EQ(diagnostics->findings[0].code, "noActivePaths");
  EXPECT_EQ(diagnostics->findings[0].title, "No active display paths were returned");
  EXPECT_EQ(diagnostics->limitations.size(), 4U);
}

// One configuration and the answer expected for its only display. Height has no field because the
// loop requires just that it is present exactly when width is. An empty optional means unknown,
// which differs from false.
struct DisplayPathCase {
  std::string_view label;
  std::string displays;
  std::string name;
  std::optional<std::uint32_t> width;
  std::optional<double> refresh_hz;
  std::optional<bool> hdr_enabled;
  std::optional<bool> hdr_active;
  std::string color_evidence;
  std::vector<std::string> findings;
  std::vector<std::string> limitations;
};

constexpr std::string_view kNameGap = "A monitor friendly name was not available for this path.";
constexpr std::string_view kModeGap =
    "A valid desktop source mode was not available for this path. Resolution is unknown.";
constexpr std::string_view kRefreshGap = "A usable configured refresh rate was not available for this path.";
// Belongs with an empty hdr_active; hdr_enabled can still be known, since it is reported
// separately from the color mode.
constexpr std::string_view kColorModeGap =
    "Windows returned an unrecognized or inconsistent active color mode. Active HDR is unknown.";
// Expected both when only the older query answers and when no color query does, as in the two name
// cases.
constexpr std::string_view kOlderQueryGap =
    "This query did not provide separate HDR support, user preference and active-mode evidence. Legacy advanced "
    "color can include wide color gamut; HDR is not inferred from it.";

// Starts with a comma to fit single_path's target_fields, and supplies a name so that the name gap
// does not appear among a case's limitations.
std::string display_color(std::string_view fields) {
  return R"(,"friendlyName":"Panel","advancedColor2":{)" + std::string(fields) + "}";
}

TEST_F(DisplayDiagnosticsTest, EachPathReadsItsOwnGapsAndFindings) {
  // Mode 0 with no HDR fields gives false for enabled and active and adds no color limitation, so
  // the cases using it show only the gap they are about.
  const std::string sdr = display_color(R"("activeColorMode":0)");
  // The index cases tell the two halves of sourceModeInfo apart. 65535 is 0x0000FFFF: its upper
  // half is 0, so mode 0 gives the width 2560, while the whole value would point far past the
  // single mode. 4294901760 is 0xFFFF0000: its upper half is 65535, the invalid index, so the size
  // is unknown. A name of 64 characters leaves no room for a terminator and counts as missing.
  // Where no more specific finding applies, the path still carries "activePath".
  const std::vector<DisplayPathCase> cases = {
      {"a name of spaces is a numbered display",
       single_path("", R"(,"friendlyName":"   ")"),
       "Display 1",
       2560,
       60.0,
       std::nullopt,
       std::nullopt,
       "unavailable",
       {"activePath"},
       {std::string(kNameGap), std::string(kOlderQueryGap)}},
      {"a name filling the whole field has no end",
       single_path("", ",\"friendlyName\":\"" + std::string(64, 'N') + "\""),
       "Display 1",
       2560,
       60.0,
       std::nullopt,
       std::nullopt,
       "unavailable",
       {"activePath"},
       {std::string(kNameGap), std::string(kOlderQueryGap)}},
      {"a zero refresh is unknown",
       single_path(R"(,"refreshNumerator":0,"refreshDenominator":0)", sdr),
       "Panel",
       2560,
       std::nullopt,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {std::string(kRefreshGap)}},
      {"a refresh beyond ten thousand is unknown",
       single_path(R"(,"refreshNumerator":10001,"refreshDenominator":1)", sdr),
       "Panel",
       2560,
       std::nullopt,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {std::string(kRefreshGap)}},
      {"a mode of another source gives no resolution",
       single_path("", sdr, R"("infoType":1,"id":3,"adapter":7,"width":2560,"height":1440)"),
       "Panel",
       std::nullopt,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {std::string(kModeGap)}},
      {"a mode wider than the limit gives no resolution",
       single_path("", sdr, R"("infoType":1,"id":0,"adapter":7,"width":65537,"height":1440)"),
       "Panel",
       std::nullopt,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {std::string(kModeGap)}},
      {"a virtual-mode path reads its index from the upper half",
       single_path(R"(,"flags":9,"sourceModeInfo":65535)", sdr),
       "Panel",
       2560,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {}},
      {"a virtual-mode path with the invalid source index",
       single_path(R"(,"flags":9,"sourceModeInfo":4294901760)", sdr),
       "Panel",
       std::nullopt,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {std::string(kModeGap)}},
      {"HDR switched off by the user",
       single_path("", display_color(R"("activeColorMode":0,"hdrSupported":true)")),
       "Panel",
       2560,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {}},
      {"HDR enabled while the mode is SDR",
       single_path("", display_color(R"("activeColorMode":0,"hdrSupported":true,"hdrUserEnabled":true)")),
       "Panel",
       2560,
       60.0,
       true,
       false,
       "advancedColorV2",
       {"hdrNotActive"},
       {}},
      {"wide color with advanced color active is not HDR",
       single_path("", display_color(R"("activeColorMode":1,"advancedColorActive":true)")),
       "Panel",
       2560,
       60.0,
       false,
       false,
       "advancedColorV2",
       {"activePath"},
       {}},
      {"HDR mode without HDR support is inconsistent",
       single_path("", display_color(R"("activeColorMode":2,"advancedColorActive":true,"hdrUserEnabled":true)")),
       "Panel",
       2560,
       60.0,
       true,
       std::nullopt,
       "advancedColorV2",
       {"activePath"},
       {std::string(kColorModeGap)}},
      {"an unknown color mode",
       single_path("", display_color(R"("activeColorMode":9)")),
       "Panel",
       2560,
       60.0,
       false,
       std::nullopt,
       "advancedColorV2",
       {"activePath"},
       {std::string(kColorModeGap)}},
      {"only the older color query",
       single_path("", R"(,"friendlyName":"Panel","advancedColorEnabled":false)"),
       "Panel",
       2560,
       60.0,
       std::nullopt,
       std::nullopt,
       "advancedColor",
       {"activePath"},
       {std::string(kOlderQueryGap)}},
  };
  for (const DisplayPathCase& c : cases) {
    SCOPED_TRACE(c.label);
    write_displays(c.displays);
    auto diagnostics = collect();
    ASSERT_TRUE(diagnostics) << diagnostics.error().text;
    ASSERT_EQ(diagnostics->displays.size(), 1U);
    const model::DisplayTarget& display = diagnostics->displays[0];
    EXPECT_EQ(display.name, c.name);
    EXPECT_EQ(display.width, c.width);
    EXPECT_EQ(display.height.has_value(), c.width.has_value());
    EXPECT_EQ(display.refresh_hz, c.refresh_hz);
    EXPECT_EQ(display.hdr_enabled, c.hdr_enabled);
    EXPECT_EQ(display.hdr_active, c.hdr_active);
    EXPECT_EQ(display.color_evidence, c.color_evidence);
    std::vector<std::string> codes;
    for (const auto& finding : display.findings) codes.push_back(finding.code);
    EXPECT_EQ(codes, c.findings);
    EXPECT_EQ(display.limitations, c.limitations);
    // Findings about one path stay with its display; the top-level list is for the configuration
    // as a whole, such as having no paths.
    EXPECT_TRUE(diagnostics->findings.empty());
  }
}

TEST_F(DisplayDiagnosticsTest, RefusedOrUnsettledConfigurationAnswersItsText) {
  // The sources differ and only the target repeats, so it is the target that has to be unique
  // among paths.
  const std::string two_paths_same_target =
      R"({"paths":[{"targetAdapter":7,"targetId":1},{"sourceId":1,"targetAdapter":7,"targetId":1}]})";
  std::string too_many_paths = R"({"paths":[)";
  // Counts from 0 through 64 and so makes 65 paths. Each target id is different, which keeps the
  // duplicate check from answering in place of the limit.
  for (int i = 0; i <= 64; ++i)
    too_many_paths += (i == 0 ? "" : ",") + std::string(R"({"targetId":)") + std::to_string(i) + "}";
  too_many_paths += "]}";
  // Errors 5 and 50 have texts of their own; 31 stands for the rest, whose number is put into a
  // general text. Paths that leave out flags count as active, so the inactive case must write 0.
  const struct {
    std::string displays;
    std::string_view text;
  } cases[] = {
      {R"({"queryError":5})",
       "Windows could not expose display configuration to this session. A remote or non-console session can cause "
       "this; no settings were changed."},
      {R"({"queryError":50})",
       "This Windows graphics configuration does not support the CCD display query. No settings were changed."},
      {R"({"queryError":31})", "Windows display configuration query failed (error 31). No settings were changed."},
      {R"({"growingQueries":3,"paths":[{}]})", kDisplayChangingText},
      {R"({"paths":[{"flags":0}]})", kDisplayInactivePathText},
      {two_paths_same_target, kDisplayDuplicateTargetText},
      {too_many_paths, kDisplayLimitText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.displays);
    write_displays(c.displays);
    auto diagnostics = collect();
    ASSERT_FALSE(diagnostics);
    EXPECT_EQ(diagnostics.error().text, c.text);
  }
}

TEST_F(DisplayDiagnosticsTest, ConfigurationThatSettlesWithinThreeQueriesIsRead) {
  // Two growing queries still leave a third that can succeed, whereas three of them are refused in
  // the test above. The path and the target both omit the adapter and still match, so the name is
  // found.
  write_displays(R"({"growingQueries":2,"paths":[{"targetId":4}],"targets":[{"id":4,"friendlyName":"Wall"}]})");
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  ASSERT_EQ(diagnostics->displays.size(), 1U);
  EXPECT_EQ(diagnostics->displays[0].name, "Wall");
}

// Windows may fill more entries than the buffers hold; the counts are not trusted.
class OverfillingDisplayConfig final : public platform::DisplayConfig {
 public:
  // Announces one path and no modes, which is the room the caller is told to provide; 0 reports
  // success.
  std::uint32_t buffer_sizes(std::uint32_t& path_count, std::uint32_t& mode_count) override {
    path_count = 1;
    mode_count = 0;
    return 0;
  }
  std::uint32_t query(std::uint32_t& path_count, std::span<platform::DisplayPath>, std::uint32_t& mode_count,
                      std::span<platform::DisplayMode>) override {
    // Claims two paths after announcing one, and still reports success, so only a comparison of
    // the counts can refuse it.
    path_count = 2;
    mode_count = 0;
    return 0;
  }
  // These lookups succeed and leave their output untouched, so a failing name or color query
  // cannot be the cause of the refusal.
  std::uint32_t target_name(std::uint64_t, std::uint32_t, platform::MonitorName&) override { return 0; }
  std::uint32_t advanced_color_2(std::uint64_t, std::uint32_t, platform::AdvancedColorInfo2&) override { return 0; }
  std::uint32_t advanced_color(std::uint64_t, std::uint32_t, platform::AdvancedColorInfo&) override { return 0; }
};

TEST(DisplayDiagnostics, CountsBeyondTheBuffersAreRefused) {
  OverfillingDisplayConfig config;
  base::ManualClock clock(1);
  auto diagnostics = collect_display_diagnostics(config, clock);
  ASSERT_FALSE(diagnostics);
  EXPECT_EQ(diagnostics.error().text, kDisplayCountsText);
}

}  // namespace
}  // namespace quillet::windows_services
