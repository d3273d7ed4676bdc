/*
 * Checks the rules applied before an update operation, and the status shown to a caller. Three
 * tests pass values straight to a check: the age of a source entry, the form of a lifecycle
 * request, and an offer compared with its resolved catalog package. The last one fills an engine's
 * state and shows that the status is worked out on a copy, with freshness, restart state and
 * ignored marks derived when it is read.
 */
#include "engine/status_snapshot.h"
#include "model/operations/operation_identity.h"

#include <gtest/gtest.h>

#include "candidates/update_identity.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"

namespace quillet::engine {
namespace {

using test_support::EngineHarness;
using test_support::with_state;

// Large enough that kSnapshotNow - 900 stays positive in unsigned arithmetic.
constexpr std::uint64_t kSnapshotNow = 10'000;
const std::string kSnapshotOperation = "3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f";
const std::string kKey = "wu:3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f:5";

model::UpdateSearch search_with(std::vector<model::SourceStatus> sources) {
  return model::UpdateSearch{.sources = std::move(sources)};
}

TEST(SourceFreshness, OnlyOneRecentCheckedEntryPasses) {
  // A check is recent for less than 900 seconds, so an age of 899 passes and 900 does not. The
  // last two cases hold entries that are fresh in themselves: one belongs to another source, and
  // the other appears twice, which leaves no single entry to rely on.
  const struct {
    const char* name;
    std::vector<model::SourceStatus> sources;
    bool passes;
  } cases[] = {
      {"899 seconds", {{.id = "windows-update", .status = "checked", .checked_at = kSnapshotNow - 899}}, true},
      {"900 seconds", {{.id = "windows-update", .status = "checked", .checked_at = kSnapshotNow - 900}}, false},
      {"future", {{.id = "windows-update", .status = "checked", .checked_at = kSnapshotNow + 1}}, false},
      {"zero", {{.id = "windows-update", .status = "checked", .checked_at = 0}}, false},
      {"error", {{.id = "windows-update", .status = "error", .checked_at = kSnapshotNow}}, false},
      {"missing", {{.id = "intel-official", .status = "checked", .checked_at = kSnapshotNow}}, false},
      {"twice",
       {{.id = "windows-update", .status = "checked", .checked_at = kSnapshotNow},
        {.id = "windows-update", .status = "checked", .checked_at = kSnapshotNow}},
       false},
  };
  for (const auto& each : cases) {
    auto checked = check_source_freshness(search_with(each.sources), "windows-update", kSnapshotNow);
    EXPECT_EQ(checked.has_value(), each.passes) << each.name;
    if (!checked) {
      EXPECT_EQ(checked.error().text, kSourceNotRecentText) << each.name;
    }
  }
}

// Takes requests through the rules for identity, action and update ids, and expects the text of
// the rule that refuses them.
TEST(LifecycleRequestCheck, RulesAnswerInOrder) {
  const std::string digest(64, 'a');
  using model::LifecycleAction;
  // A refused request satisfies the rules before the one it breaks; the preview with a licence,
  // for example, names a valid update so that the count rule lets it pass. Revisions "05" and "+5"
  // have the value 5 but are refused, because only the plain spelling is accepted. The repeated
  // update differs from the first in letter case alone, so ids are compared by identity and not as
  // text.
  const struct {
    const char* name;
    model::LifecycleRequest request;
    std::string_view text;  // empty: accepted
  } cases[] = {
      {"not a uuid", {.operation_id = "nope", .action = LifecycleAction::ReadResult}, model::kInvalidOperationIdentity},
      {"upper case",
       {.operation_id = "3B1F9A52-7C4D-4E8A-9F10-2A6B5C7D8E9F", .action = LifecycleAction::ReadResult},
       model::kNonCanonicalOperationIdentity},
      {"read result", {.operation_id = kSnapshotOperation, .action = LifecycleAction::ReadResult}, ""},
      {"read result with update",
       {.operation_id = kSnapshotOperation, .action = LifecycleAction::ReadResult, .update_ids = {kKey}},
       kRecoveryListingText},
      {"prepare without updates",
       {.operation_id = kSnapshotOperation, .action = LifecycleAction::Prepare},
       kUpdateCountText},
      {"prepare with licence",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Prepare,
        .update_ids = {kKey},
        .accept_eula = true},
       kPreviewLicenseText},
      {"prepare with digest",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Prepare,
        .update_ids = {kKey},
        .expected_binding_hash = digest},
       kReadOnlyAuthorityText},
      {"install without digest",
       {.operation_id = kSnapshotOperation, .action = LifecycleAction::Install, .update_ids = {kKey}},
       kBindingDigestText},
      {"install",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Install,
        .update_ids = {kKey},
        .expected_binding_hash = digest},
       ""},
      {"leading zero",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Prepare,
        .update_ids = {"wu:3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f:05"}},
       kNonCanonicalRevisionText},
      {"plus sign",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Prepare,
        .update_ids = {"wu:3b1f9a52-7c4d-4e8a-9f10-2a6b5c7d8e9f:+5"}},
       kNonCanonicalRevisionText},
      {"not windows update",
       {.operation_id = kSnapshotOperation, .action = LifecycleAction::Prepare, .update_ids = {"vendor:x"}},
       kWindowsUpdateOnlyText},
      {"repeat in other case",
       {.operation_id = kSnapshotOperation,
        .action = LifecycleAction::Prepare,
        .update_ids = {kKey, "wu:3B1F9A52-7C4D-4E8A-9F10-2A6B5C7D8E9F:5"}},
       kRepeatedUpdateText},
  };
  for (const auto& each : cases) {
    auto checked = validate_lifecycle_request(each.request);
    if (each.text.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on an accepted request.
      EXPECT_TRUE(checked.has_value()) << each.name << ": " << checked.error().text;
    } else {
      // A request accepted by mistake has no error to read, so the test must stop here.
      ASSERT_FALSE(checked.has_value()) << each.name;
      EXPECT_EQ(checked.error().text, each.text) << each.name;
    }
  }
}

