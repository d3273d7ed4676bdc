/*
 * Checks status, refresh and import of the signed manufacturer catalog on an engine that has no
 * catalog endpoint, where a refresh or an import can only end in a failure. The tests call the
 * operations on the fixture's engine, then take a copy of the state and look at what the attempt
 * left behind: a history entry, the last error, the last feed check. A refusal before the
 * operation starts has to leave none of these. The plan put into the state up front stands for
 * earlier scan results, which a failed attempt must keep.
 */
#include "engine/catalog_feed_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine_harness.h"
#include "engine/engine_state.h"
#include "json/record.h"

namespace quillet::engine {
namespace {

constexpr std::string_view kFeedUnavailable =
    "The manufacturer catalog is not available in this version of Quillet Driver.";

class CatalogFeedTest : public ::testing::Test {
 protected:
  CatalogFeedTest() : engine_(harness_.open_ok()) {
    // The lock is held until the constructor returns, so it is free again when a test body calls
    // an operation that needs it.
    auto state = lock_operation_state(*engine_);
    (**state).plans.emplace("kept-plan", model::UpdatePlan{.id = "kept-plan"});
  }

  // The guard is a temporary that lives until the return value has been copied, so the copy is
  // taken under the lock and the assertions run without it.
  EngineState state_copy() { return **lock_operation_state(*engine_); }

  // Declared before the engine because the constructor opens the engine through it; the engine is
  // also destroyed first, while the harness still exists.
  test_support::EngineHarness harness_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(CatalogFeedTest, StatusReportsTheUnconfiguredFeedAndOnlyARefreshSetsItsCheck) {
  EXPECT_EQ(json::write(build_catalog_status(*engine_)),
            R"({"status":"not-configured","message":"The manufacturer catalog is not available in this version of )"
            R"(Quillet Driver.","packageCount":0,"expiresAt":null,"sequence":null,"keyConfigured":false,)"
            R"("canRefresh":false,"feed":{"status":"unavailable","message":"Catalog refresh is unavailable: this )"
            R"(build has no configured catalog endpoint."},"lastFeedCheck":null})");

  // Moves the clock off the opening time, so the check time of start plus 30 can only come from
  // the refresh itself.
  harness_.clock.advance(std::chrono::seconds(30));
  auto refreshed = refresh_signed_catalog(*engine_);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text, kFeedUnavailable);

  const auto check = build_catalog_status(*engine_).last_feed_check;
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->checked_at, test_support::kStartTime + 30);
  EXPECT_EQ(check->outcome, "failed");
  // The feed check carries an extra sentence about online evidence, while the last error and the
  // history detail hold the plain text.
  EXPECT_EQ(check->message,
            std::string(kFeedUnavailable) + " This attempt does not refresh the catalog's online evidence.");

  const EngineState after = state_copy();
  EXPECT_EQ(after.live_status.last_error, std::string(kFeedUnavailable));
  EXPECT_FALSE(after.live_status.operation.has_value());
  ASSERT_FALSE(after.history.empty());
  EXPECT_EQ(after.history.front().kind, "catalog-refresh");
  EXPECT_EQ(after.history.front().title, "Checking the signed catalog online");
  EXPECT_EQ(after.history.front().detail, kFeedUnavailable);
  EXPECT_EQ(after.history.front().outcome, "failed");
  // Nothing replaced the scan results, so a failing refresh must not take them away.
  EXPECT_TRUE(after.plans.contains("kept-plan"));
}

TEST_F(CatalogFeedTest, ABusyEngineRefusesWithoutATrace) {
  // The slot stays alive to the end of the test, so both the refresh and the import find the gate
  // taken.
  auto slot = engine_->try_take_operation_gate();
  ASSERT_TRUE(slot.has_value());
  const std::filesystem::path chosen = harness_.file("chosen.json");
  harness_.write("chosen.json", "{}");
  auto refreshed = refresh_signed_catalog(*engine_);
  bool asked = false;
  auto imported = import_signed_catalog(*engine_, [&](std::string_view) {
    asked = true;
    return Result<std::filesystem::path>(chosen);
  });
  // A dialog opened now would wait on the user behind the running operation.
  EXPECT_FALSE(asked);
  for (const auto* answer : {&refreshed, &imported}) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().text, kOperationRunningText);
  }
  const EngineState after = state_copy();
  EXPECT_TRUE(after.history.empty());
  EXPECT_FALSE(after.last_feed_check.has_value());
  EXPECT_FALSE(after.live_status.last_error.has_value());
}

TEST_F(CatalogFeedTest, AnImportAnswersThePickerTheReaderOrTheUnavailableText) {
  harness_.write("small.json", R"({"catalog":1})");
  // One byte more than 8 MiB: 8 * 1,048,576 is 8,388,608.
  harness_.write("large.json", std::string(8'388'609, ' '));
  struct Case {
    const char* what;
    Result<std::filesystem::path> chosen;
    std::string_view error;
    // True when the import gets far enough to write a history entry.
    bool traced;
  };
  const Case cases[] = {
      {"picker cancelled", fail("File selection cancelled or the picker was unavailable."),
       "File selection cancelled or the picker was unavailable.", false},
      {"over 8 MiB", harness_.file("large.json"), "The data file is not accepted.", false},
      {"any other file", harness_.file("small.json"), kFeedUnavailable, true},
  };
  // The cases share one engine and its history grows, so the traced case has to come last; placed
  // earlier, its entry would make the untraced cases look traced.
  for (const auto& c : cases) {
    std::string asked_title;
    auto imported = import_signed_catalog(*engine_, [&](std::string_view title) {
      asked_title = std::string(title);
      return c.chosen;
    });
    EXPECT_EQ(asked_title, "Import a signed driver catalog") << c.what;
    ASSERT_FALSE(imported) << c.what;
    EXPECT_EQ(imported.error().text, c.error) << c.what;
    const EngineState after = state_copy();
    EXPECT_EQ(!after.history.empty(), c.traced) << c.what;
    // Even the traced import leaves this empty: only a refresh records a feed check.
    EXPECT_FALSE(after.last_feed_check.has_value()) << c.what;
  }
  const EngineState after = state_copy();
  // Three imports ran, and the cancelled and oversized ones added nothing.
  ASSERT_EQ(after.history.size(), 1u);
  EXPECT_EQ(after.history.front().kind, "catalog");
  EXPECT_EQ(after.history.front().title, "Verifying the selected catalog");
  EXPECT_EQ(after.history.front().outcome, "failed");
  EXPECT_TRUE(after.plans.contains("kept-plan"));
}

}  // namespace
}  // namespace quillet::engine
