#pragma once

// What re-applying a previous driver's INF would do to the machine, as far as
// a restoration may allow it: every directive and property outside a small
// metadata-only subset (the device class identity, the install section and its
// own sections, and a few harmless directives) becomes a finding, and the
// package counts as within the subset only when there is none. The review
// decides nothing itself; the native inspection turns findings into blockers.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_readers/review_records.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxReviewFindings = 128;

inline constexpr std::string_view kAmbiguousClassIdentityText = "Missing or ambiguous device-class identity.";
inline constexpr std::string_view kCriticalClassText =
    "This class can affect firmware, boot, storage, security or other devices and is outside the initial recovery "
    "subset.";
inline constexpr std::string_view kCriticalClassGuidText =
    "A critical or extension/software-component class GUID is outside the initial recovery subset.";
inline constexpr std::string_view kUnmodeledDependencyText = "Additional package/class dependencies are not modeled.";
inline constexpr std::string_view kRelatedSectionText =
    "Additional hardware, service, filter, interface, component or installer section requires explicit effects "
    "review.";
inline constexpr std::string_view kMissingInstallSectionText = "The resolved install section is missing.";

// One INF line as SetupAPI reads it: field 0 (the key) and the fields after it.
struct InfSectionLine {
  std::string key{};
  std::vector<std::string> fields{};
};

// The sections read from a staged INF by lower-case name (so in byte order),
// each with its lines in order.
using InfSectionMap = std::map<std::string, std::vector<InfSectionLine>>;

// Cannot fail: whatever the INF lacks or adds is a finding.
catalog_readers::InfReview review_recovery_device_class(const InfSectionMap& sections,
                                                        std::string_view decorated_section);

// Appends the finding unless kMaxReviewFindings are already kept.
void push_review_finding(std::vector<catalog_readers::InfFinding>& findings, std::string_view section,
                         std::string_view directive, std::string_view reason);

// Every [Version] line whose key equals `key` ignoring ASCII case, with its fields.
std::vector<const InfSectionLine*> find_version_entries(const InfSectionMap& sections, std::string_view key);

// Whether a lower-case section name belongs to the install section `decorated`
// (already lower case) as one of its own or an installer section.
bool is_related_install_section(std::string_view section, std::string_view decorated);

}  // namespace quillet::recovery
