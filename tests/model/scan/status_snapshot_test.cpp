/*
 * Checks the records that make up a status answer, from restart state, coverage and offers to
 * progress, and then the answer itself. Many expectations compare whole JSON texts, so key order
 * and the choice between null, an empty text and a left-out key are all part of what is fixed.
 * Functions that depend on time take the current time as an argument, which lets the tests sit
 * exactly on a boundary. The answer tests then combine a revision, a restart status and a
 * freshness, and show when the short form replaces the full one.
 */
#include "model/scan/status_snapshot.h"

#include <limits>

#include <gtest/gtest.h>

#include "scan_test_support.h"

namespace quillet::model {
namespace {

// An observation in which each field set here differs from its default, so a field that gets lost
// or reset on the way is noticed. The code stays unset, as it does for a current observation.
RestartStatus observed(std::uint64_t at) {
  return RestartStatus{.state = RestartState::Required,
                       .checked_at = at,
                       .message = "Windows Update reports that a restart is required.",
                       .scope = RestartScope::WindowsUpdateAndSourceInstallations,
                       .operation_ids = {"op-1"},
                       .installer_busy = false};
}

TEST(RestartStatusRecord, WrittenWithEveryKeyInOrder) {
  // Missing values show up as null here, but the code is the exception: without one, its key is
  // left out altogether.
  EXPECT_EQ(json::write(RestartStatus{}),
            R"({"state":"unknown","checkedAt":null,"message":"","scope":"windowsUpdate","operationIds":[],)"
            R"("installerBusy":null})");
  EXPECT_EQ(json::write(observed(5)),
            R"({"state":"required","checkedAt":5,"message":"Windows Update reports that a restart is required.",)"
            R"("scope":"windowsUpdateRecoveryAndMsi","operationIds":["op-1"],"installerBusy":false})");
  EXPECT_EQ(json::write(RestartState::NotRequired), R"("notRequired")");
  // A saved answer's scope reads back under the text the page knows.
  const auto scope = json::read<RestartScope>(R"("windowsUpdateRecoveryAndMsi")");
  ASSERT_TRUE(scope) << scope.error().text;
  EXPECT_EQ(*scope, RestartScope::WindowsUpdateAndSourceInstallations);
}

TEST(RestartStatusRecord, SnapshotReportsOnlyCurrentObservations) {
  // The age is 59, still current, so the observation comes back unchanged. One unit later, at
  // 1060, the age of 60 is already too old; the limit itself is excluded.
  EXPECT_EQ(reported_restart_status(observed(1000), 1059), observed(1000));
  const RestartStatus old = reported_restart_status(observed(1000), 1060);
  EXPECT_EQ(old.state, RestartState::Unknown);
  EXPECT_EQ(old.message, kRestartNotCurrentMessage);
  // This asks whether a value is held, not whether it is false. The observation stored false, so
  // the check passes only if the old answer was cleared to "unknown".
  EXPECT_FALSE(old.installer_busy);
  // The time, scope and operation IDs survive, so a reader can still tell what was observed and
  // when, though the state is no longer vouched for.
  EXPECT_EQ(old.checked_at, 1000u);
  EXPECT_EQ(old.scope, RestartScope::WindowsUpdateAndSourceInstallations);
  EXPECT_EQ(old.operation_ids, std::vector<std::string>{"op-1"});
  // The page decides by the code; a current observation carries none.
  EXPECT_EQ(old.code, kRestartNotCurrent);
  EXPECT_FALSE(reported_restart_status(observed(1000), 1059).code);
  // An observation dated after the current time, 1001 seen at 1000, does not count as current
  // either.
  EXPECT_EQ(reported_restart_status(observed(1001), 1000).state, RestartState::Unknown);
  // Without a check time there is no age to judge, so even "not required" is reported as unknown.
  EXPECT_EQ(reported_restart_status(RestartStatus{.state = RestartState::NotRequired}, 1000).state,
            RestartState::Unknown);
}

TEST(InventoryCoverageRecord, WrittenInOrderWithNullCounts) {
  // The numbers run from 1 to 10 with no repeats, so two fields swapped in the writer would change
  // the text.
  InventoryCoverage coverage{
      .observed_at = 1,
      .present_devices = 2,
      .devices_with_driver_version = 3,
      .distinct_driver_packages = 4,
      .candidate_updates = 5,
      .devices_with_candidates = 6,
      .devices_without_candidates = 7,
      .devices_with_vendor_version_check = 8,
      .devices_without_vendor_version_check = 9,
      .nvidia_same_version_devices = 10,
      .gaps = {
          {.id = std::string(model::coverage_gap::kSignedCatalog),
           .reason = CoverageIssueReason::NotConfigured,
           .affected_devices = std::nullopt},
          {.id = std::string("directAmd"), .reason = CoverageIssueReason::VersionUnresolved, .affected_devices = 2}}};
  // An unknown number of affected devices is written as null, which keeps it apart from a known
  // count of 0.
  EXPECT_EQ(json::write(coverage),
            R"({"observedAt":1,"presentDevices":2,"devicesWithDriverVersion":3,"distinctDriverPackages":4,)"
            R"("candidateUpdates":5,"devicesWithCandidates":6,"devicesWithoutCandidates":7,)"
            R"("devicesWithVendorVersionCheck":8,"devicesWithoutVendorVersionCheck":9,"nvidiaSameVersionDevices":10,)"
            R"("gaps":[{"id":"signedCatalog","reason":"notConfigured","affectedDevices":null},)"
            R"({"id":"directAmd","reason":"versionUnresolved","affectedDevices":2}]})");
}

TEST(VendorOfferRecords, OptionalValuesAreWrittenAsNull) {
  // Version, release date, metadata digest and size are left unset; they must appear as null in
  // their places rather than vanish.
  VendorOffer offer{.id = "provider:dell:ab",
                    .vendor = "Dell",
                    .title = "OptiPlex deployment driver pack",
                    .metadata_url = "https://m",
                    .package_url = "https://p",
                    .format = "cab",
                    .applicability = "Exact Dell model",
                    .trust = "dell-signed-metadata",
                    .can_download = false,
                    .note = "n"};
  const std::string written = json::write(offer);
  EXPECT_EQ(written,
            R"({"id":"provider:dell:ab","vendor":"Dell","title":"OptiPlex deployment driver pack","version":null,)"
            R"("releaseDate":null,"metadataUrl":"https://m","packageUrl":"https://p","metadataSha256":null,)"
            R"("sizeBytes":null,"format":"cab","applicability":"Exact Dell model","trust":"dell-signed-metadata",)"
            R"("canDownload":false,"note":"n"})");
  // Writing must not alter the offer, so a second pass gives the same text.
  EXPECT_EQ(json::write(offer), written);

  VendorUpdateOffer update{.id = "vendor:nvidia:00",
                           .vendor = "NVIDIA",
                           .device_ids = {"PCI\\1"},
                           .device_names = {"GPU"},
                           .title = "GPU — Game Ready 566.36",
                           .available_version = "566.36",
                           .version_status = "missing",
                           .channel = "gameReady",
                           .caveats = {"c"},
                           .checked_at = 9};
  // Only the two installed versions turn into null here. Other unset texts, releaseDate among
  // them, are written as "", unlike the release date of the offer above. The dash in the title
  // lies outside ASCII and is written as it is, not as an escape.
  EXPECT_EQ(json::write(update),
            R"({"id":"vendor:nvidia:00","vendor":"NVIDIA","deviceIds":["PCI\\1"],"deviceNames":["GPU"],)"
            R"("title":"GPU — Game Ready 566.36","installedVersion":null,"installedDisplayVersion":null,)"
            R"("availableVersion":"566.36","versionStatus":"missing","channel":"gameReady","releaseDate":"",)"
            R"("metadataUrl":"","packageUrl":"","licenseUrl":"","sizeDisplay":"","hardwareMatch":"","osMatch":"",)"
            R"("canDownload":false,"canInstall":false,"caveats":["c"],"checkedAt":9})");
}

TEST(UpdateFreshness, StatesAndTimes) {
  // A null pointer means that no search has been made. That is a state of its own with its own
  // message, not an error.
  const UpdateFreshness none = compute_update_freshness(nullptr, 5000);
  EXPECT_EQ(json::write(none), R"({"state":"notChecked","checkedAt":null,"expiresAt":null,)"
                               R"("message":"Check update sources before reviewing compatible driver offers."})");

  // Two sources count as checked, at 4101 and 4500. The third failed, and its time of 1 must be
  // ignored, or the whole result would look long expired.
  UpdateSearch search{.updates = {},
                      .sources = {SourceStatus{.status = "checked", .checked_at = 4101},
                                  SourceStatus{.status = "checked", .checked_at = 4500},
                                  SourceStatus{.status = "error", .checked_at = 1}}};
  // The oldest checked source decides: 4101 is the check time, and 4101 + 900 = 5001 is the
  // expiry. The newer 4500 does not extend it.
  UpdateFreshness fresh = compute_update_freshness(&search, 5000);
  EXPECT_EQ(fresh.state, FreshnessState::Fresh);
  EXPECT_EQ(fresh.checked_at, 4101u);
  EXPECT_EQ(fresh.expires_at, 5001u);
  EXPECT_EQ(fresh.message, kFreshMessage);

  // The expiry moment itself is already stale, so fresh ends at 5000.
  UpdateFreshness stale = compute_update_freshness(&search, 5001);
  EXPECT_EQ(stale.state, FreshnessState::Stale);
  EXPECT_EQ(stale.checked_at, 4101u);
  EXPECT_EQ(stale.expires_at, 5001u);
  EXPECT_EQ(stale.message, kStaleMessage);

  // One checked source dated after the current time is enough to make the result stale, although
  // the oldest time, 4101, would still be fresh at 5000.
  search.sources[1].checked_at = 6000;
  EXPECT_EQ(compute_update_freshness(&search, 5000).state, FreshnessState::Stale);
  // A checked source with time 0 makes the result stale as well, whatever the other source says.
  search.sources[1].checked_at = 0;
  EXPECT_EQ(compute_update_freshness(&search, 5000).state, FreshnessState::Stale);

  // "partial" does not count as checked. The recent time of 4999 is therefore not used, and both
  // times stay empty although a search exists.
  UpdateSearch unchecked{.updates = {}, .sources = {SourceStatus{.status = "partial", .checked_at = 4999}}};
  const UpdateFreshness no_checked = compute_update_freshness(&unchecked, 5000);
  EXPECT_EQ(no_checked.state, FreshnessState::Stale);
  EXPECT_FALSE(no_checked.checked_at);
  EXPECT_FALSE(no_checked.expires_at);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Adding 900 to max - 10 does not fit in 64 bits and would wrap round to 889. The expiry is left
  // empty instead, while the check time is still reported.
  UpdateSearch late{.updates = {}, .sources = {SourceStatus{.status = "checked", .checked_at = max - 10}}};
  const UpdateFreshness overflow = compute_update_freshness(&late, max);
  EXPECT_EQ(overflow.checked_at, max - 10);
  EXPECT_FALSE(overflow.expires_at);
}

TEST(ScanProgressRecord, StagesAndResumption) {
  std::optional<ScanProgress> progress;
  // The first call finds the optional empty and fills it, so the caller needs no separate start
  // step. Entering the catalog stage means that 2 of the 6 checks are done.
  enter_scan_stage(progress, ScanStage::Catalog, false);
  EXPECT_EQ(json::write(*progress), R"({"stage":"catalog","completedChecks":2,"totalChecks":6,"state":"running"})");
  enter_scan_stage(progress, ScanStage::ManufacturerPacks, false);
  fail_scan(*progress);
  // With the last argument true the scan is being resumed. Entering the Windows Update stage does
  // not move the display back: the stage and its 4 completed checks stay, and only the state
  // returns from failed to running.
  enter_scan_stage(progress, ScanStage::WindowsUpdate, true);
  EXPECT_EQ(json::write(*progress),
            R"({"stage":"manufacturerPacks","completedChecks":4,"totalChecks":6,"state":"running"})");
  // A resumed scan does move on once it enters a stage beyond the one it had reached.
  enter_scan_stage(progress, ScanStage::Results, true);
  complete_scan(*progress);
  EXPECT_EQ(json::write(*progress), R"({"stage":"results","completedChecks":6,"totalChecks":6,"state":"completed"})");
}

TEST(OperationProgressRecord, FoundIsLeftOutWhenEmpty) {
  // The list of finds is left out while it is empty, whereas the byte counts are written even at
  // 0.
  OperationProgress operation{.kind = "search", .label = "Checking driver sources", .can_cancel = true};
  EXPECT_EQ(
      json::write(operation),
      R"({"kind":"search","label":"Checking driver sources","completedBytes":0,"totalBytes":0,"canCancel":true})");
  // The empty version is kept as "", so an entry has the same three keys whether or not a version
  // is known.
  operation.found.push_back({.device_id = "PCI\\1", .name = "GPU", .version = ""});
  EXPECT_EQ(json::write(operation),
            R"({"kind":"search","label":"Checking driver sources","completedBytes":0,"totalBytes":0,"canCancel":true,)"
            R"("found":[{"deviceId":"PCI\\1","name":"GPU","version":""}]})");
}

TEST(EngineStatusAnswer, FullAndShortForms) {
  EngineStatus status;
  status.status_revision = 7;
  // The default status has no check time, so it comes back as unknown with the "not current"
  // message and code. That is why both expected texts below contain a code.
  status.restart_status = reported_restart_status(RestartStatus{}, 100);
  const std::string full =
      R"({"statusRevision":7,"scanCoverage":null,"scanProgress":null,"inventory":null,"search":null,)"
      R"("operation":null,"lastError":null,"stagedIds":[],"rebootRequired":false,"restartStatus":{"state":"unknown",)"
      R"("checkedAt":null,"message":"Restart information is not current. Check Windows restart status again; an old )"
      R"(observation is not proof that a restart is unnecessary.","scope":"windowsUpdate","operationIds":[],)"
      R"("installerBusy":null,"code":"notCurrent"},"restartRequested":false,"updateFreshness":{"state":"notChecked","checkedAt":null,)"
      R"("expiresAt":null,"message":"Check update sources before reviewing compatible driver offers."},)"
      R"("providerOffers":[]})";
  // A caller that names no revision gets the full form.
  EXPECT_EQ(write_status_answer(status, std::nullopt), full);
  // Only an equal revision earns the short form. A number ahead of the engine, 8 against 7, gets
  // the full answer just as the older 6 does.
  EXPECT_EQ(write_status_answer(status, 8u), full);
  EXPECT_EQ(write_status_answer(status, 6u), full);
  // The short form still carries the freshness and the restart status, since both can change by
  // the passing of time alone. Their order is the reverse of that in the full form.
  EXPECT_EQ(write_status_answer(status, 7u),
            R"({"statusRevision":7,"operation":null,"updateFreshness":{"state":"notChecked","checkedAt":null,)"
            R"("expiresAt":null,"message":"Check update sources before reviewing compatible driver offers."},)"
            R"("restartStatus":{"state":"unknown","checkedAt":null,"message":"Restart information is not current. )"
            R"(Check Windows restart status again; an old observation is not proof that a restart is unnecessary.",)"
            R"("scope":"windowsUpdate","operationIds":[],"installerBusy":null,"code":"notCurrent"}})");
}

