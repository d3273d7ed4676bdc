#pragma once

// The Dell, Lenovo and HP deployment-catalog readers: each takes the catalog's
// XML and the PC, and answers the driver packs its maker lists for this exact
// model and Windows release, or the first fault that ends the read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/inventory.h"
#include "model/scan/vendor_offer.h"
#include "vendors/oem/oem_xml.h"

namespace quillet::vendors::oem {

// Offers one catalog may yield; one more ends the read.
inline constexpr std::size_t kMaxCatalogOffers = 128;
// The largest pack size an offer carries.
inline constexpr std::uint64_t kMaxPackSizeBytes = 3'221'225'472;

Result<std::vector<model::VendorOffer>> read_dell_driver_pack_catalog(std::string_view xml,
                                                                      const model::Machine& machine);
Result<std::vector<model::VendorOffer>> read_lenovo_catalog(std::string_view xml, const model::Machine& machine);
Result<std::vector<model::VendorOffer>> read_hp_driver_pack_catalog(std::string_view xml,
                                                                    const model::Machine& machine);

// Dell: whether some Brand/Model of SupportedSystems names the model.
bool dell_brand_model_name(std::string_view model, const std::vector<OemXmlNode>& supported_systems);
// Dell: whether some OperatingSystem fits the code ("Windows10", "Windows11") and architecture.
bool dell_os_attribute(std::string_view os_code, std::string_view architecture,
                       const std::vector<OemXmlNode>& supported_operating_systems);
// Dell: the first Hash whose algorithm is "SHA256".
const OemXmlNode* dell_hash_attribute(const std::vector<OemXmlNode>& cryptography);

// Lenovo: the machine type, when the trimmed model is 4 to 16 ASCII letters and digits.
std::optional<std::string> lenovo_machine_type(std::string_view model);
// Lenovo: whether a Type child names the machine type.
bool lenovo_type_matches(std::string_view machine_type, const std::vector<OemXmlNode>& types);

// HP: the single child of that name.
Result<const OemXmlNode*> hp_unique_child(const OemXmlNode& parent, std::string_view name);
// HP: the trimmed text of the single child of that name, checked.
Result<std::string> hp_field_text(const OemXmlNode& parent, std::string_view name);
// HP: four hexadecimal digits, neither 0000 nor FFFF.
bool is_hp_platform_id(std::string_view text);
// HP: the system board's platform ID, when HP made the board.
std::optional<std::string> hp_platform_id(const model::Machine& machine);

}  // namespace quillet::vendors::oem
