/*
 * Checks how a manufacturer catalog package is picked from the last search and staged. The tests
 * plant a search in the engine's live state, then call either the bare step, which only answers,
 * or the full download operation, which also shows progress, writes history and sets the last
 * error. An offer that passes the checks on identifier, source age, offer and exclusion still ends
 * in the text for an unavailable catalog. Reaching that text is therefore how a test shows that
 * the earlier checks let the offer through.
 */
#include "engine/catalog_package_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "candidates/update_identity.h"
#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "engine/status_snapshot.h"
#include "model/catalog/catalog_feed_status.h"

namespace quillet::engine {
namespace {

using test_support::kStartTime;

// Mixes upper and lower case with both permitted punctuation marks, so one identifier serves the
// form check and the exact-case lookup.
constexpr std::string_view kPackageId = "oem:Contoso_Audio-2";

model::Update catalog_offer(std::string id = std::string(kPackageId)) {
  return model::Update{.id = std::move(id),
                       .title = "Contoso Audio",
                       .provider = "Contoso",
                       .version = "2.0.0.0",
                       .device_ids = {"HDAUDIO\\FUNC_01\\1"},
                       .source = "manufacturer-catalog",
                       .can_download = true};
}

// By default the check time equals the harness clock, which makes the source zero seconds old. The
// source identifier matches the source of the offer; the freshness of that entry decides whether
// the offer may be used.
model::UpdateSearch current_search(std::uint64_t checked_at = kStartTime) {
  return model::UpdateSearch{
      .updates = {catalog_offer()},
      .sources = {{.id = "manufacturer-catalog", .name = "Catalog", .status = "checked", .checked_at = checked_at}}};
}

class CatalogPackageStepTest : public ::testing::Test {
 protected:
  // The engine is opened here and not in a constructor because a fatal failure in SetUp makes the
  // framework skip the test body, which would otherwise use a null engine.
  void SetUp() override {
    engine_ = harness_.open_ok();
    ASSERT_NE(engine_, nullptr);
  }
  // Replaces the whole search; an empty value takes it away, as if no search had been made.
  void plant(std::optional<model::UpdateSearch> search) {
    test_support::with_state(*engine_, [&](EngineState& state) { state.live_status.search = std::move(search); });
  }

