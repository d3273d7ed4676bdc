/*
 * Runs the audio diagnostics against endpoints described as JSON in the machine root. A test
 * writes the description with write_audio(), then collect() opens the audio system, gathers a
 * snapshot under a fixed clock and returns it or the error. The tests check the complete
 * serialized answer, the finding and limitations of single endpoints, how default roles map to
 * endpoint indexes, and the error text of failing steps. Tests that loop over cases write a new
 * description before collecting again.
 */
#include "windows_services/audio_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

using model::AudioDefault;
using model::AudioDefaultStatus;
using model::AudioEndpointState;
using model::AudioFlow;
using model::AudioRole;

// The audio endpoints written into the machine root as Core Audio would report them.
class AudioDiagnosticsTest : public test::MachineFixture {
 protected:
  // Takes the JSON as raw text, so a test can leave members out or give values out of range. It
  // must run before collect().
  void write_audio(std::string_view json) { test::write_file(root_.file(platform::kAudioFile), json); }

  // Opens the audio system anew on each call, after the test has written its file. A failure to
  // open is passed on as this function's own error, so callers check one result for both steps.
  Result<model::AudioDiagnostics> collect() {
    auto system = platform::open_audio_system();
    if (!system) return fail(std::move(system.error()));
    // The fixed time comes back as checkedAt, which lets the serialized answer be compared as a
    // constant.
    base::ManualClock clock(1'765'000'000);
    return collect_audio_diagnostics(**system, clock);
  }

  // Keeps order and duplicates, so comparing the result with a vector also proves that no further
  // finding was added.
  static std::vector<std::string> finding_codes(const std::vector<model::DiagnosticFinding>& findings) {
    std::vector<std::string> codes;
    for (const auto& finding : findings) codes.push_back(finding.code);
    return codes;
  }
};

// The input reaches several paths at once. The first endpoint gives no state and counts as active;
// the second has state 8, unplugged, so its controls stay null. The capture endpoint has no name
// and gets a numbered one with a limitation. Of the capture defaults two are absent and become
// noDevice, while the failing communications query becomes unknown and raises the defaultUnknown
// finding.
TEST_F(AudioDiagnosticsTest, AnswerMatchesItsBytesForAFixedMachine) {
  write_audio(R"({"render":{"endpoints":[)"
              R"({"id":"{0.0.0.00000000}.{a1}","friendlyName":"Velmora Speakers","muted":false,"volume":0.5},)"
              R"({"id":"{0.0.0.00000000}.{a2}","state":8,"friendlyName":"Headphones"}],)"
              R"("defaults":{"console":"{0.0.0.00000000}.{a1}","multimedia":"{0.0.0.00000000}.{a1}",)"
              R"("communications":"{0.0.0.00000000}.{a2}"}},)"
              R"("capture":{"endpoints":[{"id":"{0.0.1.00000000}.{b1}","muted":true,"volume":0}],)"
              R"("defaultResults":{"communications":2147500037}}})");
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  // Comparing the whole text fixes member order, number format and nulls as well as values. Volume
  // 0.5 must appear as 50.0, and a volume of zero as 0.0 rather than null. The muted capture
  // endpoint reports only "muted", although its volume is zero too.
  EXPECT_EQ(
      json::write(*diagnostics),
      R"({"checkedAt":1765000000,"summary":"Read-only Windows audio endpoints, default roles and endpoint volume )"
      R"(controls.","endpoints":[{"name":"Velmora Speakers","flow":"render","state":"active",)"
      R"("defaultRoles":["console","multimedia"],"muted":false,"volumePercent":50.0,"findings":[{"code":"active",)"
      R"("severity":"info","title":"Endpoint is active","detail":"Windows reports this endpoint available. No )"
      R"(sound or recording was tested; active does not prove that speakers, microphones or application audio )"
      R"(work."}],"limitations":[]},{"name":"Headphones","flow":"render","state":"unplugged",)"
      R"("defaultRoles":["communications"],"muted":null,"volumePercent":null,"findings":[{"code":"unplugged",)"
      R"("severity":"info","title":"Endpoint is unplugged","detail":"Windows reports no connection for this )"
      R"(endpoint. A cable, switched-off monitor or disconnected headset may explain it; this is not proof of a )"
      R"(faulty driver."}],"limitations":[]},{"name":"Recording endpoint 1","flow":"capture","state":"active",)"
      R"("defaultRoles":[],"muted":true,"volumePercent":0.0,"findings":[{"code":"muted","severity":"attention",)"
      R"("title":"Endpoint mute is enabled","detail":"Windows reports endpoint mute enabled. This can explain )"
      R"(silence for applications using this endpoint, but application routing and session controls were not )"
      R"(inspected."}],"limitations":["The endpoint friendly name was unavailable or exceeded the text limit."]}],)"
      R"("defaults":[{"flow":"render","role":"console","status":"available","endpointIndex":0},)"
      R"({"flow":"render","role":"multimedia","status":"available","endpointIndex":0},)"
      R"({"flow":"render","role":"communications","status":"available","endpointIndex":1},)"
      R"({"flow":"capture","role":"console","status":"noDevice","endpointIndex":null},)"
      R"({"flow":"capture","role":"multimedia","status":"noDevice","endpointIndex":null},)"
      R"({"flow":"capture","role":"communications","status":"unknown","endpointIndex":null}],)"
      R"("findings":[{"code":"defaultUnknown","severity":"attention","title":"Some default assignments could not )"
      R"(be read","detail":"The endpoint list or default assignments may have changed during this snapshot, or )"
      R"(Windows rejected a query. Recheck before drawing conclusions."}],"limitations":["No audio was played or )"
      R"(recorded. Sound quality, microphone access, application routing, per-session mute and physical hardware )"
      R"(were not tested.","Endpoint controls do not establish the output of exclusive-mode applications or )"
      R"(external amplifiers. Driver currency and driver faults cannot be inferred from these observations.",)"
      R"("This is a session-local snapshot. Devices and settings can change while it is collected; missing values )"
      R"(mean unavailable, not disabled or zero."]})");
}

