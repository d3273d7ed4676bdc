/*
 * Checks the JSON form of NativeDriver: which keys it needs, that it writes them back in the same
 * order and spelling, and how bad documents are refused. Two templates carry the work, one reading
 * a document and writing it again, the other expecting an error that contains a given fragment.
 */
#include "vendors/nvidia/native_driver.h"
#include "json/record.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillet::vendors::nvidia {
namespace {

// A hand-written compact document reads and is written back byte for byte.
template <class T>
void expect_round_trip(std::string_view document) {
  auto value = json::read<T>(document);
  // ASSERT leaves only this helper, so it guards the dereference below while the calling test goes
  // on.
  ASSERT_TRUE(value) << document << ": " << value.error().text;
  // Comparing text also fixes key order and escaping, so documents passed in must have no spare
  // whitespace.
  EXPECT_EQ(json::write(*value), document);
}

// The document is refused, and the error holds `fragment`.
template <class T>
void expect_refused(std::string_view document, std::string_view fragment) {
  auto value = json::read<T>(document);
  ASSERT_FALSE(value) << document;
  EXPECT_NE(value.error().text.find(fragment), std::string::npos) << document << ": " << value.error().text;
}

TEST(NativeDriverRecord, ReadsAndWritesItsSixKeys) {
  expect_round_trip<NativeDriver>(
      R"({"classGuid":"{4d36e968-e325-11ce-bfc1-08002be10318}","driverKey":"{4d36e968-e325-11ce-bfc1-08002be10318}\\0001",)"
      R"("inf":"oem42.inf","version":"32.0.15.6094","provider":"NVIDIA","hardwareIds":["PCI\\VEN_10DE&DEV_2684"]})");
  // The hardwareIds key must be present, but its list may be empty.
  auto empty_ids = json::read<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":[]})");
  ASSERT_TRUE(empty_ids) << empty_ids.error().text;
  EXPECT_TRUE(empty_ids->hardware_ids.empty());
}

TEST(NativeDriverRecord, Refusals) {
  // Each document has a single fault, so the fragment identifies the rule that refused it.
  expect_refused<NativeDriver>(R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","hardwareIds":[]})",
                               "missing field `provider`");
  expect_refused<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":[],"date":"x"})",
      "unknown field `date`");
  expect_refused<NativeDriver>(
      R"({"classGuid":"g","driverKey":"k","inf":"i","version":"v","provider":"p","hardwareIds":"PCI\\X"})",
      "invalid type");
}

}  // namespace
}  // namespace quillet::vendors::nvidia
