/*
 * Turns catalog entries and scanned devices into download-only offers. The matching pass first
 * prices the whole job with overflow-checked arithmetic, then prepares each device and each entry
 * once, and finally compares the prepared pairs while counting matches against further bounds.
 * Crossing a bound fails the whole call, so a partial list of offers never comes back. The
 * single-pair test uses the same preparation and comparison but none of the bounds.
 */
#include "candidates/catalog_matching.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "candidates/text_rules.h"

namespace quillet::candidates {
namespace {

constexpr std::uint32_t kProblemNone = 0;
constexpr std::uint32_t kProblemNoDriver = 28;

using CatalogVersion = std::vector<std::uint32_t>;

// Accepts one to six dot-separated numbers that each fit 32 bits: "10.0.26100" becomes {10, 0,
// 26100}. One bad part rejects the whole text, so a shortened version is never compared.
std::optional<CatalogVersion> parse_catalog_version(std::string_view text) {
  if (text.size() > kMaxCatalogVersionBytes) return std::nullopt;
  CatalogVersion parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t value = 0;
    if (!is_ascii_digits(part) || parts.size() == kMaxCatalogVersionParts) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Catches what the digit test cannot: 4294967296 is all digits but out of range. An empty
    // part, as in "1..2", fails here at the latest.
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    // After a trailing dot this equals the text's size, which substr still allows; the empty part
    // it yields is then rejected.
    start = dot + 1;
  }
}

// Missing trailing parts count as zero, so "1.0" and "1" are the same version.
bool version_is_newer(const std::optional<CatalogVersion>& candidate, const std::optional<CatalogVersion>& installed) {
  if (!candidate || !installed) return false;
  const std::size_t length = std::max(candidate->size(), installed->size());
  for (std::size_t at = 0; at < length; ++at) {
    const std::uint32_t left = at < candidate->size() ? (*candidate)[at] : 0;
    const std::uint32_t right = at < installed->size() ? (*installed)[at] : 0;
    // The first differing part decides, as a number and not as text: 1.10 is newer than 1.9
    // because 10 exceeds 9.
    if (left != right) return left > right;
  }
  return false;
}

// Hardware IDs compare ignoring ASCII case; lowered, sorted and without repeats, one side can be
// looked up in the other instead of comparing every ID with every ID.
std::vector<std::string> lowered_id_set(const std::vector<std::string>& ids) {
  std::vector<std::string> lowered;
  lowered.reserve(ids.size());
  for (const std::string& id : ids) lowered.push_back(ascii_lower(id));
  std::ranges::sort(lowered);
  // unique only gathers the leftovers at the end and returns that tail; the erase is what shortens
  // the list.
  const auto repeats = std::ranges::unique(lowered);
  lowered.erase(repeats.begin(), repeats.end());
  return lowered;
}

// a * b + c, or nothing when the result does not fit.
std::optional<std::uint64_t> multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

// An overflowed product arrives as nothing and counts as over the bound, so a caller may
// dereference the value once this returned true.
bool within(std::optional<std::uint64_t> value, std::uint64_t bound) { return value && *value <= bound; }

bool entry_targets_machine(const ManufacturerPackageEntry& entry, const model::Machine& machine) {
  return entry.architecture == machine.architecture && machine.build >= entry.min_build &&
         machine.build <= entry.max_build;
}

// What one entry contributes to every pair it meets, worked out once per entry.
struct PreparedEntry {
  // Built for this PC's architecture, build and model.
  bool applies = false;
  // Nothing when the text breaks the version rules; such an entry can still match a device that
  // reports no driver version.
  std::optional<CatalogVersion> version;
  std::vector<std::string> hardware_ids;
};

// What one device contributes to every pair it meets, worked out once per device.
struct PreparedDevice {
  // Present, not firmware, and either working or waiting for a driver.
  bool eligible = false;
  bool driverless_with_problem = false;
  // Kept apart from the parsed version so that an unreadable version is not taken for a missing
  // one: with this set and `driver_version` empty, no entry counts as newer and the device gets no
  // offer.
  bool has_driver_version = false;
  std::optional<CatalogVersion> driver_version;
  std::vector<std::string> hardware_ids;
};

PreparedEntry prepare_entry(const ManufacturerPackageEntry& entry, const model::Machine& machine) {
  PreparedEntry prepared;
  prepared.applies = entry_targets_machine(entry, machine) &&
                     (entry.models.empty() || std::ranges::any_of(entry.models, [&](const std::string& model) {
                        return equal_ignore_ascii_case(model, machine.model);
                      }));
  // The costlier parsing and sorting is skipped here. The empty fields do no harm, because
  // prepared_pair_matches looks at `applies` first.
  if (!prepared.applies) return prepared;
  prepared.version = parse_catalog_version(entry.version);
  prepared.hardware_ids = lowered_id_set(entry.hardware_ids);
  return prepared;
}

PreparedDevice prepare_device(const model::Device& device) {
  PreparedDevice prepared;
  prepared.eligible = device.present && !equal_ignore_ascii_case(device.device_class, "firmware") &&
                      (device.problem_code == kProblemNone || device.problem_code == kProblemNoDriver);
  if (!prepared.eligible) return prepared;
  prepared.driverless_with_problem = device.problem_code == kProblemNoDriver;
  prepared.has_driver_version = device.driver_version.has_value();
  if (device.driver_version) prepared.driver_version = parse_catalog_version(*device.driver_version);
  prepared.hardware_ids = lowered_id_set(device.hardware_ids);
  return prepared;
}

bool prepared_pair_matches(const PreparedEntry& entry, const PreparedDevice& device) {
  if (!entry.applies || !device.eligible) return false;
  // A reported driver version decides alone, even under problem code 28: the entry must be newer.
  // Without one, the device must be waiting for a driver.
  if (device.has_driver_version ? !version_is_newer(entry.version, device.driver_version)
                                : !device.driverless_with_problem) {
    return false;
  }
  // The binary search relies on both lists having come through lowered_id_set. An empty list on
  // either side matches nothing.
  return std::ranges::any_of(device.hardware_ids,
                             [&](const std::string& id) { return std::ranges::binary_search(entry.hardware_ids, id); });
}

model::Update make_offer(const ManufacturerPackageEntry& entry, std::vector<std::string> device_ids) {
  model::Update offer;
  offer.id = "oem:" + entry.id;
  offer.title = entry.title;
  offer.provider = entry.provider;
  offer.version = entry.version;
  offer.size_bytes = entry.size_bytes;
  offer.device_ids = std::move(device_ids);
  offer.source = std::string(model::update_source::kManufacturerCatalog);
  offer.can_download = true;
  offer.can_install = false;
  offer.ignored = false;
  offer.package_sha256 = entry.package_sha256;
  offer.note = std::string(kManufacturerCatalogNote);
  return offer;
}

}  // namespace

