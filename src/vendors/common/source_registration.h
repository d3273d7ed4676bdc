#pragma once

// What the application registers of one driver source, all in one place: the check a scan runs,
// what the scan's coverage reads of its answers, the hosts its packages come from, the form of its
// offers' update keys, the page's name for it and the names of the page's reviewed download
// commands. Each source's folder answers its own registration; the
// application keeps one table of them in report order and builds every list of sources from it, so
// a new source adds one line there.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "broker/protected_install_step.h"
#include "candidates/coverage.h"
#include "downloads/network_policy.h"
#include "downloads/package_sources.h"
#include "sources/scan_sources.h"

namespace quillet::vendors {

// How the user agrees to a reviewed download: by accepting the source's licence terms, or by a
// plain confirmation.
enum class DownloadConsent { AcceptLicence, Confirmation };

// The page's two commands of the source's reviewed download, by the exact names it knows them by.
struct DownloadCommandNames {
  std::string_view prepare;
  std::string_view execute;
  DownloadConsent consent = DownloadConsent::Confirmation;
  // The review takes several of the source's offers at once, through the source's own operations.
  bool reviews_several_offers = false;
};

struct SourceRegistration {
  // The identifier its offers and reviews carry, and its scan source answers under.
  std::string_view id;
  // The page's name for it in its lists; empty when the page shows its identifier.
  std::string_view label{};
  // The update keys of its offers: one of these prefixes followed by 64 lower-case hexadecimal
  // digits, or, when it has components, the prefix, a bundle version, ':' and one of the components.
  // None when its offers cannot be excluded.
  std::span<const std::string_view> update_key_prefixes{};
  std::span<const std::string_view> update_key_components{};
  // The scan's check, reaching the source over `network`, which must outlive it.
  std::function<std::unique_ptr<sources::ScanSource>(const downloads::NetworkPolicy& network)> make_scan_source;
  // What the scan's coverage reads of its answers.
  candidates::SourceCoverage coverage;
  // The descriptions of the packages it downloads; none when it downloads none.
  std::vector<downloads::PackageSource> package_sources{};
  // None when the page has no reviewed download of its offers.
  std::optional<DownloadCommandNames> download_commands{};
  // The elevated worker of its protected native installation, over the package digest the build
  // pins for it; none when it has none.
  std::function<std::unique_ptr<broker::ProtectedInstallStep>(std::string_view pinned_package_sha256)>
      make_protected_install_step{};
};

}  // namespace quillet::vendors
