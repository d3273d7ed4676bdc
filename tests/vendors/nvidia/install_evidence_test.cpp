/*
 * Checks the evidence gathered before an NVIDIA driver installation: its rules, its JSON form, and
 * the checks and profile built on it. The evidence tests share one sound record and alter a copy
 * of it, so each refusal can be traced to one change. The same record goes through the validator
 * directly and, written as JSON, through the observation reader, and both must give the same error
 * text. Expected JSON is spelled out in the tests, so renaming a key or moving one that an
 * expected text covers fails here.
 */
#include "vendors/nvidia/install_evidence.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/result_text.h"

namespace quillet::vendors::nvidia {
namespace {

// Three parts separated by backslashes: the bus, the device and the instance. The identity tests
// below vary each of them.
constexpr std::string_view kGpu = "PCI\\VEN_10DE&DEV_2684&SUBSYS_1\\4&1A2B";

// The baseline the other evidence tests alter. The selected GPU is also the second census row,
// field for field, and the total of 180 is above the two rows listed. Tests reach the rows by
// index: related[0] is the other adapter and related[1] the GPU. The class GUID is upper-case on
// its own and lower-case in the driver key, so the sound case also shows that case does not matter
// there.
NativeEvidence evidence() {
  const DisplayNode gpu{std::string(kGpu), true, "nvlddmkm", "Display", 0};
  NativeEvidence e;
  e.schema = 1;
  e.checked_at = 100;
  e.census = DisplayCensus{gpu, {{"PCI\\VEN_8086&DEV_A780\\3&1", true, "igfx", "Display", 0}, gpu}, 180, true};
  e.driver = NativeDriver{"{4D36E968-E325-11CE-BFC1-08002BE10318}",
                          "{4d36e968-e325-11ce-bfc1-08002be10318}\\0001",
                          "oem5.inf",
                          "32.0.15.6094",
                          "NVIDIA",
                          {"PCI\\VEN_10DE&DEV_2684"}};
  e.restore = RestorePolicy{RestorePolicyState::NotBlockedByObservedPolicy, 1440, std::nullopt, false};
  return e;
}

// Each call starts from a fresh baseline, so changes do not add up from one case to the next.
template <class F>
NativeEvidence with(F change) {
  NativeEvidence e = evidence();
  change(e);
  return e;
}

using test::error_of;

TEST(NativeEvidence, ValueRules) {
  constexpr std::string_view kIncomplete = "Incomplete or unsupported NVIDIA native evidence";
  constexpr std::string_view kDuplicate = "NVIDIA display census contains duplicate or oversized identities";
  constexpr std::string_view kUnbound = "NVIDIA selected target is not bound to the complete census";
  struct Case {
    std::string_view label;
    NativeEvidence evidence;
    std::string_view error;
  };
  // Some cases break more than one rule and so fix the order of the checks. The non-NVIDIA target
  // no longer matches its census row, yet the answer is the incomplete text, not the unbound one.
  // The 65 rows hold many copies of the GPU, yet the duplicate text is not given. The last two
  // cases reach the binding rule: one removes the GPU's row, the other gives that row problem code
  // 43 while the selected copy keeps 0.
  const Case cases[] = {
      {"sound", evidence(), ""},
      {"mutation authorized", with([](auto& e) { e.mutation_authorized = true; }), kIncomplete},
      {"creation tested", with([](auto& e) { e.restore.creation_tested = true; }), kIncomplete},
      {"present devices only", with([](auto& e) { e.census.includes_non_present = false; }), kIncomplete},
      {"fewer devices than rows", with([](auto& e) { e.census.total_device_count = 1; }), kIncomplete},
      {"65 rows", with([](auto& e) { e.census.related.resize(65, e.census.selected); }), kIncomplete},
      {"not NVIDIA", with([](auto& e) { e.census.selected.device_id = "PCI\\VEN_1002&DEV_73BF&X\\4&1"; }), kIncomplete},
      {"two parts", with([](auto& e) { e.census.selected.device_id = "PCI\\VEN_10DE&DEV_2684&SUBSYS"; }), kIncomplete},
      {"empty part", with([](auto& e) { e.census.selected.device_id = "PCI\\VEN_10DE&DEV_2684\\\\4"; }), kIncomplete},
      {"class GUID", with([](auto& e) { e.driver.class_guid = "{4d36e972-e325-11ce-bfc1-08002be10318}"; }),
       kIncomplete},
      {"driver key digits", with([](auto& e) { e.driver.driver_key.back() = 'x'; }), kIncomplete},
      {"no hardware IDs", with([](auto& e) { e.driver.hardware_ids.clear(); }), kIncomplete},
      {"tab in hardware ID", with([](auto& e) { e.driver.hardware_ids[0] += '\t'; }), kIncomplete},
      {"INF of 256 bytes", with([](auto& e) { e.driver.inf = std::string(256, 'i'); }), kIncomplete},
      {"rows differ in case only",
       with([](auto& e) { e.census.related[0].device_id = "pci\\ven_10de&dev_2684&subsys_1\\4&1a2b"; }), kDuplicate},
      {"long service", with([](auto& e) { e.census.related[0].service = std::string(257, 's'); }), kDuplicate},
      {"selected not listed", with([](auto& e) { e.census.related.pop_back(); }), kUnbound},
      {"listed row differs", with([](auto& e) { e.census.related[1].problem_code = 43; }), kUnbound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_nvidia_native_evidence(c.evidence)), c.error) << c.label;
    // The observation reader's check and the printed document's reading answer the same.
    EXPECT_EQ(error_of(collect_nvidia_display_census(c.evidence)), c.error) << c.label;
    // Writing the broken evidence first shows that the reader applies the rules after parsing,
    // since the document itself is well formed.
    EXPECT_EQ(error_of(parse_nvidia_observation(json::write(c.evidence))), c.error) << c.label;
  }
}

TEST(NativeObservation, ReadsThePrintedDocumentWithinItsBound) {
  const std::string document = json::write(evidence());
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Two byte order marks and a closing line break are all dropped before the document is read.
  auto twice_marked = parse_nvidia_observation(std::string(kBom) + std::string(kBom) + document + "\r\n");
  ASSERT_TRUE(twice_marked) << error_of(twice_marked);
  EXPECT_EQ(*twice_marked, evidence());

  // White space inside the document pads it to the bound exactly, and one byte past it.
  const auto padded_to = [&](std::size_t size) {
    // The blanks go in after the opening brace, where JSON permits them and trimming the ends
    // cannot remove them. The size must be at least that of the document, because the subtraction
    // is unsigned.
    std::string padded = document;
    padded.insert(1, size - document.size(), ' ');
    return padded;
  };
  // The five blank characters around the document take the input past the bound, yet it is
  // accepted: only the text between them counts.
  EXPECT_TRUE(parse_nvidia_observation("\n  " + padded_to(kMaxObservationBytes) + " \n"));
  EXPECT_EQ(error_of(parse_nvidia_observation(padded_to(kMaxObservationBytes + 1))),
            "NVIDIA native observation exceeds its bound");

  constexpr std::string_view kInvalid = "Invalid NVIDIA native observation";
  // A second document after the first is refused, not ignored.
  EXPECT_EQ(error_of(parse_nvidia_observation(document + " {}")), kInvalid);
  std::string unknown_key = document;
  unknown_key.insert(1, "\"extra\":1,");
  EXPECT_EQ(error_of(parse_nvidia_observation(unknown_key)), kInvalid);
  EXPECT_EQ(error_of(parse_nvidia_observation("")), kInvalid);
  // Schema 2 is a readable number, so the document parses and then fails the evidence rules, which
  // gives the other error text.
  EXPECT_EQ(error_of(parse_nvidia_observation(json::write(with([](auto& e) { e.schema = 2; })))),
            "Incomplete or unsupported NVIDIA native evidence");
}

// Despite the function's name, both texts must have the same length: a trailing blank makes them
// differ. An absent text does not equal even an empty one. In the last case the second bytes, 0x89
// and 0xA9, differ by 0x20 just as ASCII cases do, so folding that bit without checking for a
// letter would wrongly match them.
TEST(NativeObservation, OptionalTextsCompareWholeIgnoringAsciiCase) {
  EXPECT_FALSE(eq_ignore_ascii_case_prefix(std::nullopt, ""));
  EXPECT_TRUE(eq_ignore_ascii_case_prefix(std::string("Nvidia"), "NVIDIA"));
  EXPECT_FALSE(eq_ignore_ascii_case_prefix(std::string("NVIDIA"), "NVIDIA "));
  EXPECT_FALSE(eq_ignore_ascii_case_prefix(std::string("\xC3\x89"), "\xC3\xA9"));
}

// The text before the run of B's is 22 characters long, so the last two cases have 199 and 200
// characters in total, and only the shorter passes. The vendor number must be upper-case, and
// there must be exactly three parts, the last neither empty nor holding a point.
TEST(NativeObservation, NvidiaInstanceIdentities) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(kGpu), true},
      {"PCI\\VEN_10DE&DEV_2684\\4&1", true},
      {"PCI\\VEN_10de&DEV_2684\\4&1", false},
      {"PCI\\VEN_10DE&DEV_2684&SUBSYS_1", false},
      {"PCI\\VEN_10DE&DEV_2684\\4.1", false},
      {"PCI\\VEN_10DE&DEV_2684\\", false},
      {"PCI\\VEN_10DE&DEV_2684\\4&1\\0", false},
      {"PCI\\VEN_10DE&DEV_2684\\" + std::string(199 - 22, 'B'), true},
      {"PCI\\VEN_10DE&DEV_2684\\" + std::string(200 - 22, 'B'), false},
  };
  for (const auto& [id, accepted] : cases) EXPECT_EQ(is_nvidia_pci_instance_id(id), accepted) << id;
}

