#include "candidates/catalog_matching.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "candidates/text_rules.h"

namespace quillet::candidates {
namespace {

constexpr std::uint32_t kProblemNone = 0;
constexpr std::uint32_t kProblemNoDriver = 28;

std::optional<std::vector<std::uint32_t>> parse_catalog_version(std::string_view text) {
  if (text.size() > kMaxCatalogVersionBytes) return std::nullopt;
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t value = 0;
    if (!is_ascii_digits(part) || parts.size() == kMaxCatalogVersionParts) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// a * b + c, or nothing when the result does not fit.
std::optional<std::uint64_t> multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

bool within(std::optional<std::uint64_t> value, std::uint64_t bound) { return value && *value <= bound; }

bool entry_targets_machine(const ManufacturerPackageEntry& entry, const model::Machine& machine) {
  return entry.architecture == machine.architecture && machine.build >= entry.min_build &&
         machine.build <= entry.max_build;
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
  auto candidate = parse_catalog_version(catalog_version);
  auto installed = parse_catalog_version(installed_version);
  if (!candidate || !installed) return false;
  const std::size_t length = std::max(candidate->size(), installed->size());
  candidate->resize(length, 0);
  installed->resize(length, 0);
  return *candidate > *installed;
}

bool catalog_entry_matches_device(const ManufacturerPackageEntry& entry, const model::Inventory& inventory,
                                  const model::Device& device) {
  if (!device.present || equal_ignore_ascii_case(device.device_class, "firmware")) return false;
  if (device.problem_code != kProblemNone && device.problem_code != kProblemNoDriver) return false;
  if (device.driver_version ? !catalog_version_is_newer(entry.version, *device.driver_version)
                            : device.problem_code != kProblemNoDriver) {
    return false;
  }
  if (!entry_targets_machine(entry, inventory.machine)) return false;
  if (!entry.models.empty() && std::none_of(entry.models.begin(), entry.models.end(), [&](const std::string& model) {
        return equal_ignore_ascii_case(model, inventory.machine.model);
      })) {
    return false;
  }
  return std::any_of(device.hardware_ids.begin(), device.hardware_ids.end(), [&](const std::string& device_id) {
    return std::any_of(entry.hardware_ids.begin(), entry.hardware_ids.end(),
                       [&](const std::string& entry_id) { return equal_ignore_ascii_case(device_id, entry_id); });
  });
}

Result<std::vector<model::Update>> check_matching_work_limit(const std::vector<ManufacturerPackageEntry>& entries,
                                                             const model::Inventory& inventory) {
  std::uint64_t present = 0;
  std::uint64_t present_ids = 0;
  for (const model::Device& device : inventory.devices) {
    if (!device.present) continue;
    ++present;
    present_ids += device.hardware_ids.size();
  }
  if (!within(multiply_add(entries.size(), present, 0), kMaxEntryDevicePairs)) {
    return fail(std::string(kMatchingWorkLimitText));
  }

  std::uint64_t estimate = 0;
  for (const ManufacturerPackageEntry& entry : entries) {
    auto next = multiply_add(present, entry.models.size(), estimate);
    if (next && entry_targets_machine(entry, inventory.machine)) {
      next = multiply_add(present_ids, entry.hardware_ids.size(), *next);
    }
    if (!within(next, kMaxEstimatedMatchingWork)) return fail(std::string(kMatchingWorkLimitText));
    estimate = *next;
  }

  std::vector<model::Update> offers;
  std::uint64_t pairs = 0;
  for (const ManufacturerPackageEntry& entry : entries) {
    std::vector<std::string> device_ids;
    for (const model::Device& device : inventory.devices) {
      if (!catalog_entry_matches_device(entry, inventory, device)) continue;
      ++pairs;
      if (pairs > kMaxMatchingPairs || !within(multiply_add(present, pairs, 0), kMaxMatchedPairWork)) {
        return fail(std::string(kMatchingWorkLimitText));
      }
      device_ids.push_back(device.id);
    }
    if (!device_ids.empty()) offers.push_back(make_offer(entry, std::move(device_ids)));
  }
  return offers;
}

}  // namespace quillet::candidates
