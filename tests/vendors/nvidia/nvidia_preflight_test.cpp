/*
 * Tests how preflight observations become the install checks of an NVIDIA profile, first as a pure
 * binding step and then as a full run. The `PreflightBinding` tests start from `sound_evidence`,
 * alter one part, and read the resulting statuses through `bind` and `statuses`. The
 * `PreflightRun` tests drive the same logic through `FakeServices`, which answers the observations
 * from memory. The fixtures share `kPreflightTime` as the present moment, so ages and expiry times
 * are exact offsets from it. A failed observation normally stays in the record as a status and
 * details, while a target that cannot be digested, an unbounded profile or a cancellation ends in
 * an error.
 */
#include "vendors/nvidia/nvidia_preflight.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "json/record.h"
#include "support/result_text.h"

namespace quillet::vendors::nvidia {
namespace {

using test::error_of;
using Code = InstallCheckCode;
using Status = CheckStatus;

// Timestamps in the fixtures are written as offsets from this value. Changing an offset can move
// evidence across the 60-second limit or change which observation decides the expiry.
constexpr std::uint64_t kPreflightTime = 1'800'000'000;
constexpr std::string_view kPreflightGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_1\\4&1A2B";
constexpr std::string_view kThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kDigest(64, 'a');

// The values here agree with the driver in `native` except for letter case and the order of the
// hardware IDs: "oem7.inf" against "OEM7.INF", "NVIDIA" against "nvidia". The sound case therefore
// also shows that the driver binding ignores those differences.
model::Device gpu_device() {
  model::Device device;
  device.id = std::string(kPreflightGpu);
  device.name = "NVIDIA GeForce RTX 4090";
  device.device_class = "Display";
  device.hardware_ids = {"PCI\\VEN_10DE&DEV_2684&SUBSYS_1", "PCI\\VEN_10DE&DEV_2684"};
  device.driver_version = "32.0.15.6094";
  device.provider = "NVIDIA";
  device.inf = "oem7.inf";
  return device;
}

// The GPU has to stay first: `profile` digests `devices.front()`, and later tests edit
// `devices[0]` as the target and `devices[1]` as the bystander.
model::Inventory inventory(std::uint64_t scanned_at = kPreflightTime - 5) {
  model::Device other;
  other.id = "PCI\\VEN_8086&DEV_A780\\3&1";
  other.device_class = "Display";
  return model::Inventory{.machine = {}, .devices = {gpu_device(), other}, .scanned_at = scanned_at};
}

// The GPU node appears twice, once on its own and once in the list beside the Intel adapter,
// because the related devices include the target itself. The driver key repeats the class GUID in
// lower case, which the binding still has to accept.
NativeEvidence native(std::uint64_t checked_at = kPreflightTime - 3) {
  const DisplayNode gpu{std::string(kPreflightGpu), true, "nvlddmkm", "Display", 0};
  NativeEvidence e;
  e.schema = 1;
  e.checked_at = checked_at;
  e.census = DisplayCensus{gpu, {gpu, {"PCI\\VEN_8086&DEV_A780\\3&1", true, "igfx", "Display", 0}}, 180, true};
  e.driver = NativeDriver{"{4D36E968-E325-11CE-BFC1-08002BE10318}",
                          "{4d36e968-e325-11ce-bfc1-08002be10318}\\0001",
                          "OEM7.INF",
                          "32.0.15.6094",
                          "nvidia",
                          {"pci\\ven_10de&dev_2684", "PCI\\VEN_10DE&DEV_2684&SUBSYS_1"}};
  e.restart_markers = RestartMarkers{};
  e.restore = RestorePolicy{RestorePolicyState::NotBlockedByObservedPolicy, 1440, kPreflightTime - 86'400, false};
  return e;
}

// The prestate digest is computed from the same machine and first device that `sound_evidence`
// supplies, so the two agree unless a test changes one side. The scan time is not part of what is
// passed to the digest, which is why evidence with an older scan can still match.
InfInstallProfile profile() {
  InfInstallProfile p;
  p.device_id = std::string(kPreflightGpu);
  p.package_sha256 = kDigest;
  p.profile_sha256 = kDigest;
  const model::Inventory seen = inventory();
  p.device_prestate_sha256 = device_prestate_sha256(seen.machine, seen.devices.front()).value_or("");
  p.reviewed_metadata_revision = true;
  p.blockers = {ProfileBlocker{.code = "binaryTrustPending"}, ProfileBlocker{.code = "runtime"}};
  return p;
}

// The observations carry different ages: 2, 3, 5, 7, 8 and 10 seconds. The publisher check is the
// oldest at 10 seconds, so it decides the record's expiry in the tests below. Making another
// observation older than that moves the expected `expires_at`.
PreflightEvidence sound_evidence() {
  PreflightEvidence e;
  e.native = native();
  e.windows_update = model::RestartStatus{
      .state = model::RestartState::NotRequired, .checked_at = kPreflightTime - 2, .installer_busy = false};
  e.inventory = inventory();
  e.app =
      AppEvidence{.development_build = false,
                  .checked_at = kPreflightTime - 10,
                  .publisher = model::PublisherIdentity{.thumbprint = std::string(kThumbprint), .timestamped = true},
                  .protected_location_verified = true};
  e.msi = model::PendingOperations{.checked_at = kPreflightTime - 8};
  e.recovery = model::PendingOperations{.checked_at = kPreflightTime - 7};
  return e;
}

// Keyed by code so that tests need not depend on positions. If two checks carried the same code,
// the later one would replace the earlier.
std::map<Code, CheckStatus> statuses(const NvidiaInstallProfile& record) {
  std::map<Code, CheckStatus> by_code;
  for (const InstallCheck& check : record.checks) by_code[check.code] = check.status;
  return by_code;
}

// Throws when binding is refused, which GoogleTest reports as a failure of the running test. Tests
// that expect a refusal call `bind_nvidia_install_evidence` directly and inspect the error.
NvidiaInstallProfile bind(const PreflightEvidence& evidence, const InfInstallProfile& p = profile()) {
  auto record = bind_nvidia_install_evidence(p, evidence, kPreflightTime, kThumbprint);
  if (!record) throw std::runtime_error(record.error().text);
  return *record;
}

// Establishes the baseline for the fault table: with sound evidence the observed facts are
// satisfied, yet the record still grants no right to install, restore or change the machine.
TEST(PreflightBinding, SoundEvidenceSatisfiesEveryObservation) {
  const NvidiaInstallProfile record = bind(sound_evidence());
  ASSERT_EQ(record.checks.size(), kInstallCheckCount);
  // The positions matter as well as the codes. Other tests read `checks[4]` for the display census
  // details, which is the fifth entry here.
  const std::vector<Code> order{Code::CurrentInventory,     Code::TargetPresent, Code::TargetHealthy,
                                Code::ProfileDeviceBinding, Code::DisplayCensus, Code::NativeDriverBinding};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(record.checks[i].code, order[i]) << i;
  auto by_code = statuses(record);
  for (Code code :
       {Code::CurrentInventory, Code::TargetPresent, Code::TargetHealthy, Code::ProfileDeviceBinding,
        Code::DisplayCensus, Code::NativeDriverBinding, Code::SharedDisplayConsumers, Code::AppPublisher,
        Code::ProtectedAppLocation, Code::WindowsUpdateRestart, Code::SystemRestartMarkers, Code::ProtectedMsiHistory,
        Code::ProtectedRecoveryHistory, Code::RestorePointPolicy, Code::ReviewedPackageMetadata}) {
    EXPECT_EQ(by_code[code], Status::Satisfied) << json::write(record);
  }
  // These checks do not become satisfied through sound observations alone. The backup is still to
  // be made, the dependency closure is unmet, and the binary and lab checks have not been
  // validated.
  EXPECT_EQ(by_code[Code::CurrentOemInfBackup], Status::Required);
  EXPECT_EQ(by_code[Code::PackageDependencyClosure], Status::Unmet);
  EXPECT_EQ(by_code[Code::PackageBinaryMembership], Status::NotValidated);
  for (Code code : {Code::DeclaredPackageEffects, Code::SignedInstallationLab, Code::SignedRecoveryLab,
                    Code::RestartReconciliationLab}) {
    EXPECT_EQ(by_code[code], Status::NotValidated);
  }
  // The oldest evidence sets the limit: the publisher check ran at 1,799,999,990, and 60 seconds
  // later gives 1,800,000,050.
  EXPECT_EQ(record.expires_at, kPreflightTime - 10 + 60);
  ASSERT_TRUE(record.current_driver);
  EXPECT_EQ(record.current_driver->inf, "oem7.inf");
  // The codes are carried over from the profile's blockers in their original order.
  EXPECT_EQ(record.profile_blocker_codes, (std::vector<std::string>{"binaryTrustPending", "runtime"}));
  EXPECT_FALSE(record.can_install || record.can_restore || record.mutation_authorized);
  EXPECT_EQ(record.restart.windows_update_required, false);
  EXPECT_FALSE(record.restart.any_observed_pending);
}

// Each row changes a fresh copy of the sound evidence and lists the statuses worth asserting.
// Unknown marks evidence that is missing, failed or too old to judge, while Unmet marks evidence
// that was read and contradicts the requirement. Some rows also name a neighbouring check that
// must stay satisfied, to show that the fault does not spread.
TEST(PreflightBinding, EachEvidenceFaultTurnsOnlyItsChecks) {
  struct Case {
    std::string label;
    std::function<void(PreflightEvidence&)> change;
    std::map<Code, Status> expected;
  };
  // The age rows sit exactly on the boundary: evidence 60 seconds old is already stale, so its age
  // has to be below 60. A stale inventory takes the device, driver and backup checks with it but
  // leaves the census satisfied, since that comes from the native evidence.
  const std::vector<Case> cases{
      {"inventory 60 seconds old",
       [](auto& e) { e.inventory = inventory(kPreflightTime - 60); },
       {{Code::CurrentInventory, Status::Unknown},
        {Code::TargetPresent, Status::Unknown},
        {Code::TargetHealthy, Status::Unknown},
        {Code::ProfileDeviceBinding, Status::Unknown},
        {Code::NativeDriverBinding, Status::Unknown},
        {Code::CurrentOemInfBackup, Status::Unknown},
        {Code::DisplayCensus, Status::Satisfied}}},
      {"ids differing in case only",
       [](auto& e) {
         model::Device twin = gpu_device();
         // Differs from the target only in letter case. IDs are matched without regard to case, so
         // the target is now found twice, and an ambiguous target counts as Unmet instead of
         // Unknown.
         twin.id = "pci\\ven_10de&dev_2684&subsys_1\\4&1a2b";
         e.inventory->devices.push_back(twin);
       },
       {{Code::TargetPresent, Status::Unmet},
        {Code::TargetHealthy, Status::Unmet},
        {Code::ProfileDeviceBinding, Status::Unmet},
        {Code::NativeDriverBinding, Status::Unmet},
        {Code::CurrentOemInfBackup, Status::Unmet}}},
      {"second NVIDIA GPU in the census",
       [](auto& e) {
         // The service name is in upper case here and in lower case on the target, yet the second
         // GPU must still count as sharing the driver. The Intel adapter in the sound evidence
         // uses another service and does not raise this.
         e.native->census.related.push_back({"PCI\\VEN_10DE&DEV_1E84\\4&9", true, "NVLDDMKM", "Display", 0});
       },
       {{Code::SharedDisplayConsumers, Status::NotValidated}, {Code::DisplayCensus, Status::Satisfied}}},
      {"no restore frequency",
       [](auto& e) { e.native->restore.frequency_minutes.reset(); },
       {{Code::RestorePointPolicy, Status::Unknown}}},
      {"restore point in the future",
       [](auto& e) { e.native->restore.latest_created_at = kPreflightTime + 1; },
       {{Code::RestorePointPolicy, Status::Unknown}}},
      {"frequency blocked",
       [](auto& e) { e.native->restore.state = RestorePolicyState::FrequencyBlocked; },
       {{Code::RestorePointPolicy, Status::Unmet}}},
      {"script timed out",
       [](auto& e) { e.native = fail(ErrorKind::timed_out, "The Windows query timed out."); },
       {{Code::DisplayCensus, Status::Unknown},
        {Code::NativeDriverBinding, Status::Unknown},
        {Code::SharedDisplayConsumers, Status::Unknown},
        {Code::SystemRestartMarkers, Status::Unknown},
        {Code::RestorePointPolicy, Status::Unknown},
        {Code::CurrentInventory, Status::Satisfied}}},
      {"pending file rename",
       [](auto& e) { e.native->restart_markers->file_rename = true; },
       {{Code::SystemRestartMarkers, Status::Unmet}}},
      {"driver version differs",
       [](auto& e) { e.native->driver.version = "31.0.15.1"; },
       {{Code::NativeDriverBinding, Status::Unmet}}},
      {"a hardware ID more",
       [](auto& e) { e.native->driver.hardware_ids.push_back("PCI\\VEN_10DE"); },
       {{Code::NativeDriverBinding, Status::Unmet}}},
      {"installer busy",
       [](auto& e) { e.windows_update->installer_busy = true; },
       {{Code::WindowsUpdateRestart, Status::Unmet}}},
      {"restart required",
       [](auto& e) { e.windows_update->state = model::RestartState::Required; },
       {{Code::WindowsUpdateRestart, Status::Unmet}}},
      {"busy unknown",
       [](auto& e) { e.windows_update->installer_busy.reset(); },
       {{Code::WindowsUpdateRestart, Status::Unknown}}},
      {"restoration pending",
       [](auto& e) { e.recovery->pending_restart_operation_ids = {"x"}; },
       {{Code::ProtectedRecoveryHistory, Status::Unmet}, {Code::ProtectedMsiHistory, Status::Satisfied}}},
      {"history stale",
       [](auto& e) { e.msi->checked_at = kPreflightTime - 60; },
       {{Code::ProtectedMsiHistory, Status::Unknown}}},
      {"history unreadable",
       [](auto& e) { e.msi = fail("Protected MSI record exceeds its bound"); },
       {{Code::ProtectedMsiHistory, Status::Unknown}}},
      {"checks 60 seconds before binding",
       [](auto& e) { e.app.checked_at = kPreflightTime - 60; },
       {{Code::AppPublisher, Status::Unknown}, {Code::ProtectedAppLocation, Status::Unknown}}},
      {"thumbprint of another maker",
       [](auto& e) { e.app.publisher->thumbprint = std::string(40, 'F'); },
       {{Code::AppPublisher, Status::Unknown}, {Code::ProtectedAppLocation, Status::Satisfied}}},
      {"no CurrentOem INF",
       [](auto& e) { e.inventory->devices.front().inf = "nv_disp.inf"; },
       {{Code::CurrentOemInfBackup, Status::Unmet}}},
  };
  for (const Case& c : cases) {
    PreflightEvidence evidence = sound_evidence();
    c.change(evidence);
    // `bind` throws on refusal, so this also proves that each fault in the table still yields a
    // complete record.
    auto by_code = statuses(bind(evidence));
    for (const auto& [code, status] : c.expected) {
      // Writing a check that holds nothing but the code puts the code into the failure message in
      // its JSON form.
      EXPECT_EQ(by_code[code], status) << c.label << ": " << json::write(InstallCheck{.code = code});
    }
  }
}

// Looks past the statuses at the rest of the record: error details, expiry, restart summary and
// the prestate digest.
TEST(PreflightBinding, RecordsWhatEachFaultLeftBehind) {
  PreflightEvidence timed_out = sound_evidence();
  // The trailing control character must not reach the record. The expected details below hold the
  // same sentence without it.
  timed_out.native = fail(ErrorKind::timed_out, "The Windows query timed out.\x07");
  // Set together with the failed native query to show that the restart summary still reports a
  // pending restart from the Windows Update observation alone.
  timed_out.windows_update->state = model::RestartState::Required;
  const NvidiaInstallProfile record = bind(timed_out);
  EXPECT_FALSE(record.native);
  EXPECT_EQ(record.expires_at, kPreflightTime - 10 + 60) << "the native time no longer counts";
  EXPECT_EQ(record.checks[4].details, "The Windows query timed out.");
  EXPECT_TRUE(record.restart.any_observed_pending);
  EXPECT_EQ(record.restart.windows_update_required, true);

  PreflightEvidence stale = sound_evidence();
  stale.inventory = inventory(kPreflightTime - 60);
  const NvidiaInstallProfile stale_record = bind(stale);
  // The stale scan turns the binding check to Unknown, but the digest is computed from the device
  // regardless, so the record still says which state was seen.
  EXPECT_EQ(stale_record.device_prestate_sha256, profile().device_prestate_sha256)
      << "the digest is still filled when the device matched";
  // The scan at 60 seconds before binding plus the 60-second life gives the binding time itself,
  // so this record has no life left when it is made.
  EXPECT_EQ(stale_record.expires_at, kPreflightTime);
}

TEST(PreflightBinding, OnlyAMatchedDeviceThatCannotBeWrittenEndsTheBinding) {
  // A digest over the writer's stand-in for a text that is not UTF-8 would bind another device.
  PreflightEvidence broken_target = sound_evidence();
  // The byte 0xFF cannot occur in UTF-8 at all, while the 0xC3 used for the machine model below is
  // a lead byte with nothing after it. Both forms of broken text have to stop the binding, in the
  // device and in the machine.
  broken_target.inventory->devices[0].name = "GeForce \xFF";
  EXPECT_EQ(error_of(bind_nvidia_install_evidence(profile(), broken_target, kPreflightTime, kThumbprint)),
            kCannotBindTargetText);
  PreflightEvidence broken_machine = sound_evidence();
  broken_machine.inventory->machine.model = "Desk \xC3";
  EXPECT_EQ(error_of(bind_nvidia_install_evidence(profile(), broken_machine, kPreflightTime, kThumbprint)),
            kCannotBindTargetText);

  PreflightEvidence broken_other = sound_evidence();
  // The digest covers the machine and the target device. Broken text in another device therefore
  // leaves both the digest and the binding check as they were.
  broken_other.inventory->devices[1].name = "Intel \xFF";
  const NvidiaInstallProfile record = bind(broken_other);
  EXPECT_EQ(record.device_prestate_sha256, profile().device_prestate_sha256);
  EXPECT_EQ(statuses(record)[Code::ProfileDeviceBinding], Status::Satisfied);
}

// Answers each observation from the test and records the calls.
class FakeServices final : public NvidiaPreflightServices {
 public:
  Result<std::filesystem::path> running_executable() override { return std::filesystem::path("/opt/quillet"); }
  // Fails on purpose in each run, so the run tests can see a refused observation turn into an
  // Unknown check that carries this text. The publisher check below succeeds independently of it.
  Result<void> require_protected_installation(const std::filesystem::path&) override {
    return fail("A protected installation under native Program Files is required for this action.");
  }
  Result<model::PublisherIdentity> verify_publisher(const std::filesystem::path&) override {
    return model::PublisherIdentity{.thumbprint = std::string(kThumbprint), .timestamped = true};
  }
  std::string pinned_thumbprint() override { return std::string(kThumbprint); }
  // The request is stored before `on_script` runs, so a test that cancels from the hook still
  // finds the request counted. The hook runs before the output is returned, which places the
  // cancellation in the middle of an observation.
  Result<std::string> run_preflight_script(std::string_view request) override {
    requests.emplace_back(request);
    if (on_script) on_script();
    return script_output;
  }
  std::span<recovery::RestartCheck* const> restart_checks() override { return {}; }
  // Stamped 1 second before the fixed clock, well inside the age limit, so the history checks can
  // be satisfied.
  Result<model::PendingOperations> census_protected_operations() override {
    return model::PendingOperations{.checked_at = kPreflightTime - 1};
  }
  Result<model::RestartStatus> observe_windows_update_restart() override {
    return model::RestartStatus{
        .state = model::RestartState::NotRequired, .checked_at = kPreflightTime, .installer_busy = false};
  }
  Result<model::Inventory> collect_device_inventory() override { return inventory(); }

  std::vector<std::string> requests{};
  // Defaults to the sound native evidence as JSON text, the form the real script answers in. A
  // test may replace it between runs with other text or with an error.
  Result<std::string> script_output = json::write(native());
  std::function<void()> on_script{};
};

// Time stands still during a run, so the ages of the canned answers do not depend on how long the
// test takes.
class FixedClock final : public base::WallClock {
 public:
  std::uint64_t now_unix_seconds() override { return kPreflightTime; }
};

// Runs the whole preflight twice on the same services, first with good script output and then with
// output that does not hold a full observation. Both runs have to return a record.
TEST(PreflightRun, ObservesInOrderAndKeepsFailuresAsEvidence) {
  FakeServices services;
  FixedClock clock;
  std::atomic<bool> cancel{false};
  auto record = run_nvidia_install_preflight(profile(), services, clock, cancel);
  ASSERT_TRUE(record) << error_of(record);
  // Pins the request byte for byte: a single request, compact, with "deviceId" before "schema" and
  // each backslash of the device ID doubled by JSON escaping.
  EXPECT_EQ(services.requests,
            (std::vector<std::string>{"{\"deviceId\":\"" + std::string("PCI\\\\VEN_10DE&DEV_2684&SUBSYS_1\\\\4&1A2B") +
                                      "\",\"schema\":1}"}));
  auto by_code = statuses(*record);
  EXPECT_EQ(by_code[Code::ProtectedAppLocation], Status::Unknown);
  // The error text of the failed observation becomes the details of its check, which is how the
  // reason survives after the error itself was absorbed.
  EXPECT_EQ(record->checks[8].details,
            "A protected installation under native Program Files is required for this action.");
  EXPECT_EQ(by_code[Code::AppPublisher], Status::Satisfied);
  EXPECT_EQ(by_code[Code::ProtectedMsiHistory], Status::Satisfied) << "the history is stamped when it is read";
  EXPECT_EQ(by_code[Code::NativeDriverBinding], Status::Satisfied);

  // This is well-formed JSON with none of the evidence in it, so it fails in reading or validation
  // and not in the script call. The record reports a fixed sentence for that.
  services.script_output = std::string("{\"schema\":1}");
  auto invalid = run_nvidia_install_preflight(profile(), services, clock, cancel);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->checks[4].details, "Invalid NVIDIA native observation");
}

// Covers the two ways a run ends in an error. A bad profile is refused before anything is queried,
// and a cancellation is noticed after the script has already answered.
TEST(PreflightRun, RefusesUnboundedProfilesAndStopsWhenCancelled) {
  FakeServices services;
  FixedClock clock;
  std::atomic<bool> cancel{false};
  // The device IDs fail on a lower-case vendor number, a missing instance part, a dot in the
  // instance, and a trailing backslash. The fifth is about length: its prefix has 22 characters,
  // so 178 letters bring it to exactly 200, which is already too long. The last two rows use an
  // upper-case digest and one blocker above the maximum.
  const std::vector<std::function<void(InfInstallProfile&)>> unbounded{
      [](auto& p) { p.device_id = "PCI\\VEN_10de&DEV_2684\\4&1"; },
      [](auto& p) { p.device_id = "PCI\\VEN_10DE&DEV_2684"; },
      [](auto& p) { p.device_id = "PCI\\VEN_10DE&DEV_2684\\4.1"; },
      [](auto& p) { p.device_id = "PCI\\VEN_10DE&DEV_2684\\4&1\\"; },
      [](auto& p) { p.device_id = "PCI\\VEN_10DE&DEV_2684\\" + std::string(200 - 22, 'B'); },
      [](auto& p) { p.package_sha256 = std::string(64, 'A'); },
      [](auto& p) { p.blockers.resize(kMaxPreflightBlockers + 1); },
  };
  for (const auto& change : unbounded) {
    InfInstallProfile p = profile();
    change(p);
    EXPECT_EQ(error_of(run_nvidia_install_preflight(p, services, clock, cancel)), kUnboundedProfileText);
  }
  // The profile bounds are checked before the device ID is placed in a script request, so none of
  // the refused profiles may have reached the script.
  EXPECT_TRUE(services.requests.empty());

  // The flag is raised while the script is running. The script still returns good output, so the
  // error can only come from the run looking at the flag again afterwards.
  services.on_script = [&] { cancel = true; };
  auto cancelled = run_nvidia_install_preflight(profile(), services, clock, cancel);
  EXPECT_EQ(error_of(cancelled), kPreflightCancelledText);
  EXPECT_EQ(services.requests.size(), 1U);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
