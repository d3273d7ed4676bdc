#pragma once

// The judgement of the Display.Driver metadata extracted from an NVIDIA
// driver package, without running anything: every member proved to be what it
// claims (inside Display.Driver, safely named, bounded, matching its digest),
// then every INF checked against every present NVIDIA GPU. A pair that fails
// is an issue of the summary, not an error; only the budget, the scope and a
// bad member end the inspection.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/sevenzip/member_reading.h"
#include "model/scan/inventory.h"
#include "vendors/nvidia/nvidia_inf_targets.h"
#include "vendors/nvidia/nvidia_verification_records.h"

namespace quillet::vendors::nvidia {

inline constexpr std::size_t kMaxInspectedMembers = 64;
inline constexpr std::size_t kMaxInspectedGpus = 16;
inline constexpr std::size_t kMaxInspectedMemberBytes = 16'777'216;
inline constexpr std::uint64_t kMaxInspectedTotalBytes = 100'663'296;
inline constexpr std::size_t kMinInspectedPathBytes = 16;
inline constexpr std::size_t kMaxInspectedPathBytes = 270;

// One INF and GPU pair that passed, as the summary writes it.
struct NvidiaInfMatch {
  // Positions in the member list.
  std::size_t inf_index = 0;
  // None when the selected catalog is not among the members.
  std::optional<std::size_t> catalog_index{};
  BackupInf compatibility{};

  friend bool operator==(const NvidiaInfMatch&, const NvidiaInfMatch&) = default;
};

struct NvidiaMetadataInspection {
  // `matches` holds the written forms of the matches below, in the same order.
  PackageScanSummary summary{};
  std::vector<NvidiaInfMatch> matches{};
};

// `release` is the package's release text (581.57); the flag is only read.
Result<NvidiaMetadataInspection> inspect_nvidia_extracted_metadata(
    std::span<const formats::sevenzip::ExtractedMetadataMember> members, const model::Inventory& inventory,
    std::string_view release, const std::atomic<bool>& cancel, base::MonotonicClock& clock);

}  // namespace quillet::vendors::nvidia