bool catalog_version_is_newer(std::string_view catalog_version, std::string_view installed_version) {
  return version_is_newer(parse_catalog_version(catalog_version), parse_catalog_version(installed_version));
}

bool catalog_entry_matches_device(const ManufacturerPackageEntry& entry, const model::Inventory& inventory,
                                  const model::Device& device) {
  return prepared_pair_matches(prepare_entry(entry, inventory.machine), prepare_device(device));
}

Result<std::vector<model::Update>> check_matching_work_limit(const std::vector<ManufacturerPackageEntry>& entries,
                                                             const model::Inventory& inventory) {
  // Absent devices are never eligible, so neither count includes them. Hardware IDs count with
  // their repeats, since those are lowered and sorted too.
  std::uint64_t present = 0;
  std::uint64_t present_ids = 0;
  for (const model::Device& device : inventory.devices) {
    if (!device.present) continue;
    ++present;
    present_ids += device.hardware_ids.size();
  }
  // 2,000 entries against 1,000 present devices give exactly 2,000,000 pairs and pass; one more
  // device fails.
  if (!within(multiply_add(entries.size(), present, 0), kMaxEntryDevicePairs)) {
    return fail(std::string(kMatchingWorkLimitText));
  }

  std::uint64_t estimate = 0;
  for (const ManufacturerPackageEntry& entry : entries) {
    // With 100 present devices holding 400 IDs, an entry with 2 models and 5 IDs adds 100 * 2 +
    // 400 * 5 = 2,200. ID work is priced only for entries that fit the architecture and build,
    // because the IDs of the others are never prepared.
    auto next = multiply_add(present, entry.models.size(), estimate);
    if (next && entry_targets_machine(entry, inventory.machine)) {
      next = multiply_add(present_ids, entry.hardware_ids.size(), *next);
    }
    if (!within(next, kMaxEstimatedMatchingWork)) return fail(std::string(kMatchingWorkLimitText));
    estimate = *next;
  }

  // Absent devices are prepared too, which keeps this list parallel to inventory.devices; the
  // index of a match is used in both.
  std::vector<PreparedDevice> devices;
  devices.reserve(inventory.devices.size());
  for (const model::Device& device : inventory.devices) devices.push_back(prepare_device(device));

  std::vector<model::Update> offers;
  std::uint64_t pairs = 0;
  for (const ManufacturerPackageEntry& entry : entries) {
    const PreparedEntry prepared = prepare_entry(entry, inventory.machine);
    if (!prepared.applies) continue;
    std::vector<std::string> device_ids;
    for (std::size_t at = 0; at < devices.size(); ++at) {
      if (!prepared_pair_matches(prepared, devices[at])) continue;
      ++pairs;
      // `pairs` runs on across all entries. Up to 1,953 present devices the limit of 16,384 pairs
      // is the one that bites; from 1,954 on, the product with the device count reaches 32,000,000
      // sooner.
      if (pairs > kMaxMatchingPairs || !within(multiply_add(present, pairs, 0), kMaxMatchedPairWork)) {
        return fail(std::string(kMatchingWorkLimitText));
      }
      device_ids.push_back(inventory.devices[at].id);
    }
    if (!device_ids.empty()) offers.push_back(make_offer(entry, std::move(device_ids)));
  }
  return offers;
}

}  // namespace quillet::candidates
