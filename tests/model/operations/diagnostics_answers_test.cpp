/*
 * Pins the JSON text of the display, audio, network, restart and companion answers. Each test
 * fills structs in memory, passes them to json::write and compares the whole text, so key names,
 * key order, enumeration words and number formatting all count. Fields left unset are still
 * written, as null, an empty string, an empty list or their default, so the set of keys does not
 * depend on what was found.
 */
#include "model/operations/diagnostics_answers.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

TEST(DiagnosticsAnswers, DisplayAnswerWritesEveryKeyWithNullsForMissingModes) {
  DisplayDiagnostics diagnostics{.checked_at = 1700000000, .summary = "S", .limitations = {"L"}};
  // Leaves the size unset, while the second display leaves the HDR fields unset, so both forms of
  // these keys are covered. hdr_enabled is false and hdr_active is unset: the first is written as
  // false and the second as null, which keeps "off" apart from "not known".
  diagnostics.displays.push_back(DisplayTarget{.name = "Panel",
                                               .target_available = true,
                                               .refresh_hz = 60.0,
                                               .hdr_supported = true,
                                               .hdr_enabled = false,
                                               .color_evidence = "unavailable",
                                               .findings = {{"hdrNotActive", "info", "T", "D"}}});
  // color_evidence is not set here and comes out as an empty string, not as null like the HDR
  // fields. 59.94 has to be written without extra digits.
  diagnostics.displays.push_back(DisplayTarget{.name = "TV", .width = 3840, .height = 2160, .refresh_hz = 59.94});
  EXPECT_EQ(json::write(diagnostics),
            R"({"checkedAt":1700000000,"summary":"S","displays":[)"
            R"({"name":"Panel","targetAvailable":true,"width":null,"height":null,"refreshHz":60.0,)"
            R"("hdrSupported":true,"hdrEnabled":false,"hdrActive":null,"advancedColorEnabled":null,)"
            R"("colorEvidence":"unavailable","findings":[{"code":"hdrNotActive","severity":"info","title":"T",)"
            R"("detail":"D"}],"limitations":[]},)"
            R"({"name":"TV","targetAvailable":false,"width":3840,"height":2160,"refreshHz":59.94,"hdrSupported":null,)"
            R"("hdrEnabled":null,"hdrActive":null,"advancedColorEnabled":null,"colorEvidence":"","findings":[],)"
            R"("limitations":[]}],"findings":[],"limitations":["L"]})");
  // An answer with nothing filled in still has its five keys, with 0 for the time and [] for the
  // lists.
  EXPECT_EQ(json::write(DisplayDiagnostics{}),
            R"({"checkedAt":0,"summary":"","displays":[],"findings":[],"limitations":[]})");
}

TEST(DiagnosticsAnswers, AudioAnswerWritesWordsAndMissingControlsAsNull) {
  AudioDiagnostics diagnostics{.checked_at = 5, .summary = "S"};
  // The roles are written as words in the order given here.
  diagnostics.endpoints.push_back(AudioEndpoint{.name = "Speakers",
                                                .flow = AudioFlow::Render,
                                                .state = AudioEndpointState::Active,
                                                .default_roles = {AudioRole::Console, AudioRole::Multimedia},
                                                .muted = false,
                                                .volume_percent = 42.5});
  diagnostics.endpoints.push_back(
      AudioEndpoint{.name = "Mic", .flow = AudioFlow::Capture, .state = AudioEndpointState::NotPresent});
  // Index 0 is a real position and must not be confused with a missing one, which the next entry
  // writes as null.
  diagnostics.defaults.push_back({AudioFlow::Render, AudioRole::Communications, AudioDefaultStatus::Available, 0});
  diagnostics.defaults.push_back({AudioFlow::Capture, AudioRole::Console, AudioDefaultStatus::NoDevice, std::nullopt});
  EXPECT_EQ(json::write(diagnostics),
            R"({"checkedAt":5,"summary":"S","endpoints":[)"
            R"({"name":"Speakers","flow":"render","state":"active","defaultRoles":["console","multimedia"],)"
            R"("muted":false,"volumePercent":42.5,"findings":[],"limitations":[]},)"
            R"({"name":"Mic","flow":"capture","state":"notPresent","defaultRoles":[],"muted":null,)"
            R"("volumePercent":null,"findings":[],"limitations":[]}],)"
            R"("defaults":[{"flow":"render","role":"communications","status":"available","endpointIndex":0},)"
            R"({"flow":"capture","role":"console","status":"noDevice","endpointIndex":null}],)"
            R"("findings":[],"limitations":[]})");
}

TEST(DiagnosticsAnswers, SmallAnswersWriteAbsentValuesAsNull) {
  // The status "unavailable" is the struct's own default, as only detail is set. The counts are
  // null and not 0, so a count that was not taken does not read as no routes.
  EXPECT_EQ(json::write(NetworkRouting{.detail = "d"}),
            R"({"status":"unavailable","ipv4DefaultRouteCount":null,"ipv6DefaultRouteCount":null,)"
            R"("matchedUpAdapterCount":null,"detail":"d"})");
  EXPECT_EQ(json::write(RestartPlan{.id = "r", .created_at = 1, .expires_at = 301}),
            R"({"id":"r","createdAt":1,"expiresAt":301,"warnings":[]})");
  // Initialized by position with three strings, so swapping members in the struct would still
  // compile; the comparison with the named keys catches it.
  EXPECT_EQ(json::write(RestartResult{"r", "requested", "m"}),
            R"({"requestId":"r","status":"requested","message":"m"})");
  EXPECT_EQ(json::write(CompanionStatus{1, "not-installed", "PC Morrowby", "m", std::nullopt}),
            R"({"protocolVersion":1,"status":"not-installed","name":"PC Morrowby","message":"m","entryRoute":null})");
}

}  // namespace
}  // namespace quillet::model
