/*
 * Pins the JSON text of a candidate: fixed field order, escaped quotation marks and backslashes,
 * null for an absent digest and [] for no devices.
 */
#include "candidates/resolution_candidate.h"
#include "json/record.h"

#include <gtest/gtest.h>

namespace quillet::candidates {
namespace {

TEST(ResolutionCandidate, ListsAndAbsentDigest) {
  const ResolutionCandidate candidate{"q1", "wu:a", "Say \"hi\" \\ there", "reviewable", std::nullopt, {}, ""};
  EXPECT_EQ(json::write(candidate),
            R"({"queryId":"q1","updateId":"wu:a","title":"Say \"hi\" \\ there","status":"reviewable",)"
            R"("packageSha256":null,"devices":[],"message":""})");
}

}  // namespace
}  // namespace quillet::candidates
