/*
 * Decides in one pass whether a disk ID is precise enough and how it ranks. The text is folded to
 * upper case and its enumerator prefix removed, then the length of the remainder picks a table row
 * that gives the field widths and the rank. The fields are cut at those widths and tested, and a
 * failed test at any step gives an empty result.
 */
#include "hardware_queries/storage_model_ids.h"

#include <algorithm>
#include <array>
#include <string>

#include "hardware_queries/hardware_id.h"

namespace quillet::hardware_queries {
namespace {

constexpr std::string_view kScsiDiskPrefix = "SCSI\\DISK";
constexpr std::string_view kUsbStorageDiskPrefix = "USBSTOR\\DISK";
constexpr std::string_view kNvmeVendorField = "NVME____";
constexpr std::size_t kVendorWidth = 8;

struct ModelForm {
  // Counted after the enumerator prefix; it must equal kVendorWidth plus the two widths below, as
  // in 8 + 40 + 8 = 56, or the fields are cut in the wrong places.
  std::size_t model_length;
  std::size_t product_width;
  std::size_t revision_width;
  // The forty-character NVMe product forms exist only under the SCSI enumerator.
  bool scsi_nvme_only;
  std::uint16_t rank;
};

constexpr std::array<ModelForm, 4> kForms{{
    {24, 16, 0, false, 400},
    {28, 16, 4, false, 500},
    {48, 40, 0, true, 600},
    {56, 40, 8, true, 700},
}};

bool is_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_model_character(char c) { return is_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }

bool has_alphanumeric(std::string_view field) { return std::any_of(field.begin(), field.end(), is_alphanumeric); }

}  // namespace

std::optional<std::uint16_t> check_storage_model_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxStorageModelIdBytes) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return std::nullopt;
  }
  const std::string id = to_ascii_uppercase_string(text);
  const bool scsi = id.starts_with(kScsiDiskPrefix);
  if (!scsi && !id.starts_with(kUsbStorageDiskPrefix)) return std::nullopt;
  const std::string_view model =
      std::string_view(id).substr(scsi ? kScsiDiskPrefix.size() : kUsbStorageDiskPrefix.size());
  if (!std::all_of(model.begin(), model.end(), is_model_character)) return std::nullopt;

  // The table's lengths are distinct, so length alone selects the form. A bare prefix passes the
  // character test with an empty model and is turned away here.
  const auto form = std::find_if(kForms.begin(), kForms.end(),
                                 [&](const ModelForm& candidate) { return candidate.model_length == model.size(); });
  if (form == kForms.end() || (form->scsi_nvme_only && !scsi)) return std::nullopt;
  const std::string_view vendor = model.substr(0, kVendorWidth);
  const std::string_view product = model.substr(kVendorWidth, form->product_width);
  // Without a revision field this starts exactly at the end, as 8 + 16 = 24, and yields an empty
  // view.
  const std::string_view revision = model.substr(kVendorWidth + form->product_width);
  // A field made only of padding such as underscores passes the character test but names no model.
  if (!has_alphanumeric(vendor) || !has_alphanumeric(product)) return std::nullopt;
  if (form->scsi_nvme_only && vendor != kNvmeVendorField) return std::nullopt;
  if (form->revision_width > 0 && !has_alphanumeric(revision)) return std::nullopt;
  return form->rank;
}

}  // namespace quillet::hardware_queries
