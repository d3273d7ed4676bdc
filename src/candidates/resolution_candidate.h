#pragma once

// One catalog candidate as the candidate resolution's inventory status lists it.

#include <optional>
#include <string>
#include <vector>

#include "candidates/device_applicability.h"
#include "json/record_fwd.h"

namespace quillet::candidates {

struct ResolutionCandidate {
  std::string query_id{};
  std::string update_id{};
  std::string title{};
  std::string status{};
  // Written as null when the package digest is not known.
  std::optional<std::string> package_sha256{};
  std::vector<DeviceApplicability> devices{};
  std::string message{};

  friend bool operator==(const ResolutionCandidate&, const ResolutionCandidate&) = default;
  static const json::RecordTable<ResolutionCandidate> json_table;
};

}  // namespace quillet::candidates
