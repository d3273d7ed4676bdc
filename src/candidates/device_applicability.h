#pragma once

// Whether and how a Microsoft Update Catalog candidate applies to each device of
// an inventory, and what its version means against the installed driver. Both
// entry points share one rule set, so the catalog reviews and the candidate
// resolution can never disagree about a device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candidates/driver_version.h"
#include "candidates/provider_words.h"
#include "json/record_fwd.h"
#include "model/catalog/catalog_metadata_cache.h"
#include "model/scan/inventory.h"

namespace quillet::candidates {

// In decision-table order; the first four let a caller offer the candidate for review.
enum class VersionRelation {
  Newer,
  Missing,
  ProviderReplacement,
  NativeReviewRequired,
  UnknownComparison,
  CurrentOrOlder,
  UnknownVersion,
  UnsupportedProblem,
  NotMatched,
  NotPresent,
  ArchitectureMismatch,
  TargetMismatch,
  UnsupportedClass,
  ClassMismatch,
};
const json::EnumTable<VersionRelation>& json_texts(VersionRelation);

enum class MatchKind { HardwareId, CompatibleId };
const json::EnumTable<MatchKind>& json_texts(MatchKind);

struct DeviceApplicability {
  std::string device_id{};
  std::string name{};
  std::vector<std::string> exact_hardware_ids{};
  std::vector<std::string> compatible_model_ids{};
  bool class_matches = false;
  bool class_review_required = false;
  std::optional<std::string> installed_version{};
  std::string candidate_version{};
  std::optional<std::string> installed_provider{};
  std::string candidate_provider{};
  // Null when the providers cannot be compared.
  std::optional<bool> provider_matches{};
  VersionRelation status = VersionRelation::NotMatched;

  friend bool operator==(const DeviceApplicability&, const DeviceApplicability&) = default;
  static const json::RecordTable<DeviceApplicability> json_table;
};

// The test of the catalog-client area that the rules rest on; the application
// wires in the real one.
struct ApplicabilityServices {
  std::function<bool(std::string_view candidate, std::string_view machine)> catalog_architectures_overlap;
};

struct CandidateFacts {
  const model::CandidateMetadata* candidate = nullptr;
  std::set<std::string> ids{};
  std::string driver_class{};
  bool architecture_overlap = false;
  bool software_component = false;
  bool class_acceptable = false;
  std::optional<DriverVersion> version{};
};

struct CatalogApplicability {
  std::vector<DeviceApplicability> rows{};
  std::optional<DriverVersion> candidate_version{};
  bool architecture_overlap = false;
  bool class_acceptable = false;
};

// "x64" (for x64 and amd64), "x86" or "arm64" in any case and with surrounding white space.
std::optional<std::string> normalize_architecture(std::string_view text);

// "firmware", "extension", "softwarecomponent" or "audioprocessingobject".
bool is_review_only_class(std::string_view lower_class);

// The facts refer to `candidate`, which must outlive them.
CandidateFacts derive_candidate_facts(const model::CandidateMetadata& candidate, const model::Machine& machine,
                                      const ApplicabilityServices& services);

CatalogApplicability evaluate_catalog_device_applicability(const model::Inventory& inventory,
                                                           const model::CandidateMetadata& candidate,
                                                           const ApplicabilityServices& services);

// The rows of the listed inventory positions, in ascending position order; a
// position outside the inventory is a caller's fault and refused.
Result<std::vector<DeviceApplicability>> map_device_applicability(const CandidateFacts& facts,
                                                                  const model::Inventory& inventory,
                                                                  const std::set<std::size_t>& device_positions);

inline constexpr std::string_view kDevicePositionOutOfRangeText = "A device position lies outside the inventory.";

}  // namespace quillet::candidates
