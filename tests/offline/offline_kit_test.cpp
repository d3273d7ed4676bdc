/*
 * Pins the exact JSON text of an inspection: the kit check is nested under "report", and fields
 * left unset are still written, as empty strings, zeros, false or an empty array.
 */
#include "offline/offline_kit.h"
#include "json/record.h"

#include <string>

#include <gtest/gtest.h>

namespace quillet::offline {
namespace {

TEST(OfflineKitInspection, NestsTheKitCheck) {
  const OfflineKitInspection inspection{
      .id = "i",
      .report = {
          .directory = "D:\\Kit",
          .checked_at = 5,
          .packages = {{.package_id = "p", .size_bytes = 9, .device_names = {"GPU"}, .hardware_match_ranks = {0, 2}}},
          .status = "ready"}};
  // The directory holds one backslash in memory; JSON escapes it, so the raw string shows two.
  EXPECT_EQ(json::write(inspection),
            R"({"id":"i","report":{"directory":"D:\\Kit","checkedAt":5,"targetModel":"",)"
            R"("targetConfigurationSha256":"","catalogSequence":0,"catalogExpiresAt":0,)"
            R"("packages":[{"packageId":"p","name":"","vendor":"","version":"","sizeBytes":9,)"
            R"("deviceNames":["GPU"],"hardwareMatchRanks":[0,2]}],"totalBytes":0,"status":"ready",)"
            R"("canInstall":false,"warnings":[]}})");
}

}  // namespace
}  // namespace quillet::offline