TEST(NativeEvidence, ReaderForms) {
  const std::string written = json::write(evidence());
  EXPECT_NE(written.find(R"("restartMarkers":null,"restore":{"state":"notBlockedByObservedPolicy",)"
                         R"("frequencyMinutes":1440,"latestCreatedAt":null,"creationTested":false}})"),
            std::string::npos)
      << written;
  std::string without_markers = written;
  // The key, its null and the comma are 22 characters. With them gone the document reads back
  // equal, so a missing restartMarkers means the same as null.
  without_markers.erase(without_markers.find(R"("restartMarkers":null,)"), 22);
  auto read = json::read<NativeEvidence>(without_markers);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, evidence());

  std::string word_object = written;
  // The quoted word is 28 characters long. An enumeration value may also be given as an object
  // with the word as its only key and null as its value.
  word_object.replace(word_object.find(R"("notBlockedByObservedPolicy")"), 28, R"({"disabled":null})");
  ASSERT_TRUE(json::read<NativeEvidence>(word_object));
  EXPECT_EQ(json::read<NativeEvidence>(word_object)->restore.state, RestorePolicyState::Disabled);

  // The spelling of a word counts, so "Disabled" fails where "disabled" was read above. The second
  // entry puts an unknown key before schema. The start of each text decides which part of the
  // document it replaces.
  for (std::string_view bad : {R"("state":"Disabled")", R"("extra":1,"schema")"}) {
    std::string text = written;
    const std::string_view replaced =
        bad.starts_with(R"("state")") ? R"("state":"notBlockedByObservedPolicy")" : R"("schema")";
    text.replace(text.find(replaced), replaced.size(), bad);
    EXPECT_FALSE(json::read<NativeEvidence>(text)) << bad;
  }
  // restore is the last key, so cutting before its comma and closing the brace leaves well-formed
  // JSON without it. Unlike restartMarkers, it may not be missing.
  EXPECT_FALSE(json::read<NativeEvidence>(written.substr(0, written.find(R"(,"restore")")) + "}"));

  // A record is also accepted as an array of its fields in order. The problem code is an unsigned
  // 32-bit number: 4294967295 is its largest value, and one more or a negative number is refused.
  EXPECT_TRUE(json::read<DisplayNode>(R"(["a",true,"s","c",4294967295])"));
  for (std::string_view node : {R"(["a",true,"s","c",4294967296])", R"(["a",true,"s","c",-1])"}) {
    EXPECT_FALSE(json::read<DisplayNode>(node)) << node;
  }
  // An array that ends early is refused with a text that names the record and the number of
  // elements it needs.
  auto short_node = json::read<DisplayNode>(R"(["a",true])");
  ASSERT_FALSE(short_node);
  EXPECT_NE(short_node.error().text.find("struct DisplayNode with 5 elements"), std::string::npos);
}

