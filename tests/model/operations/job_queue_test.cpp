/*
 * Pins how the stored job queue is read from JSON and written back. A complete queue has to
 * survive the round trip unchanged, while shorter or alternative spellings are accepted on reading
 * and written in one normal form. The malformed texts mark where reading stops being lenient:
 * number ranges, duplicate, missing or unknown keys, and text after the end.
 */
#include "model/operations/job_queue.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::model {
namespace {

// Already in the writer's own form, without spaces and with the optional keys filled in, because
// the test compares it byte for byte. In the raw literal \" is a JSON escape, so the title itself
// contains quotes.
constexpr std::string_view kStoredQueue =
    R"({"schemaVersion":1,"jobs":[{"id":"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b","source":"windows-update",)"
    R"("action":"install","items":[{"id":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","title":"Net \"fast\""}],)"
    R"("createdAt":1700000000,"updatedAt":1700000100,"phase":"pendingRestart","attempts":[)"
    R"({"operationId":"9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","updateIds":["wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201"],)"
    R"("startedAt":1700000050,"finishedAt":1700000100,"outcome":"pendingRestart","message":"Restart.",)"
    R"("results":[{"updateId":"wu:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:201","status":"pendingRestart",)"
    R"("hresult":-2145124318,"rebootRequired":true,"resultCode":2,"downloaded":true}]}]}]})";

TEST(JobQueue, StoredQueueReadsAndWritesBackByteForByte) {
  auto queue = json::read<Queue>(kStoredQueue);
  ASSERT_TRUE(queue) << queue.error().text;
  ASSERT_EQ(queue->jobs.size(), 1u);
  const Job& job = queue->jobs[0];
  EXPECT_EQ(job.phase, JobPhase::PendingRestart);
  // at(0) throws on an empty list, which fails the test, whereas indexing one would be undefined.
  // The negative value shows that hresult is signed.
  EXPECT_EQ(job.attempts.at(0).results.at(0).hresult, -2145124318);
  EXPECT_EQ(json::write(*queue), kStoredQueue);
}

TEST(JobQueue, OpenAttemptAndMissingOptionalKeysReadAsNone) {
  constexpr std::string_view kAttempt =
      R"({"operationId":"9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","updateIds":[],"startedAt":5,"outcome":"submitted",)"
      R"("message":"","results":[{"updateId":"u","status":"unknown","rebootRequired":false}]})";
  // finishedAt, hresult, resultCode and downloaded are left out of the text. The first three are
  // written back as null and downloaded as false, so the output is longer than the input.
  auto attempt = json::read<JobAttempt>(kAttempt);
  ASSERT_TRUE(attempt) << attempt.error().text;
  EXPECT_FALSE(attempt->finished_at);
  const JobOutcome& outcome = attempt->results.at(0);
  EXPECT_FALSE(outcome.hresult);
  EXPECT_FALSE(outcome.result_code);
  EXPECT_FALSE(outcome.downloaded);
  EXPECT_EQ(json::write(*attempt),
            R"({"operationId":"9c8b7a6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","updateIds":[],"startedAt":5,"finishedAt":null,)"
            R"("outcome":"submitted","message":"","results":[{"updateId":"u","status":"unknown","hresult":null,)"
            R"("rebootRequired":false,"resultCode":null,"downloaded":false}]})");
}

TEST(JobQueue, EnumerationsTakeTheWordObjectAndRefuseOtherSpellings) {
  auto job =
      json::read<Job>(R"({"id":"a","source":{"manufacturer-catalog":null},"action":{"download":null},"items":[],)"
                      R"("createdAt":0,"updatedAt":0,"phase":{"needsAttention":null},"attempts":[]})");
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(job->source, JobSource::ManufacturerCatalog);
  EXPECT_EQ(job->phase, JobPhase::NeedsAttention);
  EXPECT_EQ(json::write(*job),
            R"({"id":"a","source":"manufacturer-catalog","action":"download","items":[],"createdAt":0,"updatedAt":0,)"
            R"("phase":"needsAttention","attempts":[]})");

  // The object form needs exactly one known word with null as its value, and words are matched by
  // case.
  for (std::string_view action :
       {R"("Install")", R"({"install":1})", R"({"install":null,"download":null})", R"("remove")"}) {
    SCOPED_TRACE(action);
    EXPECT_FALSE(json::read<PlanAction>(action));
  }
  EXPECT_FALSE(json::read<JobSource>(R"("Windows-Update")"));
}

TEST(JobQueue, RefusesMalformedQueues) {
  // Adjacent literals join, so a comma ends each case; without it two cases would merge into one
  // text that is refused anyway, hiding the loss. -1 and 4294967296 lie just outside an unsigned
  // 32-bit version.
  const std::string_view cases[] = {
      R"({"schemaVersion":-1,"jobs":[]})",
      R"({"schemaVersion":4294967296,"jobs":[]})",
      R"({"schemaVersion":1,"jobs":[],"jobs":[]})",
      R"({"schemaVersion":1})",
      R"({"schemaVersion":1,"jobs":[{"id":"a","source":"windows-update","action":"install","items":[],)"
      R"("createdAt":0,"updatedAt":0,"phase":"running","attempts":[],"note":"x"}]})",
      // rebootRequired is required even though downloaded may be missing.
      R"({"schemaVersion":1,"jobs":[{"id":"a","source":"windows-update","action":"install","items":[],)"
      R"("createdAt":0,"updatedAt":0,"phase":"running","attempts":[{"operationId":"o","updateIds":[],)"
      R"("startedAt":0,"finishedAt":null,"outcome":"submitted","message":"","results":[{"updateId":"u",)"
      R"("status":"failed","hresult":null,"resultCode":null}]}]}]})",
      R"({"schemaVersion":1,"jobs":[]} x)",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json::read<Queue>(text));
  }
}

TEST(JobQueue, ReadsThePositionalFormAndLeavesSchemaRulesToTheStore) {
  // An array gives the fields in order. Version 2 is read without complaint, so code that supports
  // only some versions has to check the number itself.
  auto queue = json::read<Queue>(R"([2,[]])");
  ASSERT_TRUE(queue) << queue.error().text;
  EXPECT_EQ(queue->schema_version, 2u);
  EXPECT_EQ(json::write(*queue), R"({"schemaVersion":2,"jobs":[]})");
}

}  // namespace
}  // namespace quillet::model
