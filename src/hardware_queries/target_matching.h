#pragma once

// Whether a model identity that a source offers a driver for really belongs
// to a device. The central rule is the anchored compatible model: a compatible
// ID counts for a device only when the device also reports a more specific
// hardware ID of the same model, so that a generic family ID never pulls in a
// driver for the wrong board. None of these fail: input outside the limits
// answers no, never a partial answer.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hardware_queries/hardware_id.h"
#include "model/scan/inventory.h"

namespace quillet::hardware_queries {

// A device lists at most this many hardware IDs and as many compatible IDs.
inline constexpr std::size_t kMaxDeviceIdsPerList = 64;
// Device instance identities and the IDs looked up in an inventory.
inline constexpr std::size_t kMaxDeviceIdLength = 2'048;
inline constexpr std::size_t kMaxInventoryDevices = 20'000;
// Beyond this many devices one hardware ID no longer ties a finding to a device.
inline constexpr std::size_t kMaxUnambiguousDevices = 200;

using IdList = std::span<const std::string>;

// The PCI vendor-and-device target, with or without its two-digit revision.
inline constexpr std::size_t kPciModelTargetLength = 21;
inline constexpr std::size_t kPciRevisionTargetLength = 28;
// HDAUDIO\FUNC_01&VEN_{4 hex}&DEV_{4 hex}, the only audio form a target may take.
inline constexpr std::size_t kAudioModelTargetLength = 33;

// At most 64 IDs in each list, none longer than a classifiable hardware ID.
bool device_id_lists_within_limits(IdList hardware_ids, IdList compatible_ids);

// The anchored PCI model rule for a vendor-and-device compatible ID.
bool device_matches_target_ids(std::string_view target, IdList hardware_ids, IdList compatible_ids);

// The same rule for a caller that has ranked the device's hardware IDs already
// and found its lists within their limits (device_id_lists_within_limits), as
// it asks for each of a device's IDs: `hardware_ranks[i]` is
// rank_hardware_id(hardware_ids[i]). When the rule ranks the target it leaves
// the rank in `target_rank`, for the caller to reuse.
bool device_matches_target_ids(std::string_view target, IdList hardware_ids,
                               std::span<const HardwareIdRank> hardware_ranks, IdList compatible_ids,
                               std::optional<HardwareIdRank>& target_rank);

// The anchored audio model rule for an HD-audio function without subsystem.
bool device_matches_audio_target_ids(std::string_view target, IdList hardware_ids, IdList compatible_ids);

// The same rule with the device's hardware IDs ranked and their lists found
// within their limits already, as above.
bool device_matches_audio_target_ids(std::string_view target, IdList hardware_ids,
                                     std::span<const HardwareIdRank> hardware_ranks, IdList compatible_ids);

struct InventoryIdMatch {
  // The `id` of each present device that lists the ID, in inventory order.
  std::vector<std::string> device_ids;
  // At least one of them lists it only among its compatible IDs.
  bool compatible_only = false;
  bool unambiguous = false;
};

// The present devices' hardware and compatible IDs, folded to upper case, so
// that matching many IDs against one inventory does not walk it for each. The
// devices must stay unchanged and outlive the index.
class InventoryIdIndex {
 public:
  explicit InventoryIdIndex(std::span<const model::Device> devices);

  InventoryIdMatch match(std::string_view id) const;

 private:
  struct Listing {
    std::size_t device = 0;
    bool by_hardware_id = false;
  };

  std::span<const model::Device> devices_;
  // An inventory beyond the limits ties no ID to any device.
  bool within_limits_ = false;
  // In inventory order, one listing a device.
  std::unordered_map<std::string, std::vector<Listing>> listings_;
};

// For one ID; an index answers the same for many.
InventoryIdMatch match_hardware_id_in_inventory(std::span<const model::Device> devices, std::string_view id);

// "wu:", a hyphenated UUID, ":" and an unsigned 32-bit decimal revision.
bool parse_windows_update_key(std::string_view text);

// Advances `remaining` past the first ID equal to `text` ignoring ASCII case;
// when there is none, `remaining` ends empty.
bool next_id_equal_ignore_case(IdList& remaining, std::string_view text);

struct RevisionSplit {
  std::string_view model;
  std::string_view revision;
};

// Splits an ID at its first "&REV_".
std::optional<RevisionSplit> trim_revision_suffix(std::string_view id);

// 1 to 2,048 characters, each from 0x20 to 0x7E: the device instance
// identities and IDs that may name a device to the user.
bool is_printable_device_text(std::string_view text);

}  // namespace quillet::hardware_queries