TEST(InstallCheck, VerdictTable) {
  using enum CheckStatus;
  using enum CheckCategory;
  struct Row {
    std::string_view code;
    CheckCategory category;
    // What a check given "unknown" and details ends as.
    CheckStatus status_from_unknown;
    bool keeps_details;
  };
  // The rows follow kInstallCheckOrder, since one index reads both. A row left out at the end
  // would have an empty code and fail the first comparison below.
  const Row rows[kInstallCheckCount] = {
      {"currentInventory", Observation, Unknown, true},
      {"targetPresent", Observation, Unknown, false},
      {"targetHealthy", Observation, Unknown, false},
      {"profileDeviceBinding", Observation, Unknown, false},
      {"displayCensus", Observation, Unknown, true},
      {"nativeDriverBinding", Observation, Unknown, false},
      {"sharedDisplayConsumers", Validation, Unknown, false},
      {"appPublisher", Observation, Unknown, true},
      {"protectedAppLocation", Observation, Unknown, true},
      {"windowsUpdateRestart", Observation, Unknown, true},
      {"systemRestartMarkers", Observation, Unknown, false},
      {"protectedMsiHistory", Observation, Unknown, true},
      {"protectedRecoveryHistory", Observation, Unknown, true},
      {"currentOemInfBackup", Preparation, Unknown, false},
      {"currentSettingsSnapshot", Preparation, Required, false},
      {"restorePointPolicy", Observation, Unknown, false},
      {"newRestorePoint", Preparation, Required, false},
      {"reviewedPackageMetadata", Observation, Unknown, false},
      {"packageDependencyClosure", Validation, Unknown, false},
      {"packageBinaryMembership", Validation, Unknown, false},
      {"declaredPackageEffects", Validation, NotValidated, false},
      {"signedInstallationLab", Validation, NotValidated, false},
      {"signedRecoveryLab", Validation, NotValidated, false},
      {"restartReconciliationLab", Validation, NotValidated, false},
  };
  for (std::size_t i = 0; i < kInstallCheckCount; ++i) {
    // Each check is asked for as Unknown with the details "seen", yet some checks replace the
    // status: a new restore point always ends as Required and the lab checks as NotValidated.
    // Details survive only where the row says so, and are otherwise dropped without an error.
    const InstallCheck check = make_install_check(kInstallCheckOrder[i], Unknown, "seen");
    EXPECT_EQ(json::write(check.code), "\"" + std::string(rows[i].code) + "\"") << i;
    EXPECT_EQ(check.category, rows[i].category) << rows[i].code;
    EXPECT_EQ(check.status, rows[i].status_from_unknown) << rows[i].code;
    EXPECT_EQ(check.details.has_value(), rows[i].keeps_details) << rows[i].code;
  }
  // Which statuses are allowed depends on the check: Unmet is refused for packageBinaryMembership
  // but allowed for targetHealthy.
  EXPECT_FALSE(install_check_allows(InstallCheckCode::ReviewedPackageMetadata, Unknown));
  EXPECT_FALSE(install_check_allows(InstallCheckCode::PackageBinaryMembership, Unmet));
  EXPECT_TRUE(install_check_allows(InstallCheckCode::ProfileDeviceBinding, Unmet));
  EXPECT_TRUE(install_check_allows(InstallCheckCode::TargetHealthy, Unmet));
}

