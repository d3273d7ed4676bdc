/*
 * Pins the JSON form of one driver record: a full document must survive a read and write
 * unchanged, while missing, extra and wrongly typed keys are refused.
 */
#include "model/scan/native_driver.h"

#include <gtest/gtest.h>

#include "scan_test_support.h"

namespace quillet::model {
namespace {

using test::expect_refused;
using test::expect_round_trip;

TEST(NativeDriverRecord, ReadsAndWritesItsSixKeys) {
  expect_round_trip<NativeDriver>(
      R"({"classGuid":"{4d36e968-e325-11ce-bfc1-08002be10318}","driverKey":"{4d36e968-e325-11ce-bfc1-08002be10318}\\0001",)"
      R"("inf":"oem42.inf","version":"32.0.15.6094","provider":"NVIDIA","hardwareIds":["PCI\\VEN_10DE&DEV_2684"]})");
  // An empty id list is a valid value, distinct from a missing key, so it must read without an
  // error.
  auto empty_ids = json::read<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":[]})");
  ASSERT_TRUE(empty_ids) << empty_ids.error().text;
  EXPECT_TRUE(empty_ids->hardware_ids.empty());
}

TEST(NativeDriverRecord, Refusals) {
  expect_refused<NativeDriver>(R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","hardwareIds":[]})",
                               "missing field `provider`");
  expect_refused<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":[],"date":"x"})",
      "unknown field `date`");
  // A single string isn't taken as a one-element list, even though the other keys are complete.
  expect_refused<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":"PCI\\X"})",
      "invalid type");
}

}  // namespace
}  // namespace quillet::model