// Writes no audio description at all: a machine without endpoints is a successful answer, not an
// error.
TEST_F(AudioDiagnosticsTest, MachineWithoutAudioHasNoDefaultPlayback) {
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  EXPECT_TRUE(diagnostics->endpoints.empty());
  // Two flows times three roles: each pair has an entry even when no device holds the role.
  ASSERT_EQ(diagnostics->defaults.size(), 6U);
  for (const AudioDefault& entry : diagnostics->defaults) EXPECT_EQ(entry.status, AudioDefaultStatus::NoDevice);
  // Render entries come first, in the order console, multimedia, communications, so index 3 is the
  // first capture entry.
  EXPECT_EQ(diagnostics->defaults[3],
            (AudioDefault{AudioFlow::Capture, AudioRole::Console, AudioDefaultStatus::NoDevice}));
  // Both flows lack defaults, yet only playback gets a finding.
  EXPECT_EQ(finding_codes(diagnostics->findings), std::vector<std::string>{"noDefaultPlayback"});
}

struct AudioEndpointCase {
  std::string_view label;
  // Members of the endpoint's JSON object that follow its "id", without braces. It must not be
  // empty, because the test puts a comma before it.
  std::string endpoint;
  std::string name;
  AudioEndpointState state;
  std::optional<bool> muted;
  // On a scale of 0 to 100, while the JSON volume runs from 0 to 1.
  std::optional<double> volume_percent;
  std::string finding;
  std::vector<std::string> limitations;
};

// Written out here and not taken from the code under test, so a change of wording there fails the
// test.
constexpr std::string_view kAudioNameGap = "The endpoint friendly name was unavailable or exceeded the text limit.";
constexpr std::string_view kAudioVolumeGap =
    "Some endpoint volume controls were unavailable. Missing values do not mean unmuted or zero volume.";

