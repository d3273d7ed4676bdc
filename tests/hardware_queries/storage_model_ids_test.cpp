/*
 * Checks which disk IDs are accepted as storage models and how specific each accepted form ranks.
 * The fields have fixed widths, so the length of the part after the DISK prefix selects the form
 * before the content of the fields is judged.
 */
#include "hardware_queries/storage_model_ids.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::hardware_queries {
namespace {

// The names give the padded widths: 8 bytes of vendor and 16 or 40 of product. Changing a text
// without keeping its width would test another form.
const std::string kVendor = "SAMSUNG_";
const std::string kProduct16 = "SSD_870_EVO_1TB_";
const std::string kProduct40 = "SAMSUNG_SSD_990_PRO_2TB" + std::string(17, '_');

TEST(StorageModelIds, FormsAndRanks) {
  struct Case {
    std::string id;
    std::optional<std::uint16_t> rank;
  };
  // Vendor and product give 8 + 16 = 24 bytes and rank 400, and 4 bytes of revision raise that to
  // 500. The NVMe forms have 48 and 56 bytes and rank 600 and 700, but only under SCSI. The case
  // with two non-ASCII bytes drops two others, so its length is right and its content is refused.
  const std::vector<Case> cases{
      {"SCSI\\DISK" + kVendor + kProduct16, 400},
      {"SCSI\\DISK" + kVendor + kProduct16 + "1B6Q", 500},
      {"scsi\\disk" + std::string("samsung_ssd_870_evo_1tb_1b6q"), 500},
      {"USBSTOR\\DISK" + kVendor + kProduct16 + "1.00", 500},
      {"USBSTOR\\DISKNVME____" + kProduct40, std::nullopt},
      {"USBSTOR\\DISKNVME____" + kProduct40 + "4B2QJXD7", std::nullopt},
      {"SCSI\\DISK" + kVendor + kProduct40, std::nullopt},
      {"SCSI\\DISKNVME____" + kProduct40, 600},
      {"SCSI\\DISKNVMe____" + kProduct40, 600},
      {"SCSI\\DISKNVME____" + kProduct40 + "4B2QJXD7", 700},
      {"SCSI\\DISKNVME____" + std::string(40, '_'), std::nullopt},
      {"SCSI\\DISK" + std::string(8, '_') + kProduct16, std::nullopt},
      {"SCSI\\DISK" + kVendor + kProduct16 + "____", std::nullopt},
      {"SCSI\\DISK" + kVendor + "SSD 870 EVO 1TB_", std::nullopt},
      {"SCSI\\DISK" + kVendor + "SSD&870_EVO_1TB_", std::nullopt},
      {"SCSI\\CDROM" + kVendor + kProduct16, std::nullopt},
      {"SCSI\\DISK" + kVendor + "\xc3\xa9" + kProduct16.substr(2), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_storage_model_id(c.id), c.rank) << c.id;
}

TEST(StorageModelIds, ModelPartLengthsOutsideTheForms) {
  // The lengths lie one byte beside the valid 24, 28, 48 and 56. The loop subtracts 8 because
  // "NVME____" already counts towards the model part.
  for (const std::size_t length : {23u, 25u, 27u, 29u, 47u, 57u}) {
    EXPECT_FALSE(check_storage_model_id("SCSI\\DISKNVME____" + std::string(length - 8, 'A'))) << length;
  }
}

TEST(StorageModelIds, LengthIsTestedFirst) {
  // 9 bytes of prefix, 8 of vendor, 40 of product and 8 of revision make 65.
  const std::string longest = "SCSI\\DISKNVME____" + kProduct40 + "4B2QJXD7";
  ASSERT_EQ(longest.size(), kMaxStorageModelIdBytes);
  EXPECT_EQ(check_storage_model_id(longest), 700);
  EXPECT_FALSE(check_storage_model_id(longest + "X"));
}

}  // namespace
}  // namespace quillet::hardware_queries
