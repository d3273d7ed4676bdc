/*
 * Exercises the records an MSI LAN installation passes through: the review, the accepted request
 * and its base64 argument, the result, and the settling of that result after a restart. Helpers
 * build a valid request or result, and table rows alter a copy, so a refusal can be traced to what
 * the row changed. The present time, the pinned archive digest and the boot identifier are passed
 * in as arguments, which keeps the outcomes independent of the clock and the machine. The last
 * test covers the user's ignore settings, which can exclude the target of a review.
 */
#include "vendors/msi/install_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/base64.h"
#include "candidates/update_identity.h"
#include "support/result_text.h"

namespace quillet::vendors::msi {
namespace {

constexpr std::string_view kInstallOperationId = "0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::uint64_t kInstallReviewedAt = 1'700'000'000;
const std::string kPinned(64, 'a');
const std::string kBinding(64, 'b');
// The offer's digest of 'e' differs from both the pinned archive and the binding, so a check that
// confused the three would fail on the valid request.
const std::string kOffer = "msi-realtek:lan:" + std::string(64, 'e');

// The valid baseline: accepted, tied to the pinned archive, and expiring exactly 600 seconds after
// its review, which is the longest window the checks accept.
MsiInstallRequest msi_request() {
  return MsiInstallRequest{std::string(kInstallOperationId), kOffer, kPinned, kBinding, kInstallReviewedAt,
                           kInstallReviewedAt + 600,         true};
}

using test::error_of;

// Takes the value by copy and returns the changed copy, so shared constants such as kReviewed stay
// intact and calls can be nested to alter a record inside a record.
template <class T, class F>
T with_install(T value, F change) {
  change(value);
  return value;
}

// One text answers expiry, a missing acceptance, a wrong archive, binding or offer alike, so the
// row's label is what tells these cases apart in a failure.
constexpr std::string_view kMsiStale =
    "A fresh MSI LAN installation review and separate explicit acceptance are required.";
// The same digits as kInstallOperationId in upper case: a UUID by form, yet refused, because
// identifiers have to be in lower case. It also serves as a refused boot identifier below.
constexpr std::string_view kUpperInstallOperationId = "0B7C6F5E-2D1A-4C3B-9A8F-7E6D5C4B3A21";

TEST(MsiInstallRequest, Checks) {
  struct Case {
    std::string_view label;
    MsiInstallRequest request;
    std::uint64_t now;
    std::string_view error;
  };
  // The window includes its start and excludes its end. With a review at 1'700'000'000 and expiry
  // at 1'700'000'600, a present of 1'700'000'599 passes and 1'700'000'600 is stale. A window of
  // 601 seconds is refused even at the moment of review, and so is a present before the review.
  const Case cases[] = {
      {"fresh", msi_request(), kInstallReviewedAt, ""},
      {"last second", msi_request(), kInstallReviewedAt + 599, ""},
      {"expired", msi_request(), kInstallReviewedAt + 600, kMsiStale},
      {"601-second window", with_install(msi_request(), [](auto& r) { r.expires_at += 1; }), kInstallReviewedAt,
       kMsiStale},
      {"reviewed later", msi_request(), kInstallReviewedAt - 1, kMsiStale},
      {"upper-case binding", with_install(msi_request(), [](auto& r) { r.binding = std::string(64, 'B'); }),
       kInstallReviewedAt, kMsiStale},
      {"other archive", with_install(msi_request(), [](auto& r) { r.archive_sha256 = std::string(64, 'c'); }),
       kInstallReviewedAt, kMsiStale},
      {"offer of another source",
       with_install(msi_request(), [](auto& r) { r.offer_id = "msi-realtek:audio:" + kPinned; }), kInstallReviewedAt,
       kMsiStale},
      {"not accepted", with_install(msi_request(), [](auto& r) { r.accepted = false; }), kInstallReviewedAt, kMsiStale},
      {"no UUID", with_install(msi_request(), [](auto& r) { r.operation_id = "op"; }), kInstallReviewedAt,
       "Invalid MSI install operation"},
      {"upper-case UUID", with_install(msi_request(), [](auto& r) { r.operation_id = kUpperInstallOperationId; }),
       kInstallReviewedAt, "Invalid MSI install identity"},
  };
  for (const auto& c : cases) {
    // An empty error in the table stands for an accepted request.
    EXPECT_EQ(error_of(validate_msi_install_request(c.request, c.now, kPinned)), c.error) << c.label;
  }
}

TEST(MsiInstallRequest, BrokerValue) {
  auto encoded = write_msi_lan_broker_request(msi_request(), kInstallReviewedAt, kPinned);
  ASSERT_TRUE(encoded) << encoded.error().text;
  EXPECT_EQ(*base::decode_base64(*encoded), json::write(msi_request()));
  auto decoded = read_msi_lan_broker_request(*encoded, kInstallReviewedAt + 1, kPinned);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, msi_request());