// Each case gives one capture endpoint and expects exactly one finding. Mute wins over zero
// volume, and zero volume wins over plain active. An endpoint that is not active has its controls
// left unread, and that adds no limitation; an active one whose controls can't be read does get
// one.
TEST_F(AudioDiagnosticsTest, EachEndpointGetsOneFindingAndItsGaps) {
  const std::string long_name(200, 'L');
  // States are single bits, so 3 sets two of them and matches no known state. A volume of 1.5 is
  // dropped while the mute value beside it is kept, but a refused interface loses both. Cutting a
  // name from 200 to 160 characters adds no limitation; a name with nothing printable left is
  // replaced by the numbered name and does add one.
  const std::vector<AudioEndpointCase> cases = {
      {"muted at volume zero is muted",
       R"("friendlyName":"Mic","muted":true,"volume":0)",
       "Mic",
       AudioEndpointState::Active,
       true,
       0.0,
       "muted",
       {}},
      {"unmuted at volume zero",
       R"("friendlyName":"Mic","muted":false,"volume":0)",
       "Mic",
       AudioEndpointState::Active,
       false,
       0.0,
       "minimumVolume",
       {}},
      {"disabled reads no controls",
       R"("friendlyName":"Mic","state":2,"muted":true,"volume":0.3)",
       "Mic",
       AudioEndpointState::Disabled,
       std::nullopt,
       std::nullopt,
       "disabled",
       {}},
      {"not present",
       R"("friendlyName":"Mic","state":4)",
       "Mic",
       AudioEndpointState::NotPresent,
       std::nullopt,
       std::nullopt,
       "notPresent",
       {}},
      {"two state bits at once",
       R"("friendlyName":"Mic","state":3)",
       "Mic",
       AudioEndpointState::Unknown,
       std::nullopt,
       std::nullopt,
       "stateUnknown",
       {}},
      {"a failed state query",
       R"("friendlyName":"Mic","stateResult":2147500037)",
       "Mic",
       AudioEndpointState::Unknown,
       std::nullopt,
       std::nullopt,
       "stateUnknown",
       {}},
      {"a volume beyond one is not read",
       R"("friendlyName":"Mic","muted":false,"volume":1.5)",
       "Mic",
       AudioEndpointState::Active,
       false,
       std::nullopt,
       "active",
       {std::string(kAudioVolumeGap)}},
      {"a refused volume interface",
       R"("friendlyName":"Mic","activateResult":2147500037,"muted":false,"volume":1)",
       "Mic",
       AudioEndpointState::Active,
       std::nullopt,
       std::nullopt,
       "active",
       {std::string(kAudioVolumeGap)}},
      {"a long name keeps its first 160 characters",
       R"("friendlyName":")" + long_name + R"(","muted":false,"volume":1)",
       std::string(160, 'L'),
       AudioEndpointState::Active,
       false,
       100.0,
       "active",
       {}},
      {"a name of controls and direction marks only",
       R"("friendlyName":"\u0001\u2066\u0085 ","muted":false,"volume":1)",
       "Recording endpoint 1",
       AudioEndpointState::Active,
       false,
       100.0,
       "active",
       {std::string(kAudioNameGap)}},
  };
  for (const AudioEndpointCase& c : cases) {
    SCOPED_TRACE(c.label);
    write_audio(R"({"capture":{"endpoints":[{"id":"e1",)" + c.endpoint + "}]}}");
    auto diagnostics = collect();
    ASSERT_TRUE(diagnostics) << diagnostics.error().text;
    // Stops the case before the index below could read past the end of an empty list.
    ASSERT_EQ(diagnostics->endpoints.size(), 1U);
    const model::AudioEndpoint& endpoint = diagnostics->endpoints[0];
    EXPECT_EQ(endpoint.name, c.name);
    EXPECT_EQ(endpoint.flow, AudioFlow::Capture);
    EXPECT_EQ(endpoint.state, c.state);
    EXPECT_EQ(endpoint.muted, c.muted);
    // Compared exactly, without a tolerance. This holds because the volumes read in these cases
    // are 0 and 1, which scale to 0.0 and 100.0 without rounding.
    EXPECT_EQ(endpoint.volume_percent, c.volume_percent);
    EXPECT_EQ(finding_codes(endpoint.findings), std::vector<std::string>{c.finding});
    EXPECT_EQ(endpoint.limitations, c.limitations);
  }
}