TEST(CatalogPackageCheck, AnOfferWithoutDigestNeverPasses) {
  // The offer has its digest in upper case and the package in lower case, and still they match:
  // letter case does not count.
  model::Update offer{.provider = "Maker", .version = "1.2", .size_bytes = 10, .package_sha256 = std::string(64, 'A')};
  const ResolvedCatalogPackage package{
      .version = "1.2", .size_bytes = 10, .provider = "Maker", .sha256 = std::string(64, 'a')};
  EXPECT_TRUE(check_catalog_package_unchanged(offer, package).has_value());
  // Everything else still agrees, so a missing digest alone is enough to refuse; it is not treated
  // as nothing to compare.
  offer.package_sha256.reset();
  auto refused = check_catalog_package_unchanged(offer, package);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, kCatalogPackageChangedText);
}

TEST(StatusSnapshot, ShowsFreshnessStaleRestartAndExcludedOffers) {
  EngineHarness harness;
  auto engine = harness.open_ok();
  ASSERT_TRUE(engine);
  const std::uint64_t now = test_support::kStartTime;
  model::Update offer{.id = kKey,
                      .title = "Driver",
                      .provider = "Maker",
                      .version = "1.0",
                      .device_ids = {"PCI\\A"},
                      .source = "windows-update"};
  // The exclusion is made from the very offer placed in the search below, so the two are certain
  // to match.
  auto exclusion = candidates::persist_update_record(offer);
  ASSERT_TRUE(exclusion.has_value());
  // The offer goes in unmarked, the source check is 10 seconds old and the restart check 60
  // seconds old. The source still counts as fresh while the restart result is already stale.
  with_state(*engine, [&](EngineState& state) {
    state.settings.ignored_updates = {*exclusion};
    state.live_status.search = model::UpdateSearch{
        .updates = {offer}, .sources = {{.id = "windows-update", .status = "checked", .checked_at = now - 10}}};
    state.live_status.restart_status = {
        .state = model::RestartState::Required, .checked_at = now - 60, .message = "old", .installer_busy = true};
  });
  auto status = current_status(*engine);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->update_freshness.state, model::FreshnessState::Fresh);
  EXPECT_EQ(status->update_freshness.checked_at, now - 10);
  EXPECT_TRUE(status->search->updates.front().ignored);
  // A stale restart result loses its details as well: Required becomes Unknown, and the old
  // installer flag is cleared so that it is not shown as current.
  EXPECT_EQ(status->restart_status.state, model::RestartState::Unknown);
  EXPECT_FALSE(status->restart_status.installer_busy.has_value());
  // The ignored mark belongs to the returned copy. If it were written back, the offer would stay
  // marked after its exclusion had been removed.
  with_state(*engine, [](EngineState& state) { EXPECT_FALSE(state.live_status.search->updates.front().ignored); });
}

}  // namespace
}  // namespace quillet::engine
