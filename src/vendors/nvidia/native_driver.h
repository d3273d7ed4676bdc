#pragma once

// The native driver record: a display device's installed driver as the
// registry holds it, read and written only inside this source's native
// observation (`NativeEvidence`, an operation record).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::vendors::nvidia {

// The display class GUID that the preflight expects in `classGuid`.
inline constexpr std::string_view kDisplayClassGuid = "{4d36e968-e325-11ce-bfc1-08002be10318}";

// Strict; all six keys required. The reader takes any text and any number of
// hardware IDs; the preflight checks the values afterwards.
struct NativeDriver {
  std::string class_guid{};
  std::string driver_key{};
  std::string inf{};
  std::string version{};
  std::string provider{};
  std::vector<std::string> hardware_ids{};

  friend bool operator==(const NativeDriver&, const NativeDriver&) = default;
  static const json::RecordTable<NativeDriver> json_table;
};

}  // namespace quillet::vendors::nvidia