// Endpoint indexes run through one list, render before capture: r1 is 0, r2 is 1, and c1 to c3 are
// 2 to 4. The capture default c3 therefore gives 4. All endpoints here are disabled, and their
// defaults are still reported as available.
TEST_F(AudioDiagnosticsTest, DefaultsPointIntoTheirOwnFlow) {
  // The capture default names a render identifier and one that appeared after the enumeration.
  write_audio(R"({"render":{"endpoints":[{"id":"r1","friendlyName":"A","state":2},{"id":"r2","friendlyName":"B",)"
              R"("state":2}],"defaults":{"console":"r2","multimedia":"r2","communications":"r1"}},)"
              R"("capture":{"endpoints":[{"id":"c1","state":2},{"id":"c2","state":2},{"id":"c3","state":2}],)"
              R"("defaults":{"console":"c3","multimedia":"r1","communications":"c9"}}})");
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  ASSERT_EQ(diagnostics->endpoints.size(), 5U);
  EXPECT_EQ(diagnostics->endpoints[1].default_roles,
            (std::vector<AudioRole>{AudioRole::Console, AudioRole::Multimedia}));
  // The number in a made-up name counts within the flow: the third capture endpoint is 3, though
  // its index in the list is 4.
  EXPECT_EQ(diagnostics->endpoints[4].name, "Recording endpoint 3");
  EXPECT_EQ(diagnostics->endpoints[4].default_roles, std::vector<AudioRole>{AudioRole::Console});
  // r1 exists, but only as a render endpoint, so the capture default naming it is unknown just
  // like the one naming c9. Neither may carry an index.
  EXPECT_EQ(diagnostics->defaults,
            (std::vector<AudioDefault>{
                {AudioFlow::Render, AudioRole::Console, AudioDefaultStatus::Available, 1},
                {AudioFlow::Render, AudioRole::Multimedia, AudioDefaultStatus::Available, 1},
                {AudioFlow::Render, AudioRole::Communications, AudioDefaultStatus::Available, 0},
                {AudioFlow::Capture, AudioRole::Console, AudioDefaultStatus::Available, 4},
                {AudioFlow::Capture, AudioRole::Multimedia, AudioDefaultStatus::Unknown, std::nullopt},
                {AudioFlow::Capture, AudioRole::Communications, AudioDefaultStatus::Unknown, std::nullopt},
            }));
  // Two unknown defaults still give a single finding.
  EXPECT_EQ(finding_codes(diagnostics->findings), std::vector<std::string>{"defaultUnknown"});
}

// Goes through the steps in turn: COM, the enumerator, enumeration, the count, a single item and
// the endpoint limit. Each failure ends the whole collection with its own text instead of a
// partial answer.
TEST_F(AudioDiagnosticsTest, FailedCensusStepsAnswerTheirText) {
  // Makes 200 render and 57 capture endpoints, 257 together, so that the excess shows in the total
  // over both flows.
  std::string too_many = R"({"render":{"endpoints":[)";
  // The comma goes before each entry but the first, which keeps the array valid JSON. The
  // std::string is needed because two literals can't be joined with +.
  for (int i = 0; i < 200; ++i) too_many += std::string(i == 0 ? "" : ",") + "{}";
  too_many += R"(]},"capture":{"endpoints":[)";
  for (int i = 0; i < 57; ++i) too_many += std::string(i == 0 ? "" : ",") + "{}";
  too_many += "]}}";
  // The JSON gives result codes in decimal and the texts show them in hexadecimal: 2147500037 is
  // 0x80004005. In the item case the first endpoint reads well and the second fails, which still
  // discards both.
  const struct {
    std::string audio;
    std::string_view text;
  } cases[] = {
      {R"({"initializeResult":2147500037})", "Audio diagnostics could not initialize COM (0x80004005)."},
      {R"({"enumeratorResult":2147746132})", "Opening Windows audio endpoints failed (Windows HRESULT 0x80040154)."},
      {R"({"capture":{"enumerateResult":2147942405}})",
       "Enumerating audio endpoints failed (Windows HRESULT 0x80070005)."},
      {R"({"render":{"countResult":2147500037}})", "Audio endpoint count could not be read (0x80004005)."},
      {R"({"render":{"endpoints":[{},{"itemResult":2147943568}]}})",
       "Reading an audio endpoint failed (Windows HRESULT 0x80070490)."},
      {too_many, kAudioLimitText},
  };
  for (const auto& c : cases) {
    // Shortens the trace, since the limit case is many hundreds of characters long; substr() takes
    // shorter texts whole.
    SCOPED_TRACE(c.audio.substr(0, 80));
    write_audio(c.audio);
    auto diagnostics = collect();
    ASSERT_FALSE(diagnostics);
    EXPECT_EQ(diagnostics.error().text, c.text);
  }
}

// Here initialization answers 2147549446, which is 0x80010106: the thread's apartment already
// exists under another model. Collection goes on, unlike with the 0x80004005 answer in the test
// above, which ends it.
TEST_F(AudioDiagnosticsTest, ApartmentEnteredByAnotherModelIsStillUsed) {
  write_audio(R"({"initializeResult":2147549446,"render":{"endpoints":[{"id":"r1","friendlyName":"A","state":2}]}})");
  auto diagnostics = collect();
  ASSERT_TRUE(diagnostics) << diagnostics.error().text;
  EXPECT_EQ(diagnostics->endpoints.size(), 1U);
}

}  // namespace
}  // namespace quillet::windows_services
