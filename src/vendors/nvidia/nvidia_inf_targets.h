#pragma once

// Whether one NVIDIA display-driver INF is the right driver for one present
// NVIDIA GPU of this PC on this Windows, and if so the record binding the two:
// the catalog, Models section, install section, model row and driver version
// the INF would use. The checks run in a fixed order and the first rule broken
// names the refusal. Nothing here changes the system.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "candidates/device_applicability.h"
#include "json/record_fwd.h"
#include "model/scan/inventory.h"
#include "vendors/nvidia/nvidia_inf.h"

namespace quillet::vendors::nvidia {

// The INF's driver version against the installed one.
enum class InfVersionRelation { Newer, Equal, Older };
const json::EnumTable<InfVersionRelation>& json_texts(InfVersionRelation);

// One NVIDIA INF bound to one device. The three trust flags stay false here;
// only later proofs may set them.
struct BackupInf {
  std::string inf_sha256{};
  std::string device_id{};
  std::string device_prestate_sha256{};
  std::string provider{};
  // JSON key "class".
  std::string device_class{};
  std::string catalog{};
  std::string catalog_directive{};
  std::string models_section{};
  std::string install_section{};
  std::string device_description{};
  std::string primary_id{};
  candidates::MatchKind match_kind = candidates::MatchKind::HardwareId;
  bool subsystem_specific = false;
  std::string driver_version{};
  std::string driver_date{};
  std::string version_directive_section{};
  std::string installed_version{};
  InfVersionRelation version_relation = InfVersionRelation::Equal;
  bool catalog_membership_verified = false;
  bool install_closure_verified = false;
  bool can_install = false;

  friend bool operator==(const BackupInf&, const BackupInf&) = default;
  static const json::RecordTable<BackupInf> json_table;
};

// What the INF's selected DriverVer must be: a package's release text (581.57)
// or a reviewed four-part driver version.
struct ExpectedNvidiaVersion {
  enum class Kind { Release, FullVersion };
  Kind kind = Kind::Release;
  std::string_view text;
};

// The client and device bounds of one check.
inline constexpr std::size_t kMaxTargetInstanceIdBytes = 2'048;
inline constexpr std::size_t kMaxTargetDeviceIds = 64;
inline constexpr std::size_t kMaxTargetDeviceIdBytes = 512;
inline constexpr std::size_t kMaxClientCaptionBytes = 256;
inline constexpr std::size_t kMaxManufacturerLines = 32;
inline constexpr std::size_t kMaxModelsRows = 16'384;

// `inf_sha256` is the lower-case hexadecimal SHA-256 of the INF bytes, copied
// into the record unchanged.
Result<BackupInf> check_nvidia_inf_targets(const NvidiaInfSections& sections, std::string_view inf_sha256,
                                           const model::Inventory& inventory, std::string_view target_instance_id,
                                           const ExpectedNvidiaVersion& expected, const InfInspectionBudget& budget);

// The install-profile review's check of one INF's bytes against the device and
// the reviewed four-part driver version, under a budget of its own.
Result<BackupInf> parse_nvidia_inf_for_review(std::string_view inf_bytes, const model::Inventory& inventory,
                                              std::string_view target_instance_id, std::string_view reviewed_version,
                                              base::MonotonicClock& clock);

}  // namespace quillet::vendors::nvidia
