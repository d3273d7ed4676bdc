/*
 * Reviews one install section of a parsed INF and lists what in it goes beyond a small set of
 * directives accepted without a finding. The main review first checks the class identity and
 * dependency keys of the version section, then walks the section map for the install section and
 * those related to it, passing each line's key through a rule table. Whatever is objected to goes
 * through one capped helper into the review's findings, and the verdict is simply whether that
 * list stayed empty. Section names are compared exactly against lower-case text, so the map must
 * hold them in lower case; directive keys may come in either case.
 */
#include "recovery/inf_effects_review.h"

#include <array>
#include <optional>

#include "base/ascii.h"

namespace quillet::recovery {
namespace {

// Classes whose drivers can reach firmware, boot, storage, security or other devices.
constexpr std::array<std::string_view, 11> kCriticalClasses = {
    "firmware", "computer", "extension", "diskdrive",       "processor",        "scsiadapter",
    "system",   "volume",   "hdc",       "securitydevices", "softwarecomponent"};

// Kept in lower case with braces, because the value from the INF is lowered and then compared as a
// whole.
constexpr std::array<std::string_view, 7> kCriticalClassGuids = {
    "{4d36e96a-e325-11ce-bfc1-08002be10318}", "{4d36e97b-e325-11ce-bfc1-08002be10318}",
    "{4d36e967-e325-11ce-bfc1-08002be10318}", "{4d36e97d-e325-11ce-bfc1-08002be10318}",
    "{f2e7dd72-6468-4e36-b6f1-6488f42c1b52}", "{e2f84ce7-8efa-411c-aa69-97454ca4cb57}",
    "{5c4c3332-344d-483c-8739-259e934c9cc8}"};

// Matched as prefixes, so "defaultinstall.services" counts as well as "defaultinstall".
constexpr std::array<std::string_view, 3> kInstallerSectionPrefixes = {"classinstall32", "coinstallers32",
                                                                       "defaultinstall"};
// The mere presence of one of these keys in the version section is a finding, whatever its value.
constexpr std::array<std::string_view, 3> kDependencyKeys = {"extensionid", "layoutfile", "classinstall32"};

// 32 digits, 4 hyphens and 2 braces.
constexpr std::size_t kBracedGuidLength = 38;

// A rule with fewer than five keys leaves the remaining slots empty, and the lookup has to skip
// them. Keys must be in lower case.
struct DirectiveRule {
  std::array<std::string_view, 5> keys{};
  // Empty: the directive is harmless.
  std::string_view reason{};
};

// The answer for a directive that no rule lists, so an unknown directive is reported rather than
// passed.
constexpr std::string_view kOutsideSubsetReason = "This active directive is outside the reviewed minimal INF subset.";

constexpr std::array<DirectiveRule, 8> kDirectiveRules = {{
    {{"driverver", "excludeid", "featurescore"}, {}},
    {{"needs", "include", "copyinf"}, "An INF dependency or additional driver package can affect unselected devices."},
    {{"addreg", "delreg", "bitreg", "addproperty", "delproperty"},
     "Registry/property effects, including filters and co-installers, require explicit scoped review."},
    {{"copyfiles", "delfiles", "renfiles"},
     "File destinations, shared binaries and file replacement effects require explicit scoped review."},
    {{"addfilter"}, "Device/class filter effects are not yet eligible for recovery."},
    {{"addservice", "delservice"}, "Service creation, replacement or deletion is not yet eligible for recovery."},
    {{"registerdlls", "unregisterdlls"}, "Custom DLL registration executes code and is unsupported."},
    {{"reboot"}, "An explicit reboot/finish-install requirement is not modeled."},
}};

// Nothing for a harmless directive.
std::optional<std::string_view> directive_reason(std::string_view key) {
  const std::string lower = base::ascii_lower(key);
  for (const DirectiveRule& rule : kDirectiveRules) {
    for (std::string_view listed : rule.keys) {
      // Without the empty check, a line with an empty key would match the unused slots of the
      // first rule and count as harmless; now it falls through to the outside-subset reason.
      if (!listed.empty() && listed == lower) {
        if (rule.reason.empty()) return std::nullopt;
        return rule.reason;
      }
    }
  }
  return kOutsideSubsetReason;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "{" + 8-4-4-4-12 hexadecimal digits in either case + "}".
bool is_braced_guid(std::string_view text) {
  // The length is tested first, so front() and back() are never called on an empty text.
  if (text.size() != kBracedGuidLength || text.front() != '{' || text.back() != '}') return false;
  const std::string_view inner = text.substr(1, kBracedGuidLength - 2);
  for (std::size_t at = 0; at < inner.size(); ++at) {
    // Offsets within the text without braces: 8 digits fill 0 to 7, so the first hyphen is at 8,
    // and the groups of four put the others at 13, 18 and 23.
    const bool hyphen_place = at == 8 || at == 13 || at == 18 || at == 23;
    if (hyphen_place ? inner[at] != '-' : !is_hex_digit(inner[at])) return false;
  }
  return true;
}

// The one field of the one line of a [Version] key, or nothing when it is missing or ambiguous.
std::optional<std::string> single_version_value(const InfSectionMap& sections, std::string_view key) {
  const auto entries = find_version_entries(sections, key);
  // A key given twice, or once with two fields, is as unusable as a missing one, since neither
  // value can be preferred.
  if (entries.size() != 1 || entries.front()->fields.size() != 1) return std::nullopt;
  return entries.front()->fields.front();
}

// Compares exactly, so callers lower the value first.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view entry : list) {
    if (entry == value) return true;
  }
  return false;
}

}  // namespace

