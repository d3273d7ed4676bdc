/*
 * Holds the checks that decide whether a package may be offered for a set of devices: equal
 * inventories, a device worth updating, equal versions and the user's exclusions. They keep no
 * state and work only on their arguments. Missing or unreadable values mostly lead to refusal, not
 * to a match.
 */
#include "catalog_packages/catalog_package_rules.h"

#include <algorithm>

#include "base/ascii.h"
#include "candidates/provider_words.h"
#include "candidates/update_identity.h"

namespace quillet::catalog_packages {
namespace {

// A device whose driver Windows reports as missing.
constexpr std::uint32_t kDriverMissingProblem = 28;

}  // namespace

bool same_inventory(const model::Inventory& first, const model::Inventory& second) {
  auto first_fingerprint = model::inventory_fingerprint(first);
  auto second_fingerprint = model::inventory_fingerprint(second);
  // Both fingerprints must exist, so two inventories that both fail to produce one are still not
  // the same.
  return first_fingerprint && second_fingerprint && *first_fingerprint == *second_fingerprint;
}

bool is_reviewable_device(const model::Device& device, const candidates::DriverVersion& package_version,
                          std::string_view package_provider) {
  if (!device.present || (device.problem_code != 0 && device.problem_code != kDriverMissingProblem)) return false;
  // A missing driver is decided before the provider is looked at, as there is no installed version
  // to compare.
  if (device.problem_code == kDriverMissingProblem && !device.driver_version) return true;
  // A different provider is accepted without comparing versions, an invalid comparison is refused,
  // and only equal providers go on to the version test.
  switch (candidates::words_equal_ignore_case(device.provider, package_provider)) {
    case candidates::WordsComparison::Different: return true;
    case candidates::WordsComparison::Invalid: return false;
    case candidates::WordsComparison::Equal: break;
  }
  if (!device.driver_version) return false;
  const auto installed = candidates::parse_driver_version(*device.driver_version);
  // Strictly older: a device already on the package's version is refused, as is one whose version
  // does not parse.
  return installed && *installed < package_version;
}

// Two identical texts that do not parse are not the same version.
bool same_driver_version(std::string_view first, std::string_view second) {
  const auto a = candidates::parse_driver_version(first);
  const auto b = candidates::parse_driver_version(second);
  return a && b && *a == *b;
}

Result<void> check_catalog_exclusions(const std::vector<std::string>& target_device_ids, std::string_view update_id,
                                      std::string_view version, const model::Settings& settings) {
  for (const std::string& target : target_device_ids) {
    if (std::ranges::any_of(settings.ignored_devices, [&](const std::string& ignored) {
          return base::equal_ignore_ascii_case(ignored, target);
        })) {
      return fail(kExcludedDeviceText);
    }
  }
  // Builds the update in the catalog's own form, with the ID prefixed by "microsoft-catalog:", so
  // that same_update can match it against the stored exclusions.
  const model::Update update{.id = std::string(kCatalogUpdatePrefix) + std::string(update_id),
                             .provider = std::string(kCatalogProvider),
                             .version = std::string(version),
                             .device_ids = target_device_ids,
                             .source = std::string(kCatalogSource)};
  for (const model::UpdateExclusion& exclusion : settings.ignored_updates) {
    if (candidates::same_update(exclusion, update)) return fail(kExcludedVersionText);
  }
  return {};
}

}  // namespace quillet::catalog_packages