TEST(EngineStatusAnswer, TheLastErrorsKindIsWrittenOnlyBesideALastError) {
  EngineStatus status;
  // Without a last error the kind's key is missing altogether, while lastError itself is written
  // as null.
  EXPECT_EQ(write_status_answer(status, std::nullopt).find("lastErrorKind"), std::string::npos);
  status.last_error = "Scan stopped. Remaining sources were not checked.";
  status.last_error_kind = "cancelled";
  // The searched text takes in both keys and the comma after them, so it also fixes that the kind
  // directly follows its error.
  EXPECT_NE(
      write_status_answer(status, std::nullopt)
          .find(R"("lastError":"Scan stopped. Remaining sources were not checked.","lastErrorKind":"cancelled",)"),
      std::string::npos);
}

TEST(InventoryStatusRecord, CountsAndTheCandidatesField) {
  std::vector<std::string_view> statuses = {"pending",    "pending",    "pending",    "failed",     "failed",
                                            "reviewable", "reviewable", "reviewable", "reviewable", "excluded"};
  // Of the ten statuses three are pending, and completed is the rest: 10 - 3 = 7. Failed and
  // excluded candidates therefore count as completed, and the excluded one appears in no count of
  // its own, so failed and reviewable add up to 6, not 7.
  const InventoryStatus status = count_candidates(1765650000, statuses, false, false);
  EXPECT_EQ(status.total, 10u);
  EXPECT_EQ(status.completed, 7u);
  // The callback runs while the object is still open, so what it writes becomes the last field. It
  // must write a key and then a value to keep the JSON valid.
  const std::string written = write_inventory_status(status, [](json::Writer& writer) {
    writer.key("candidates");
    writer.begin_array();
    writer.end_array();
  });
  EXPECT_EQ(written,
            R"({"inventoryScannedAt":1765650000,"total":10,"completed":7,"pending":3,"failed":2,"reviewable":4,)"
            R"("running":false,"cancelled":false,"candidates":[]})");
}

}  // namespace
}  // namespace quillet::model