  // The writer validates too, so an expired request never becomes an argument.
  EXPECT_EQ(write_msi_lan_broker_request(msi_request(), kInstallReviewedAt + 600, kPinned).error().text, kMsiStale);
  // 5'504 is a multiple of four and 'A' is a base64 digit, so this argument would decode, to 4'128
  // bytes. The size error therefore shows that the length is checked before decoding.
  EXPECT_EQ(read_msi_lan_broker_request(std::string(5'504, 'A'), kInstallReviewedAt, kPinned).error().text,
            "MSI LAN broker request exceeded its size limit.");
  // This is "{}" in base64 without its closing "=", so missing padding counts as an encoding
  // error.
  EXPECT_EQ(read_msi_lan_broker_request("e30", kInstallReviewedAt, kPinned).error().text,
            "Invalid MSI LAN broker request encoding");
  // 4'097 bytes encode to 1'366 groups of four, or 5'464 characters. That passes the argument's
  // limit, so the refusal comes from the separate bound on the decoded request.
  EXPECT_EQ(read_msi_lan_broker_request(base::encode_base64(std::string(4'097, ' ')), kInstallReviewedAt, kPinned)
                .error()
                .text,
            "MSI install request exceeds its bound");
  // The generic JSON reader treats an array as a struct given by position and complains of its
  // length, while the request parser answers the same bytes with its own fixed text.
  auto short_form = json::read<MsiInstallRequest>("[\"a\"]");
  ASSERT_FALSE(short_form);
  EXPECT_NE(short_form.error().text.find("struct InstallRequest with 7 elements"), std::string::npos)
      << short_form.error().text;
  EXPECT_EQ(parse_msi_install_request("[\"a\"]", kInstallReviewedAt, kPinned).error().text,
            "Unsupported MSI install request");
}

const DriverState kBefore{.device_id = "PCI\\VEN_10EC&DEV_8125\\01",
                          .inf = "oem3.inf",
                          .version = "10.1",
                          .provider = "Realtek",
                          .problem_code = 0};
// Device identifier, INF and provider are deliberately in a different case from kBefore and from
// the staged "oem12.inf". The settled rows below hold only while those comparisons ignore case.
const DriverState kReviewed{.device_id = "pci\\ven_10ec&dev_8125\\01",
                            .inf = "OEM12.INF",
                            .version = "10.79.50.1003",
                            .provider = "REALTEK",
                            .problem_code = 0};
constexpr std::string_view kBoot = "1b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";
constexpr std::string_view kNextBoot = "2b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21";

// The baseline result has no staged INF, no boot identifier, no state after the installation and
// no change flags, so a "failed" one counts as having left nothing behind.
InstallResult result(std::string status) {
  InstallResult r;
  r.operation_id = kInstallOperationId;
  r.offer_id = kOffer;
  r.archive_sha256 = kPinned;
  r.created_at = 1;
  r.status = std::move(status);
  r.message = "m";
  r.before_state = kBefore;
  return r;
}

// A restart is recognised by comparing the boot identifier recorded here with the current one, so
// a pending result has to carry it along with the staged INF and the restart flag.
InstallResult pending() {
  return with_install(result("pendingRestart"), [](auto& r) {
    r.reboot_required = true;
    r.staged_inf = "oem12.inf";
    r.boot_id = std::string(kBoot);
  });
}

TEST(InstallResult, FormsAndResultChecks) {
  // Gives 11 of the 16 fields. The absent ones, bootId among them, read as empty, and bootId is
  // written back as an explicit null.
  const std::string minimal =
      R"({"operationId":"0b7c6f5e-2d1a-4c3b-9a8f-7e6d5c4b3a21","offerId":")" + kOffer + R"(","archiveSha256":")" +
      kPinned +
      R"(","createdAt":1,"status":"failed","message":"m","beforeState":{"deviceId":"PCI\\VEN_10EC&DEV_8125\\01",)"
      R"("inf":"oem3.inf","version":"10.1","provider":"Realtek","problemCode":0},"stagePreexisted":false,)"
      R"("rebootRequired":false,"mayHaveChangedDriverStore":false,"mayHaveChangedDevice":false})";
  auto read = json::read<InstallResult>(minimal);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, result("failed"));
  EXPECT_TRUE(json::write(*read).ends_with(R"("mayHaveChangedDevice":false,"bootId":null})"));
  std::string without_stage = minimal;
  // 24 is the length of the whole member including its comma, so the text stays well-formed JSON
  // and the refusal is due to the missing flag, which has no default.
  without_stage.erase(without_stage.find(R"("stagePreexisted":false,)"), 24);
  EXPECT_FALSE(json::read<InstallResult>(without_stage));
  auto short_form = json::read<InstallResult>("[]");
  ASSERT_FALSE(short_form);
  EXPECT_NE(short_form.error().text.find("struct InstallResult with 16 elements"), std::string::npos);

  constexpr std::string_view kInvalid = "MSI result identity/status is invalid";
  struct Case {
    std::string_view label;
    InstallResult result;
    std::string_view error;
  };
  // The wrong operation and archive are well-formed values, so those rows fail on the mismatch
  // with what was expected rather than on form. A staged name needs "oem", a number and ".inf", in
  // either case.
  const Case cases[] = {
      {"failed", result("failed"), ""},
      {"staged upper case", with_install(result("failed"), [](auto& r) { r.staged_inf = "OEM123.INF"; }), ""},
      {"unknown status", result("done"), kInvalid},
      {"other operation", with_install(result("failed"), [](auto& r) { r.operation_id = kBoot; }), kInvalid},
      {"other archive", with_install(result("failed"), [](auto& r) { r.archive_sha256 = kBinding; }), kInvalid},
      {"staged not OEM", with_install(result("failed"), [](auto& r) { r.staged_inf = "net.inf"; }), kInvalid},
      {"staged without number", with_install(result("failed"), [](auto& r) { r.staged_inf = "oem.inf"; }), kInvalid},
      {"nil boot", with_install(result("failed"), [](auto& r) { r.boot_id = "00000000-0000-0000-0000-000000000000"; }),
       kInvalid},
      {"upper-case boot",
       with_install(result("failed"), [](auto& r) { r.boot_id = std::string(kUpperInstallOperationId); }), kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_msi_result(c.result, kInstallOperationId, kPinned)), c.error) << c.label;
  }
}

TEST(InstallResult, Settling) {
  using enum MsiSettlement;
  const std::optional<std::string> same_boot{std::string(kBoot)};
  const std::optional<std::string> next_boot{std::string(kNextBoot)};
  struct Case {
    std::string_view label;
    InstallResult result;
    std::optional<std::string> boot;
    std::optional<DriverState> current;
    MsiSettlement settlement;
  };
  // A failure settles when nothing was staged or possibly changed. An installed result is judged
  // by the state recorded in it, so it settles with no current state. A pending one waits while
  // the boot is the same or unknown, even if the device already looks right; after a restart the
  // current state decides, and a problem code, another device or no state leaves it unresolved.
  const Case cases[] = {
      {"clean failure", result("failed"), next_boot, std::nullopt, Settled},
      {"failure that staged", with_install(result("failed"), [](auto& r) { r.staged_inf = "oem12.inf"; }), next_boot,
       std::nullopt, Unresolved},
      {"failure that may have changed the device",
       with_install(result("failed"), [](auto& r) { r.may_have_changed_device = true; }), next_boot, std::nullopt,
       Unresolved},
      {"installed and shown",
       with_install(result("installed"), [](auto& r) { r.staged_inf = "oem12.inf", r.after_state = kReviewed; }),
       next_boot, std::nullopt, Settled},
      {"installed with restart",
       with_install(result("installed"),
                    [](auto& r) { r.staged_inf = "oem12.inf", r.after_state = kReviewed, r.reboot_required = true; }),
       next_boot, std::nullopt, Unresolved},
      {"installed other version",
       with_install(result("installed"),
                    [](auto& r) {
                      // Only the last digit of the version differs from the reviewed one, so a
                      // match on a prefix or a rounded version would wrongly settle this row.
                      r.staged_inf = "oem12.inf",
                      r.after_state = with_install(kReviewed, [](auto& s) { s.version = "10.79.50.1002"; });
                    }),
       next_boot, std::nullopt, Unresolved},
      {"pending in the same boot", pending(), same_boot, kReviewed, AwaitingRestart},
      {"pending, boot unknown", pending(), std::nullopt, kReviewed, AwaitingRestart},
      {"pending, restarted and healthy", pending(), next_boot, kReviewed, Settled},
      {"pending, restarted with a problem", pending(), next_boot,
       with_install(kReviewed, [](auto& s) { s.problem_code = 10; }), Unresolved},
      {"pending, restarted, other device", pending(), next_boot,
       with_install(kReviewed, [](auto& s) { s.device_id = "PCI\\OTHER"; }), Unresolved},
      {"pending, restarted, no state", pending(), next_boot, std::nullopt, Unresolved},
      {"pending without restart flag", with_install(pending(), [](auto& r) { r.reboot_required = false; }), same_boot,
       kReviewed, Unresolved},
      {"uncertain", result("uncertain"), next_boot, kReviewed, Unresolved},
      {"verification required", result("verificationRequired"), next_boot, kReviewed, Unresolved},
      {"fails its checks", with_install(result("failed"), [](auto& r) { r.archive_sha256 = kBinding; }), next_boot,
       std::nullopt, Unresolved},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_msi_result_receipt(c.result, kInstallOperationId, kPinned, c.boot, c.current), c.settlement)
        << c.label;
  }
}

TEST(MsiInstallReview, FixedBlockersComeFirstAndPreflightKeysAreSorted) {
  MsiReviewInputs inputs;
  inputs.id = kInstallOperationId;
  inputs.now = kInstallReviewedAt;
  inputs.offer_id = kOffer;
  inputs.title = "Realtek LAN";
  inputs.archive_sha256 = kPinned;
  inputs.device = kBefore;
  inputs.files = {{"rt640x64.inf", 3'289'508, kBinding}};
  inputs.dependency_graph = {"Install.NT", {"rt640x64.sys"}, {{"Install.NT", "inf", kBinding}}, {"service"}};
  // The keys are deliberately out of order here. Ascending order sorts them at both levels, so
  // "consumers" comes first and "creationTested" precedes "state" in the text expected below.
  inputs.preflight =
      json::WrittenJson::from_text(
          R"({"schema":1,"observed":false,"selected":null,"restore":{"state":"unavailable","creationTested":false},"consumers":[]})",
          json::KeyOrder::Ascending)
          .value();
  inputs.found_blockers = {"DMA protection is enabled."};
  const MsiInstallReview review = make_msi_install_review(std::move(inputs));
  EXPECT_FALSE(review.can_install);
  // Two fixed blockers precede the one found on this device, so a review stays blocked even when
  // the device itself raises nothing.
  ASSERT_EQ(review.blockers.size(), 3u);
  EXPECT_TRUE(review.blockers[0].starts_with("Signed Windows installation"));
  EXPECT_EQ(review.blockers[2], "DMA protection is enabled.");
  // The review expires after the same 600 seconds that a request may span.
  EXPECT_EQ(review.expires_at, kInstallReviewedAt + 600);

  const std::string written = json::write(review);
  EXPECT_NE(written.find(R"("dependencyGraph":{"selectedSection":"Install.NT","files":["rt640x64.sys"],)"
                         R"("dependencies":[{"section":"Install.NT","scope":"inf","sha256":")"),
            std::string::npos);
  EXPECT_NE(written.find(R"("preflight":{"consumers":[],"observed":false,"restore":{"creationTested":false,)"
                         R"("state":"unavailable"},"schema":1,"selected":null},"canInstall":false,)"),
            std::string::npos)
      << written;
  EXPECT_TRUE(written.ends_with(R"(still require validation."],"licenseStatus":"unverified"})"));
}

TEST(MsiInstallTarget, RefusesAnIgnoredDeviceOrAnExcludedDriver) {
  MsiInstallReview review;
  review.offer_id = kOffer;
  review.title = "Realtek PCIe 2.5GbE LAN driver";
  review.version = std::string(kMsiLanVersion);
  review.archive_sha256 = kPinned;
  review.device = kBefore;
  model::Settings settings;
  EXPECT_TRUE(select_msi_lan_target(review, settings));

  // The stored identifier is in lower case while the device reports upper case, so an ignored
  // device has to match regardless of case.
  settings.ignored_devices = {base::ascii_lower(kBefore.device_id)};
  EXPECT_EQ(select_msi_lan_target(review, settings).error().text, kMsiLanTargetExcludedText);

  // A longer identifier that merely begins with the device's own must not exclude it; ignoring
  // matches whole identifiers.
  settings.ignored_devices = {kBefore.device_id + "\\0"};
  EXPECT_TRUE(select_msi_lan_target(review, settings));
  // Mirrors the update that the review stands for. Its persisted record has to match the identity
  // derived from the review, so a change to the title, version or source on one side would let an
  // ignored driver through.
  const model::Update offered{.id = kOffer,
                              .title = review.title,
                              .provider = "Realtek",
                              .version = review.version,
                              .device_ids = {kBefore.device_id},
                              .driver_class = "Net",
                              .source = "msi-realtek-official",
                              .package_sha256 = kPinned};
  // The ignored device left in the settings was just shown not to match, so the exclusion here
  // comes from the ignored update alone.
  settings.ignored_updates = {*candidates::persist_update_record(offered)};
  EXPECT_EQ(select_msi_lan_target(review, settings).error().text, kMsiLanTargetExcludedText);
}

}  // namespace
}  // namespace quillet::vendors::msi