// Findings past the cap are dropped silently. With a cap above zero the verdict is unaffected,
// because a full list is still not empty.
void push_review_finding(std::vector<catalog_readers::InfFinding>& findings, std::string_view section,
                         std::string_view directive, std::string_view reason) {
  if (findings.size() >= kMaxReviewFindings) return;
  findings.push_back({std::string(section), std::string(directive), std::string(reason)});
}

// The pointers refer to lines inside the given map and hold only while it lives and those lines
// are not changed. Without a version section the result is empty.
std::vector<const InfSectionLine*> find_version_entries(const InfSectionMap& sections, std::string_view key) {
  std::vector<const InfSectionLine*> entries;
  const auto version = sections.find("version");
  if (version == sections.end()) return entries;
  for (const InfSectionLine& line : version->second) {
    if (base::equal_ignore_ascii_case(line.key, key)) entries.push_back(&line);
  }
  return entries;
}

bool is_related_install_section(std::string_view section, std::string_view decorated) {
  // For "foo.nt", the section "foo.nt.services" is related, while "foo.nt" itself and "foo.ntx"
  // are not. The size test comes first so that the index after the prefix exists.
  if (section.size() > decorated.size() && section.starts_with(decorated) && section[decorated.size()] == '.') {
    return true;
  }
  for (std::string_view prefix : kInstallerSectionPrefixes) {
    if (section.starts_with(prefix)) return true;
  }
  return false;
}

catalog_readers::InfReview review_recovery_device_class(const InfSectionMap& sections,
                                                        std::string_view decorated_section) {
  const std::string decorated = base::ascii_lower(decorated_section);
  catalog_readers::InfReview review;
  review.selected_section = decorated;
  review.class_name = single_version_value(sections, "Class");
  review.class_guid = single_version_value(sections, "ClassGuid");
  std::vector<catalog_readers::InfFinding>& findings = review.findings;

  // A missing, ambiguous or malformed identity gives a single finding, and the checks below still
  // run on whichever value was read.
  if (!review.class_name || !review.class_guid || !is_braced_guid(*review.class_guid)) {
    push_review_finding(findings, "version", "class", kAmbiguousClassIdentityText);
  }
  if (review.class_name && listed(kCriticalClasses, base::ascii_lower(*review.class_name))) {
    push_review_finding(findings, "version", "class", kCriticalClassText);
  }
  if (review.class_guid && review.class_guid->size() == kBracedGuidLength &&
      listed(kCriticalClassGuids, base::ascii_lower(*review.class_guid))) {
    push_review_finding(findings, "version", "classguid", kCriticalClassGuidText);
  }
  for (std::string_view key : kDependencyKeys) {
    if (!find_version_entries(sections, key).empty())
      push_review_finding(findings, "version", key, kUnmodeledDependencyText);
  }

  bool install_section_found = false;
  for (const auto& [name, lines] : sections) {
    const bool related = is_related_install_section(name, decorated);
    const bool install = name == decorated;
    install_section_found = install_section_found || install;
    if (!related && !install) continue;
    // An empty related section has no effect to report. Otherwise the section gives one finding
    // itself, and its lines may add their own below.
    if (related && !lines.empty()) push_review_finding(findings, name, "section", kRelatedSectionText);
    for (const InfSectionLine& line : lines) {
      if (auto reason = directive_reason(line.key)) push_review_finding(findings, name, line.key, *reason);
    }
  }
  // An install section that exists but has no lines counts as found.
  if (!install_section_found) push_review_finding(findings, decorated, "section", kMissingInstallSectionText);

  // Must follow every check above, since it only reads whether any of them left a finding.
  review.within_minimal_inf_subset = findings.empty();
  // Set even when there are no findings, so a clean verdict on the text never stands for a review
  // of the live effects.
  review.live_effects_review_required = true;
  return review;
}

}  // namespace quillet::recovery
