/*
 * Holds the table of driver sources and derives the other lists from it: coverage, package
 * descriptions, command names, identifier rows and worker roles. The table, the package
 * descriptions and the command names are built on first use and kept for the run, while the rest
 * are built anew on each call. Many results are views into the table's texts, which stay valid
 * because the table is never changed or freed while the application runs.
 */
#include "app/source_registrations.h"

#include <algorithm>
#include <mutex>

#include "downloads/package_sources.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/update_search.h"
#include "vendors/amd/amd_registration.h"
#include "vendors/intel/intel_registration.h"
#include "vendors/msi/msi_registration.h"
#include "vendors/nvidia/nvidia_registration.h"
#include "vendors/oem/oem_registration.h"

namespace quillet::app {

const std::vector<vendors::SourceRegistration>& product_source_registrations() {
  // A local static is initialised once even when several threads call at the same time, so callers
  // may keep the reference.
  static const std::vector<vendors::SourceRegistration> sources = [] {
    std::vector<vendors::SourceRegistration> built;
    // The order here carries over to the coverage list and the worker roles.
    built.push_back(vendors::nvidia::nvidia_registration());
    built.push_back(vendors::amd::amd_chipset_registration());
    built.push_back(vendors::msi::msi_registration());
    built.push_back(vendors::amd::amd_graphics_registration());
    built.push_back(vendors::intel::intel_registration());
    built.push_back(vendors::oem::deployment_catalog_registration());
    return built;
  }();
  return sources;
}

std::vector<candidates::SourceCoverage> product_source_coverage() {
  // The signed catalog is not a registered source, so its entry is put in by hand, ahead of the
  // table's.
  std::vector<candidates::SourceCoverage> coverage{candidates::source_group_coverage(
      model::coverage_gap::kSignedCatalog, {model::update_source::kManufacturerCatalog})};
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    coverage.push_back(source.coverage);
  }
  return coverage;
}

const downloads::PackageSources& product_package_sources() {
  static const downloads::PackageSources packages = [] {
    downloads::PackageSources built;
    for (const vendors::SourceRegistration& source : product_source_registrations()) {
      // One source may describe several packages or none.
      for (const downloads::PackageSource& package : source.package_sources) built.add(package);
    }
    return built;
  }();
  return packages;
}

std::span<const std::string_view> source_command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> built;
    for (const vendors::SourceRegistration& source : product_source_registrations()) {
      // A source without a download pair can still add names from its groups and its library
      // check.
      if (source.download_commands) {
        built.push_back(source.download_commands->prepare);
        built.push_back(source.download_commands->execute);
      }
      for (const vendors::CommandGroup& group : source.command_groups) {
        for (const vendors::GroupCommand& command : group.commands) built.push_back(command.name);
      }
      if (!source.library_files_command.empty()) built.push_back(source.library_files_command);
    }
    // Sorted last, once all names are in, since the table's order is by source and not by name.
    std::ranges::sort(built);
    return built;
  }();
  return names;
}

model::update_source::SourceRows source_rows_of(std::span<const vendors::SourceRegistration> registrations) {
  namespace source = model::update_source;
  std::vector<source::UpdateIdGrammar> grammars;
  std::vector<std::string_view> reported;
  for (const vendors::SourceRegistration& registration : registrations) {
    // Done before the skip below, so a source without prefixes still reports its status rows.
    reported.insert(reported.end(), registration.reported_status_ids.begin(), registration.reported_status_ids.end());
    // A source whose offers carry no prefix of its own cannot have them excluded.
    if (registration.update_key_prefixes.empty()) continue;
    // Components decide the form: prefixes alone give DigestAfterPrefix, and prefixes with at
    // least one component give VersionedComponent.
    grammars.push_back({.source = registration.id,
                        .form = registration.update_key_components.empty() ? source::UpdateIdForm::DigestAfterPrefix
                                                                           : source::UpdateIdForm::VersionedComponent,
                        .prefixes = registration.update_key_prefixes,
                        .components = registration.update_key_components});
  }
  return source::SourceRows(grammars, reported);
}

void hand_over_product_source_rows() {
  static std::once_flag handed_over;
  // A second caller arriving during the hand-over waits until it is finished.
  std::call_once(handed_over, [] {
    // The one hand-over of the run: nothing else hands rows over in the application.
    (void)model::update_source::hand_over_source_rows(source_rows_of(product_source_registrations()));
  });
}

std::vector<std::string_view> protected_install_roles() {
  std::vector<std::string_view> roles;
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    // An empty role means the source has no protected installation, so it must not become a
    // switch.
    if (!source.install_worker_role.empty()) roles.push_back(source.install_worker_role);
  }
  return roles;
}

}  // namespace quillet::app
