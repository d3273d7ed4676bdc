#pragma once

// The driver sources this build has, one line per source in report order (see
// product_source_registrations): the scan's checks, the coverage, the package sources, the
// reviewed download commands, the identifier rows the records below the sources read and the
// elevated workers' roles are all built from that one table, which is built once per run.

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "candidates/coverage.h"
#include "downloads/package_sources.h"
#include "model/scan/update_id_grammars.h"
#include "vendors/common/source_registration.h"

namespace quillet::app {

// The NVIDIA lookup, the AMD chipset check, the Micro-Star board check, the AMD graphics check, the
// Intel check and the deployment-catalog discovery, built on the first call and never changed
// after.
const std::vector<vendors::SourceRegistration>& product_source_registrations();

// The sources as a scan's coverage reads them, one description per source, in the order their gaps
// are reported: the signed catalog's first, then the registered sources'.
std::vector<candidates::SourceCoverage> product_source_coverage();

// The download sources' descriptions of their own packages, built once from the registrations and
// never changed after; the wiring hands it by reference to the downloads, the package library and
// the sources' transfers.
const downloads::PackageSources& product_package_sources();

// The rows of `registrations` that the records and rules below the sources read: each excludable
// source's update-key grammar and the status rows the local exports name. The texts they view are
// the registrations' constants.
model::update_source::SourceRows source_rows_of(std::span<const vendors::SourceRegistration> registrations);

// Hands the product registrations' rows over to the records below the sources, once per run: the
// process entry calls it before it chooses a mode, and a later call changes nothing.
void hand_over_product_source_rows();

// The names of every command the registered sources answer (their reviewed download pairs, their
// own commands and their library files checks), in byte order, built once: the permission list and
// the command table take them beside the window's own.
std::span<const std::string_view> source_command_names();

// The worker switches of the registered sources' protected installations, in registration order.
std::vector<std::string_view> protected_install_roles();

}  // namespace quillet::app
