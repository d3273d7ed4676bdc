/*
 * Checks what the three readers of Intel's driver-support JSON accept and refuse. The tests pass
 * literal text to a reader and look at the records that come back: absent optional keys take
 * defaults and unknown keys are skipped, while a wrongly typed, missing or repeated value makes
 * the whole read fail. The metadata reader is looser: it takes a complete JSON document of another
 * shape and leaves its texts empty. No state is shared between the tests.
 */
#include "vendors/intel/intel_catalog_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::vendors::intel {
namespace {

TEST(IntelCatalogRecordsTest, ReadsConfigurationsWithTheirDefaultsAndSkipsUnknownKeys) {
  const std::string text = R"([
    {"Id": 838412, "Name": "Intel Graphics Driver", "Version": "31.0.101.5590", "DisplayReleaseDate": "2026-10-01",
     "Url": null, "BoardNumbers": [1, {"a": [2]}, "x"], "Extra": {"deep": [1, 2, {"x": null}]},
     "Files": [{"Url": "https://downloadmirror.intel.com/838412/gfx_win_101.5590.exe",
                "Hash": "00112233445566778899aabbccddeeff00112233", "Size": 1}],
     "Components": [{"Category": "Graphics", "DetectionType": "Default", "Notes": "kept aside",
                     "DetectionValues": ["VEN_8086&DEV_A7A0"]}]},
    [7, "Array form", "1.0", "2026-01-01", "https://www.intel.com/x", false, false]
  ])";
  auto read = read_intel_configurations(text);
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read->size(), 2u);
  const IntelConfiguration& first = (*read)[0];
  EXPECT_EQ(first.id, 838412u);
  EXPECT_EQ(first.url, std::nullopt);
  // The first record names neither flag, so an absent flag reads as true. The second record is
  // written as an array and sets both to false by position, after its five leading values.
  EXPECT_TRUE(first.is_beta);
  EXPECT_TRUE(first.intel_system_only);
  // Only the length of the list is kept, so a number, an object and a text count alike: 3. The
  // absent model list gives 0.
  EXPECT_EQ(first.board_numbers, 3u);
  EXPECT_EQ(first.model_numbers, 0u);
  ASSERT_EQ(first.files.size(), 1u);
  EXPECT_TRUE(first.files[0].operating_systems.empty());
  ASSERT_EQ(first.components.size(), 1u);
  EXPECT_EQ(first.components[0].version, std::nullopt);
  EXPECT_TRUE(first.components[0].operating_system_overrides.empty());
  EXPECT_FALSE((*read)[1].is_beta);
  EXPECT_FALSE((*read)[1].intel_system_only);
}

TEST(IntelCatalogRecordsTest, OneBadRecordRefusesTheWholeFile) {
  const std::string good_file = R"({"Url": "u", "Hash": "h", "Size": 5})";
  // Splices one file and one component into an otherwise valid configuration, so that a case
  // differs from the good document in a single part.
  const auto configuration = [](const std::string& file, const std::string& component) {
    return R"([{"Id": 1, "Name": "n", "Version": "v", "DisplayReleaseDate": "d", "Files": [)" + file +
           R"(], "Components": [)" + component + "]}]";
  };
  const std::string good_component = R"({"Category": "Graphics", "DetectionType": "Default"})";
  // The unchanged document must read; otherwise the refusals below could come from the template
  // itself.
  ASSERT_TRUE(read_intel_configurations(configuration(good_file, good_component)));
  // Sizes must be whole, non-negative JSON numbers, and a repeated key is refused even when both
  // values are valid. The last entries cover a flag given as text, a bare object instead of a
  // list, and a second document after the first.
  const std::vector<std::string> refused = {
      configuration(R"({"Url": "u", "Hash": "h", "Size": 1.5})", good_component),
      configuration(R"({"Url": "u", "Hash": "h", "Size": -1})", good_component),
      configuration(R"({"Url": "u", "Hash": "h", "Size": "5"})", good_component),
      configuration(R"({"Url": "u", "Hash": "h"})", good_component),
      configuration(good_file, R"({"Category": "Graphics"})"),
      configuration(good_file, R"({"Category": "Graphics", "DetectionType": "Default", "Category": "Wireless"})"),
      configuration(good_file, R"({"Category": "Graphics", "DetectionType": "Default", "DetectionValues": "x"})"),
      R"([{"Id": 1, "Name": "n", "Version": "v", "DisplayReleaseDate": "d", "IsBeta": "false"}])",
      R"({"Id": 1})",
      configuration(good_file, good_component) + " []",
  };
  for (const std::string& text : refused) EXPECT_FALSE(read_intel_configurations(text)) << text;
}

TEST(IntelCatalogRecordsTest, ReadsOperatingSystemsWithinTheirRanges) {
  auto read = read_intel_os_list(R"({"OperatingSystems": [
      {"DsaId": "Win11x64", "CanMatch": true, "Version": "10.0", "BuildMin": 22000, "BuildMax": null,
       "Is64Bit": true},
      {"DsaId": "Win10x64", "BuildMax": 4294967295}]})");
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read->operating_systems.size(), 2u);
  EXPECT_EQ(read->operating_systems[0].build_max, std::nullopt);
  EXPECT_EQ(read->operating_systems[0].build_min, 22000u);
  EXPECT_FALSE(read->operating_systems[0].is_server);
  EXPECT_FALSE(read->operating_systems[1].can_match);
  // 4294967295 is the largest 32-bit unsigned value; the same field with 4294967296 is refused
  // below instead of wrapping to 0.
  EXPECT_EQ(read->operating_systems[1].build_max, 4294967295u);

  auto empty = read_intel_os_list(R"({"OperatingSystems": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->operating_systems.empty());
  // An empty list is valid, but a missing one is not. DsaId has no default, and the number 1 does
  // not pass for a boolean.
  for (const char* text : {R"({"OperatingSystems": [{"DsaId": "a", "BuildMax": 4294967296}]})",
                           R"({"OperatingSystems": [{"CanMatch": true}]})", R"({})", R"([[]])",
                           R"({"OperatingSystems": [{"DsaId": "a", "Is64Bit": 1}]})"}) {
    EXPECT_FALSE(read_intel_os_list(text)) << text;
  }
}

TEST(IntelCatalogRecordsTest, MetadataIsAnyJsonDocumentWithItsThreeTextsPickedOut) {
  auto meta = read_intel_catalog_meta(
      R"({"Created": "2026-11-30", "DataVersion": "1.0", "SourceEnvironment": 5, "Other": [1, {"x": 2}]})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->created, "2026-11-30");
  EXPECT_EQ(meta->data_version, "1.0");
  // A value of the wrong type counts as absent here and does not fail the read.
  EXPECT_EQ(meta->source_environment, std::nullopt);
  auto array = read_intel_catalog_meta("[1, 2]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->created, std::nullopt);
  // The text must still be one complete document: empty, cut off, followed by other characters or
  // a broken literal all fail.
  for (const char* text : {"", "{", R"({"Created": "x"} x)", "nul"})
    EXPECT_FALSE(read_intel_catalog_meta(text)) << text;
}

}  // namespace
}  // namespace quillet::vendors::intel