// Control characters go first, among them the two-byte U+0085, and the rest is then cut to 1,200
// characters, here 2,400 bytes. In the other order the tabs would use up about half of the limit
// and only 599 letters would remain. The cut counts characters, not bytes, so it does not split a
// letter.
TEST(InstallCheck, DetailsAreCleanedThenCut) {
  std::string details = "\x01\n\xC2\x85";
  for (int i = 0; i < 2'500; ++i) details += "\xC3\xA9\t";
  const InstallCheck check = make_install_check(InstallCheckCode::AppPublisher, CheckStatus::Unmet, details);
  ASSERT_TRUE(check.details);
  EXPECT_EQ(*check.details, [] {
    std::string expected;
    for (int i = 0; i < 1'200; ++i) expected += "\xC3\xA9";
    return expected;
  }());
  // Absent details are written as null, so the key is there in either case.
  EXPECT_EQ(json::write(make_install_check(InstallCheckCode::TargetPresent, CheckStatus::Satisfied, std::nullopt)),
            R"({"code":"targetPresent","category":"observation","status":"satisfied","details":null})");
}

TEST(InstallEvidence, DevicePrestateDigest) {
  // The digest covers the exact JSON of the machine and the device, so changing any value here
  // calls for a new expected digest.
  const model::Machine machine{
      .manufacturer = "Velmora", .model = "Q1", .os = "Windows 11", .build = 22631, .architecture = "x64"};
  model::Device device;
  device.id = "PCI\\VEN_10DE&DEV_2684\\4&1";
  device.name = "GPU";
  device.device_class = "Display";
  device.manufacturer = "NVIDIA";
  device.hardware_ids = {"PCI\\VEN_10DE&DEV_2684"};
  device.driver_version = "32.0.15.6094";
  device.provider = "NVIDIA";
  device.inf = "oem5.inf";
  device.is_signed = true;
  // printf '%s' '[{"manufacturer":"Velmora",...},{"id":"PCI\\VEN_10DE&DEV_2684\\4&1",...}]' | sha256sum
  EXPECT_EQ(device_prestate_sha256(machine, device).value_or(""),
            "38ca2623e0f2b3a38095b6406accbf54f0eabda6bfa7c4eeeb842b1b051d02c0");
}

// Sixty seconds are added until the sum would pass the largest value. From kLatest - 60 the sum is
// exactly kLatest. From kLatest - 59 it would wrap to 0, which would make a fresh verdict look
// long expired, so it stays at kLatest.
TEST(NvidiaInstallProfile, ExpiresSixtySecondsAfterItsOldestObservationWithoutWrapping) {
  constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t earliest_observation;
    std::uint64_t expires_at;
  } cases[] = {
      {0, 60}, {1'700'000'000, 1'700'000'060}, {kLatest - 60, kLatest}, {kLatest - 59, kLatest}, {kLatest, kLatest}};
  for (const auto& c : cases) {
    EXPECT_EQ(install_verdict_expires_at(c.earliest_observation), c.expires_at) << c.earliest_observation;
  }
}

// The fields not set here test the defaults: schema 1, null for missing evidence, and false for
// canInstall, canRestore and mutationAuthorized. The comparison is of the whole text, so a new or
// moved key fails it.
TEST(NvidiaInstallProfile, WritesEveryKeyInOrderWithNullsForAbsentEvidence) {
  NvidiaInstallProfile profile;
  profile.checked_at = 1000;
  profile.expires_at = 1060;
  profile.profile_sha256 = std::string(64, 'a');
  profile.package_sha256 = std::string(64, 'b');
  profile.device_id = "GPU";
  profile.app = AppEvidence{false, 1000, model::PublisherIdentity{"CN=V", "V", "AB", true, "CN=CA"}, true};
  profile.restart.any_observed_pending = true;
  profile.backup = BackupEvidence{"GPU", std::nullopt, std::nullopt, std::nullopt, true, false, false, true};
  // currentInventory is one of the checks that keep their details, so "no scan" must appear in the
  // written profile.
  profile.checks = {make_install_check(InstallCheckCode::CurrentInventory, CheckStatus::Unknown, "no scan")};
  profile.profile_blocker_codes = {"x"};
  profile.declared_effect_count = 2;

  const std::string expected =
      R"({"schema":1,"checkedAt":1000,"expiresAt":1060,)"
      R"("profileSha256":")" +
      std::string(64, 'a') + R"(","packageSha256":")" + std::string(64, 'b') +
      R"(",)"
      R"("deviceId":"GPU","currentDriver":null,"devicePrestateSha256":null,"inventoryScannedAt":null,)"
      R"("app":{"developmentBuild":false,"checkedAt":1000,"publisher":{"subject":"CN=V","name":"V",)"
      R"("thumbprint":"AB","timestamped":true,"issuer":"CN=CA"},"protectedLocationVerified":true},)"
      R"("native":null,"restart":{"windowsUpdateRequired":null,"windowsUpdateCheckedAt":null,)"
      R"("installerBusy":null,"msi":null,"recovery":null,"anyObservedPending":true},)"
      R"("backup":{"deviceId":"GPU","currentInf":null,"currentVersion":null,"currentProvider":null,)"
      R"("exportRequired":true,"exportPerformed":false,"verifiedBackupAvailable":false,"settingsSnapshotRequired":true},)"
      R"("checks":[{"code":"currentInventory","category":"observation","status":"unknown","details":"no scan"}],)"
      R"("profileBlockerCodes":["x"],"declaredEffectCount":2,"canInstall":false,"canRestore":false,)"
      R"("mutationAuthorized":false})";
  EXPECT_EQ(json::write(profile), expected);
}

}  // namespace
}  // namespace quillet::vendors::nvidia