  test_support::EngineHarness harness_;
  // Declared after the harness, so it is destroyed while the harness still exists.
  std::shared_ptr<Engine> engine_;
};

// The prefix is matched in lower case only and needs 1 to 96 characters after it, so the longest
// accepted identifier has 4 + 96 = 100. Letters, digits, hyphen and underscore are allowed; the
// last row holds the two UTF-8 bytes of an accented letter, which are refused although they encode
// a letter.
TEST(CatalogPackageId, OnlyTheOemFormIsAccepted) {
  const struct {
    std::string id;
    bool accepted;
  } cases[] = {
      {"oem:a", true},
      {"oem:" + std::string(96, 'Z'), true},
      {"oem:Az09-_", true},
      {"oem:", false},
      {"oem:" + std::string(97, 'a'), false},
      {"oem:a!b", false},
      {"oem:a b", false},
      {"OEM:abc", false},
      {"microsoft:abc", false},
      {"oem:caf\xC3\xA9", false},
  };
  for (const auto& each : cases) EXPECT_EQ(is_catalog_package_id(each.id), each.accepted) << each.id;
}

TEST(CatalogPackageId, TheFirstDownloadableUpdateWithTheExactIdentifierIsFound) {
  // The list ends up with three offers: one with the right identifier that cannot be downloaded, a
  // downloadable one titled "second", and one that differs only in case. The search has to pass
  // over the first and stop at the second.
  model::UpdateSearch search = current_search();
  search.updates.front().can_download = false;
  search.updates.push_back(catalog_offer());
  search.updates.back().title = "second";
  search.updates.push_back(catalog_offer(std::string("OEM:CONTOSO_AUDIO-2")));
  const auto found = find_downloadable_update(search, kPackageId);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "second");
  // No offer is spelled all in lower case, so a lookup that ignored case would wrongly find one
  // here.
  EXPECT_FALSE(find_downloadable_update(search, "oem:contoso_audio-2").has_value());
}

TEST_F(CatalogPackageStepTest, EachCheckAnswersItsOwnText) {
  struct Case {
    const char* what;
    std::string id;
    std::optional<model::UpdateSearch> search;
    std::string_view text;
  };
  // Each variant spoils one property of an otherwise usable search, so the answer shows which
  // check refused it.
  model::UpdateSearch not_downloadable = current_search();
  not_downloadable.updates.front().can_download = false;
  model::UpdateSearch other_source_only = current_search();
  other_source_only.sources.front().id = "windows-update";
  model::UpdateSearch not_configured = current_search();
  not_configured.sources.front().status = "not-configured";
  // The clock stays at the start time, so a check made 899 s earlier is recent and one made 900 s
  // earlier is not. The rows with a bad identifier come with a good search, which leaves the
  // identifier as the only cause. The last row passes every check and gets the catalog's own
  // answer.
  const Case cases[] = {
      {"the prefix alone", "oem:", current_search(), kPackageIdUnsupportedText},
      {"an exclamation mark", "oem:audio!", current_search(), kPackageIdUnsupportedText},
      {"101 characters", "oem:" + std::string(97, 'a'), current_search(), kPackageIdUnsupportedText},
      {"another source's identifier", "vendor:intel:abc", current_search(), kPackageIdUnsupportedText},
      {"no search", std::string(kPackageId), std::nullopt, kSelectCurrentCatalogResultText},
      {"a check 900 seconds old", std::string(kPackageId), current_search(kStartTime - 900), kSourceNotRecentText},
      {"a source not checked", std::string(kPackageId), not_configured, kSourceNotRecentText},
      {"a search without the catalog", std::string(kPackageId), other_source_only, kSourceNotRecentText},
      {"an offer not in the search", "oem:other", current_search(), kSelectCurrentCatalogResultText},
      {"an offer that cannot be downloaded", std::string(kPackageId), not_downloadable,
       kSelectCurrentCatalogResultText},
      {"a current offer", std::string(kPackageId), current_search(kStartTime - 899), model::kCatalogNotAvailable},
  };
  for (const Case& each : cases) {
    // Planted anew for each row, since the engine is shared and would otherwise keep the search of
    // the row before.
    plant(each.search);
    auto staged = stage_manufacturer_catalog_package(*engine_, each.id);
    ASSERT_FALSE(staged.has_value()) << each.what;
    EXPECT_EQ(staged.error().text, each.text) << each.what;
  }
  // The step alone leaves no trace.
  EXPECT_EQ(test_support::newest_activity(*engine_), "");
}

TEST_F(CatalogPackageStepTest, AnExcludedOfferIsRefusedBeforeTheCatalog) {
  // Built from the same offer that the search contains, so the saved exclusion matches it by
  // identity.
  auto exclusion = candidates::persist_update_record(catalog_offer());
  ASSERT_TRUE(exclusion.has_value()) << exclusion.error().text;
  // Set in the live state only; the step reads the exclusions from there, so no settings file is
  // needed.
  test_support::with_state(*engine_, [&](EngineState& state) { state.settings.ignored_updates = {*exclusion}; });
  plant(current_search());
  auto staged = stage_manufacturer_catalog_package(*engine_, kPackageId);
  ASSERT_FALSE(staged.has_value());
  // The search is current and the offer downloadable, so without the exclusion the answer would be
  // the unavailable catalog.
  EXPECT_EQ(staged.error().text, kUpdateExcludedText);
}

TEST_F(CatalogPackageStepTest, StagePackageShowsItsProgressAndRecordsItsFailure) {
  plant(current_search());
  std::uint64_t revision_before = 0;
  // Taken before the call, to show that the operation raised the revision.
  test_support::with_state(*engine_, [&](EngineState& state) { revision_before = state.live_status.status_revision; });
  auto staged = stage_package_download(*engine_, kPackageId);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text, model::kCatalogNotAvailable);
  // Reads as kind, title, detail and outcome; the detail is the same text that the caller
  // received.
  EXPECT_EQ(test_support::newest_activity(*engine_),
            "download|Downloading and verifying package|" + std::string(model::kCatalogNotAvailable) + "|failed");
  test_support::with_state(*engine_, [&](EngineState& state) {
    // A finished operation has to be cleared even when it failed, or the status would go on
    // showing it as running.
    EXPECT_FALSE(state.live_status.operation.has_value());
    EXPECT_EQ(state.live_status.last_error, std::string(model::kCatalogNotAvailable));
    // Asks only for an increase, so the number of progress updates along the way is left open.
    EXPECT_GT(state.live_status.status_revision, revision_before);
  });
}

TEST_F(CatalogPackageStepTest, AHistoryThatCannotBeWrittenLeavesTheStepsOwnText) {
  plant(current_search());
  // A folder in the file's place makes the history write fail.
  std::filesystem::remove(harness_.file("history.json"));
  // The inner folder makes the obstacle non-empty, so it can be neither replaced by a file nor
  // removed as an empty folder.
  std::filesystem::create_directories(harness_.file("history.json") / "in-the-way");
  auto staged = stage_package_download(*engine_, kPackageId);
  ASSERT_FALSE(staged.has_value());
  // The failed history write must not cover up the reason the step failed, either in the answer or
  // in the last error.
  EXPECT_EQ(staged.error().text, model::kCatalogNotAvailable);
  test_support::with_state(*engine_, [&](EngineState& state) {
    EXPECT_EQ(state.live_status.last_error, std::string(model::kCatalogNotAvailable));
  });
}

TEST_F(CatalogPackageStepTest, StagePackageRefusesWhileBusyOrAfterARestartRequest) {
  plant(current_search());
  {
    // Held in a block of its own, so the gate is free again before the second half; otherwise the
    // restart refusal could not be told from the busy one.
    auto held = engine_->try_take_operation_gate();
    ASSERT_TRUE(held.has_value());
    auto staged = stage_package_download(*engine_, kPackageId);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text, kOperationRunningText);
  }
  // The gate is free now, so the flag alone causes the refusal.
  test_support::with_state(*engine_, [](EngineState& state) { state.live_status.restart_requested = true; });
  auto staged = stage_package_download(*engine_, kPackageId);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text, kRestartRequestedText);
  // Both refusals come before the operation begins, so neither enters the history.
  EXPECT_EQ(test_support::newest_activity(*engine_), "");
}

}  // namespace
}  // namespace quillet::engine
