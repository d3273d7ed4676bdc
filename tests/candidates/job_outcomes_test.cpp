/*
 * Checks how reported lifecycle items become recorded job outcomes and how two follow-up questions
 * are answered. Each row sends one item through map_job_item_outcomes; the restart question is
 * then asked of the mapped outcomes, while the unfinished question is asked of the original items.
 * Further tests pin the JSON form of an outcome and the action labels.
 */
#include "candidates/job_outcomes.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace quillet::candidates {
namespace {

model::LifecycleUpdate item(std::string status, bool reboot = false) {
  model::LifecycleUpdate update;
  update.id = "wu:1";
  update.title = "kept out";
  update.status = std::move(status);
  update.reboot_required = reboot;
  return update;
}

TEST(JobOutcomes, StatusesAndTheTwoQuestions) {
  struct Case {
    const char* status;
    bool reboot;
    const char* recorded;
    bool pending;
    bool unfinished;
  };
  // Statuses match by exact case: "Failed" is recorded as "unknown" and counts as unfinished,
  // while "failed" keeps its word in the next test. A restart is pending through either the reboot
  // flag or the status "pendingRestart".
  const std::vector<Case> cases{
      {"Failed", false, "unknown", false, true},
      {"running", false, "unknown", false, true},
      {"", false, "unknown", false, true},
      {"installed", true, "installed", true, false},
      {"pendingRestart", false, "pendingRestart", true, false},
      {"verificationRequired", false, "verificationRequired", false, false},
      {"downloaded", false, "downloaded", false, false},
  };
  for (const Case& c : cases) {
    const std::vector<model::LifecycleUpdate> items{item(c.status, c.reboot)};
    const auto outcomes = map_job_item_outcomes(items);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, c.recorded) << c.status;
    EXPECT_EQ(any_item_pending_restart(outcomes), c.pending) << c.status;
    EXPECT_EQ(any_item_unfinished(items), c.unfinished) << c.status;
  }
  EXPECT_TRUE(map_job_item_outcomes({}).empty());
  EXPECT_FALSE(any_item_pending_restart({}));
  EXPECT_FALSE(any_item_unfinished({}));
}

TEST(JobOutcomes, CopiesOnlyTheOutcomeFields) {
  auto reported = item("failed");
  reported.result_code = 4;
  reported.downloaded = true;
  const std::vector<model::LifecycleUpdate> items{reported};
  EXPECT_EQ(
      json::write(map_job_item_outcomes(items)[0]),
      R"({"updateId":"wu:1","status":"failed","hresult":null,"rebootRequired":false,"resultCode":4,"downloaded":true})");
}

TEST(JobOutcomes, ActionLabels) {
  // The label is already a JSON string, so its quotation marks belong to the expected value.
  EXPECT_EQ(job_action_label(model::LifecycleAction::Prepare), R"("prepare")");
  EXPECT_EQ(job_action_label(model::LifecycleAction::RecoveryList), R"("recoveryList")");
  EXPECT_EQ(job_action_label(model::LifecycleAction::ReadResult), R"("readResult")");
}

}  // namespace
}  // namespace quillet::candidates
