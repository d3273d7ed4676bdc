#pragma once

// The second half of the INF reading: which Models sections of [Manufacturer]
// apply to the target PC, which primary hardware IDs the program knows how to
// match, and which present devices they cover. Beside it, the separate review
// that finds an explicit DMA-remapping opt-out in an authenticated INF.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "candidates/driver_version.h"
#include "formats/inf/inf_lexer.h"
#include "model/scan/inventory.h"

namespace quillet::catalog_readers {

inline constexpr std::size_t kMaxInfManufacturers = 16;
inline constexpr std::size_t kMinManufacturerFields = 2;
inline constexpr std::size_t kMaxManufacturerFields = 32;
inline constexpr std::size_t kMaxSelectedModelsSections = 32;
inline constexpr std::size_t kMinModelFields = 2;
inline constexpr std::size_t kMaxModelFields = 64;
inline constexpr std::size_t kMaxPrimaryHardwareIdBytes = 512;
inline constexpr std::size_t kMaxInfModelIds = 16'384;
inline constexpr std::uint32_t kMinModelsBuild = 14'310;
// The registry type flag of a 32-bit value in an AddReg line.
inline constexpr std::uint32_t kRegistryDwordFlag = 0x10001;

inline constexpr std::string_view kInfMissingManufacturerText = "Missing INF manufacturer";
inline constexpr std::string_view kInfManufacturerCountText = "INF manufacturer count exceeds the metadata limit";
inline constexpr std::string_view kInfUndecoratedText = "Undecorated INF models are unsupported";
inline constexpr std::string_view kInfModelsSuiteBuildText =
    "Unsupported INF Models product, suite or build decoration";
inline constexpr std::string_view kInfModelsMinimumBuildText = "Invalid INF Models minimum build";
inline constexpr std::string_view kInfAmbiguousModelsText = "Ambiguous equally specific INF Models sections";
inline constexpr std::string_view kInfRepeatedSelectionText = "Repeated or excessive INF model selection";
inline constexpr std::string_view kInfMissingModelsText = "Missing decorated INF models";
inline constexpr std::string_view kInfModelFieldsText = "Unsupported INF model fields";
inline constexpr std::string_view kInfIdentityLimitText = "INF hardware identity limit exceeded";
inline constexpr std::string_view kInfNoModelsText = "No supported Windows x64 INF models";
inline constexpr std::string_view kInfDmaOptOutFinding =
    "Security review required: this authenticated INF contains an explicit DMA-remapping opt-out. Its applicable "
    "installation sections and the current device policy must be compared before recommending installation. A "
    "newer version and a valid signature do not establish a security improvement.";

// What a Models decoration demands of the target; an undecorated architecture demands nothing.
struct ModelsSpecificity {
  std::uint8_t os_major = 0;
  std::uint8_t os_minor = 0;
  bool workstation = false;
  std::uint32_t minimum_build = 0;

  friend bool operator==(const ModelsSpecificity&, const ModelsSpecificity&) = default;
};

struct NotApplicable {
  friend bool operator==(const NotApplicable&, const NotApplicable&) = default;
};

using DecorationMatch = std::variant<NotApplicable, ModelsSpecificity>;

// `target` is "ntamd64", "ntarm64" or "ntx86".
Result<DecorationMatch> match_models_decoration(std::string_view decoration, std::string_view target,
                                                std::uint32_t target_build);

// Any of the IDs, in upper case, is one of `model_ids`.
bool contains_any_listed_id(std::span<const std::string> hardware_ids, const std::set<std::string>& model_ids);

// Decimal, or hexadecimal after "0x", with an optional "+", within 32 bits.
std::optional<std::uint32_t> parse_inf_integer(std::string_view text);

// The finding text, or nothing when the INF holds no DMA-remapping opt-out.
Result<std::optional<std::string_view>> review_inf_dma_remapping(std::string_view bytes);

// What the Models stage needs of the [Version] stage and the target.
struct InfModelsContext {
  const formats::inf::InfSections* sections = nullptr;
  std::string_view setup_class{};
  std::string_view provider{};
  candidates::DriverVersion version{};
  bool compute_accelerator = false;
  std::string_view target_decoration{};
};

struct InfModelsResult {
  std::vector<std::string> model_ids{};
  std::vector<std::string> covered_devices{};
  std::vector<std::string> older_same_provider_devices{};
  std::vector<std::string> other_provider_devices{};
};

Result<InfModelsResult> read_inf_models(const InfModelsContext& context, const model::Inventory& inventory);

}  // namespace quillet::catalog_readers
