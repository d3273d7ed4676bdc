/*
 * Reads the text of a driver INF and accepts it only if it installs what was reviewed. The bytes
 * are decoded from UTF-16 and split into one map of sections, which every later step reads: the
 * identity check, then a walk from the install section through the sections it names, then checks
 * on the copied file and on sections outside the walk. The first departure ends the reading with a
 * fixed or composed refusal text. The walk must have run before its copied files and dependency
 * digests are taken.
 */
#include "vendors/msi/lan_inf_review.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/white_space.h"
#include "formats/inf/inf_lexer.h"
#include "vendors/msi/lan_preflight.h"

namespace quillet::vendors::msi {

namespace {

// Placeholders: no real file has this digest, so a real package is refused
// until the release process enters the reviewed release's digests.
constexpr std::string_view kUnknownDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// The little-endian byte order mark. It is required and then cut off, so that the first decoded
// character belongs to the INF text.
constexpr std::string_view kLanInfUtf16Mark = "\xFF\xFE";

constexpr std::string_view kUnreviewedProfileText = "Unreviewed LAN INF profile";
constexpr std::string_view kEncodingText = "Unsupported LAN INF encoding or size";
constexpr std::string_view kUtf16Text = "Invalid LAN INF UTF-16";
constexpr std::string_view kSyntaxLimitText = "LAN INF syntax limit exceeded";
constexpr std::string_view kQuoteText = "Unbalanced LAN INF quote";
constexpr std::string_view kDuplicateSectionText = "Duplicate LAN INF section";
constexpr std::string_view kContinuationText = "Unsupported LAN INF continuation";
constexpr std::string_view kMissingDependencyText = "Missing LAN dependency";
constexpr std::string_view kAmbiguousText = "Ambiguous LAN directive";
constexpr std::string_view kFieldText = "Unbalanced LAN INF field";
constexpr std::string_view kIdentityText = "LAN INF identity changed";
constexpr std::string_view kMissingModelsText = "Missing LAN Models section";
constexpr std::string_view kModelsSelectionText = "LAN Models section does not select the reviewed REV_05 driver";
constexpr std::string_view kModelsDecorationText = "LAN Models decoration requires a new review";
constexpr std::string_view kGraphBoundText = "LAN dependency graph exceeds its bound";
constexpr std::string_view kFileCopyText = "Unreviewed LAN file-copy behavior";
constexpr std::string_view kRegistryText = "Unmodeled LAN registry scope or installer/filter effect";
constexpr std::string_view kDirectiveText = "Unsupported LAN directive";
constexpr std::string_view kCopySectionText = "Unreviewed LAN copy section";
constexpr std::string_view kSharedServiceText = "Unreviewed LAN shared service";
constexpr std::string_view kClosureText = "LAN file closure or service semantics changed";
constexpr std::string_view kExtraSectionsText = "LAN profile has additional installation sections";

constexpr formats::inf::InfLineLimits kLineRefusals{kSyntaxLimitText, kSyntaxLimitText};

constexpr std::string_view kLanInfClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
// Lower case, like the install section below, because read_sections stores names that way and the
// map search compares exactly.
constexpr std::string_view kModelsSection = "realtek.ntamd64.10.0";
constexpr std::string_view kModelsDecorationPrefix = "realtek.ntamd64.";
// A Models line names the install section without its suffix; the walk starts at the same name
// with ".nt" added.
constexpr std::string_view kModelsInstallName = "rtl8125bg.ndi";
constexpr std::string_view kInstallSection = "rtl8125bg.ndi.nt";
// The spelling reported in the closure. It must not be used to search the sections, whose names
// are in lower case.
constexpr std::string_view kSelectedSection = "RTL8125BG.ndi.NT";

// A scope travels with each queued section and decides which rules its lines must meet in
// handle_line.
constexpr std::string_view kDeviceScope = "device";
constexpr std::string_view kHardwareScope = "hardware";
constexpr std::string_view kServicesScope = "services";
constexpr std::string_view kCopyScope = "copy";
constexpr std::string_view kServiceScope = "service";
constexpr std::string_view kEventLogScope = "eventlog";
// Joined with the scope of the section that asked for the registry change, so an AddReg in the
// device section gives "registry:device".
constexpr std::string_view kRegistryScopePrefix = "registry:";

// Spelled as the directives must spell it, since their values are compared byte for byte.
constexpr std::string_view kCopySection = "rt640.CopyFiles";
constexpr std::string_view kLanInfServiceName = "rt640x64";
constexpr std::string_view kServiceSection = "rt640.Service";
constexpr std::string_view kEventLogSection = "common.EventLog";
// The same sections as the walk names them.
constexpr std::string_view kCopyNode = "rt640.copyfiles";
constexpr std::string_view kServiceNode = "rt640.service";
constexpr std::string_view kEventLogNode = "common.eventlog";
// Must stay in lower case: only the searched text is lowered before the comparison.
constexpr std::string_view kFilterWords[] = {"coinstallers32", "upperfilters", "lowerfilters", "installer32"};
constexpr std::string_view kDeviceOnlyKeys[] = {"bustype", "*iftype", "*mediatype", "characteristics",
                                                "*physicalmediatype"};
// Accepted by key alone during the walk; check_file_closure later checks the values of the binary,
// service type and start type.
constexpr std::string_view kServiceOnlyKeys[] = {"displayname",  "servicetype",   "starttype",
                                                 "errorcontrol", "servicebinary", "loadordergroup"};

// Fixed texts, not derived from the INF. If the walk is changed to accept other behavior, these
// must be brought into line with it.
constexpr std::string_view kEffects[] = {
    "Replaces the rt640x64 kernel NDIS service and driver file.",
    "Updates device-specific Ethernet settings, interrupt/DMA settings, service Parameters and the rt640x64 "
    "event-log registration; some advanced adapter preferences may reset.",
    "The connection can be interrupted during installation. Downloading and recovery preparation finish first; no "
    "internet access is required by the native apply call.",
    "Existing Windows netevent.dll is referenced for event messages and is not copied from this package."};

// Section names in lower case, each with its lines as kept: comment cut, trimmed, never empty.
using LanSections = std::map<std::string, std::vector<std::string>, std::less<>>;

bool contains_ignore_ascii_case(std::string_view text, std::string_view word) {
  return base::ascii_lower(text).find(word) != std::string::npos;
}

// Replaces the splitter's own error with this reader's refusal text.
Result<std::vector<std::string>> field_list(std::string_view value) {
  auto fields = formats::inf::split_inf_fields(value);
  if (!fields) return fail(kFieldText);
  return fields;
}

// `current` stays valid while sections are added, because a std::map does not move its entries; a
// container that relocates them would break this.
Result<LanSections> read_sections(std::string_view text) {
  LanSections sections;
  std::vector<std::string>* current = nullptr;
  auto read = formats::inf::for_each_inf_line(
      text,
      [&](std::string_view raw) -> Result<void> {
        const auto line = formats::inf::strip_inf_comment(raw);
        if (!line) return fail(kQuoteText);
        if (line->empty()) return {};
        if (line->size() >= 2 && line->front() == '[' && line->back() == ']') {
          auto [entry, added] = sections.try_emplace(base::ascii_lower(line->substr(1, line->size() - 2)));
          // Refuses "[]" as well as a repeated name. "[Version]" and "[VERSION]" both become
          // "version", so the second is a duplicate rather than a continuation of the first.
          if (entry->first.empty() || !added) return fail(kDuplicateSectionText);
          current = &entry->second;
          return {};
        }
        // A line before the first header belongs to no section, and a trailing backslash would
        // join this line to the next, which this reader does not do. Both are refused with the
        // same text.
        if (!current || line->back() == '\\') return fail(kContinuationText);
        current->emplace_back(*line);
        return {};
      },
      kLineRefusals);
  if (!read) return fail(read.error());
  return sections;
}

// The one value of `key` in `section`, quotes kept.
Result<std::string_view> lookup(const LanSections& sections, std::string_view section, std::string_view key) {
  // `section` must already be in lower case, while `key` may have any. The returned view points
  // into `sections` and lasts only as long as the map is unchanged.
  const auto found = sections.find(section);
  if (found == sections.end()) return fail(kMissingDependencyText);
  std::optional<std::string_view> value;
  std::size_t matches = 0;
  for (const std::string& line : found->second) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view line_view = line;
    if (!base::equal_ignore_ascii_case(base::trim_white_space(line_view.substr(0, equals)), key)) continue;
    ++matches;
    value = base::trim_white_space(line_view.substr(equals + 1));
  }
  // A key that is absent is refused here too, with the same text as a repeated one. Passing this
  // check also means that `value` is set.
  if (matches != 1) return fail(kAmbiguousText);
  return *value;
}

Result<void> check_identity(const LanSections& sections) {
  constexpr std::pair<std::string_view, std::string_view> kVersionValues[] = {
      {"class", "Net"}, {"classguid", kLanInfClassGuid}, {"catalogfile", kMsiLanCatalogName}};
  for (const auto& [key, expected] : kVersionValues) {
    const auto value = lookup(sections, "version", key);
    if (!value) return fail(value.error());
    // Letter case is ignored but quotes are not removed, so a quoted "Net" does not match.
    if (!base::equal_ignore_ascii_case(*value, expected)) return fail(kIdentityText);
  }
  const auto models = sections.find(kModelsSection);
  if (models == sections.end()) return fail(kMissingModelsText);
  std::size_t selecting = 0;
  bool reviewed_install = false;
  for (const std::string& line : models->second) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto fields = field_list(std::string_view(line).substr(equals + 1));
    if (!fields) return fail(fields.error());
    // The right side must be exactly an install name and the reviewed hardware ID. A line that
    // adds a compatible ID has three fields and is passed over, so it cannot be the selecting
    // line.
    if (fields->size() != 2 || !base::equal_ignore_ascii_case((*fields)[1], kRtl8125Rev05Id)) continue;
    ++selecting;
    reviewed_install = base::equal_ignore_ascii_case((*fields)[0], kModelsInstallName);
  }
  // With exactly one selecting line, `reviewed_install` can only describe that line; without the
  // count, a later match would overwrite an earlier one.
  if (selecting != 1 || !reviewed_install) return fail(kModelsSelectionText);
  for (const auto& [name, lines] : sections) {
    if (name != kModelsSection && name.starts_with(kModelsDecorationPrefix)) return fail(kModelsDecorationText);
  }
  return {};
}

// The scope is part of the identity: a section reached under two scopes is visited twice, since
// each scope has its own rules. The ordering serves the visited set.
struct Node {
  std::string section;
  std::string scope;

  friend auto operator<=>(const Node&, const Node&) = default;
};

// The breadth-first walk of every section the install section reaches.
class DependencyWalk {
 public:
  explicit DependencyWalk(const LanSections& sections) : sections_(sections) {}

  // Meant to run once per object. All three starting sections must exist, even if they are empty,
  // or the walk fails.
  Result<void> run() {
    const std::string install(kInstallSection);
    queue_.push_back({install, std::string(kDeviceScope)});
    queue_.push_back({install + ".hw", std::string(kHardwareScope)});
    queue_.push_back({install + ".services", std::string(kServicesScope)});
    while (!queue_.empty()) {
      // Moved out before the pop because handle_line still uses the node while it appends to the
      // queue.
      Node node = std::move(queue_.front());
      queue_.pop_front();
      // A section named twice under one scope is digested once and adds one dependency.
      if (!visited_.insert(node).second) continue;
      // Counted after the insertion, so exactly kMaxLanDependencyNodes distinct nodes pass and the
      // next one fails.
      if (visited_.size() > kMaxLanDependencyNodes) return fail(kGraphBoundText);
      const auto found = sections_.find(node.section);
      if (found == sections_.end()) return fail(std::string(kMissingDependencyText) + " " + node.section);
      // The digest covers the kept lines with one line feed between them and none at the end.
      // Comments and outer spacing therefore do not affect it, while line order and letter case
      // do.
      std::string joined;
      for (std::size_t at = 0; at < found->second.size(); ++at) {
        if (at > 0) joined += '\n';
        joined += found->second[at];
      }
      closure_.push_back({.section = node.section, .scope = node.scope, .sha256 = base::sha256_hex(joined)});
      for (const std::string& line : found->second) {
        if (auto handled = handle_line(node, line); !handled) return handled;
      }
    }
    return {};
  }

  // Moves the list out, so call it once, after a successful run.
  std::vector<ClosureDependency> take_dependencies() { return std::move(closure_); }
  const std::set<std::string>& copied_files() const { return copied_; }

 private:
  Result<void> handle_line(const Node& node, std::string_view line) {
    if (node.scope == kCopyScope) {
      auto fields = field_list(line);
      if (!fields) return fail(fields.error());
      // Exactly four fields, compared with letter case: the driver's name, two empty fields and
      // "2". A renamed target or another flag is refused.
      if (*fields != std::vector<std::string>{std::string(kMsiLanDriverName), "", "", "2"}) {
        return fail(kFileCopyText);
      }
      copied_.insert((*fields)[0]);
      return {};
    }
    if (node.scope.starts_with(kRegistryScopePrefix)) {
      auto fields = field_list(line);
      if (!fields) return fail(fields.error());
      // Only keys relative to the device or service being installed are accepted; an absolute root
      // such as HKLM is refused.
      if (fields->size() < 2 || !base::equal_ignore_ascii_case((*fields)[0], "HKR")) return fail(kRegistryText);
      // Looks at root, subkey and value name, not at the data. "HKR,,UpperFilters,..." fails at
      // its third field, and a line of two fields is searched only that far.
      for (std::size_t at = 0; at < std::min<std::size_t>(fields->size(), 3); ++at) {
        for (std::string_view word : kFilterWords) {
          if (contains_ignore_ascii_case((*fields)[at], word)) return fail(kRegistryText);
        }
      }
      return {};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail(kDirectiveText);
    const std::string key = base::ascii_lower(base::trim_white_space(line.substr(0, equals)));
    auto values = field_list(line.substr(equals + 1));
    if (!values) return fail(values.error());
    if (key == "addreg" || key == "delreg") {
      // Each listed value names a section. An empty value is queued as an empty name, which no
      // section can have, so the walk then fails on a missing dependency.
      for (const std::string& value : *values) {
        queue_.push_back({base::ascii_lower(value), std::string(kRegistryScopePrefix) + node.scope});
      }
      return {};
    }
    if (key == "copyfiles" && node.scope == kDeviceScope) {
      // The whole list must be this one section, so a second section or a directly named file is
      // refused.
      if (*values != std::vector<std::string>{std::string(kCopySection)}) return fail(kCopySectionText);
      queue_.push_back({std::string(kCopyNode), std::string(kCopyScope)});
      return {};
    }
    if (key == "addservice" && node.scope == kServicesScope) {
      const std::vector<std::string> reviewed{std::string(kLanInfServiceName), "2", std::string(kServiceSection),
                                              std::string(kEventLogSection)};
      // Name, flag and both section names must match in this order, letter case included. Only
      // then are the two fixed sections queued.
      if (*values != reviewed) return fail(kSharedServiceText);
      queue_.push_back({std::string(kServiceNode), std::string(kServiceScope)});
      queue_.push_back({std::string(kEventLogNode), std::string(kEventLogScope)});
      return {};
    }
    const auto listed = [&](std::span<const std::string_view> keys) {
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // A key counts only in its own scope: "servicetype" in the device section is refused. Hardware
    // and event-log sections have no list here, so they may hold only AddReg and DelReg.
    if ((node.scope == kDeviceScope && listed(kDeviceOnlyKeys)) ||
        (node.scope == kServiceScope && listed(kServiceOnlyKeys))) {
      return {};
    }
    return fail("Unreviewed LAN directive " + key + " in " + node.section);
  }

  // Not owned: the sections must outlive the walk.
  const LanSections& sections_;
  std::deque<Node> queue_;
  std::set<Node> visited_;
  std::vector<ClosureDependency> closure_;
  std::set<std::string> copied_;
};

Result<void> check_file_closure(const LanSections& sections, const std::set<std::string>& copied) {
  // An install section without CopyFiles leaves the set empty and is refused here, though the walk
  // itself succeeded.
  if (copied != std::set<std::string>{std::string(kMsiLanDriverName)}) return fail(kClosureText);
  const std::string service_section(kServiceNode);
  const std::tuple<std::string_view, std::string_view, std::string_view> kReviewedValues[] = {
      {"sourcedisksfiles", kMsiLanDriverName, "1,,"},
      {"destinationdirs", kCopySection, "12"},
      {service_section, "servicebinary", "%12%\\rt640x64.sys"},
      {service_section, "servicetype", "1"},
      {service_section, "starttype", "3"}};
  for (const auto& [section, key, expected] : kReviewedValues) {
    const auto value = lookup(sections, section, key);
    if (!value) return fail(value.error());
    // Unlike the identity values, these are compared with letter case.
    if (*value != expected) return fail(kClosureText);
  }
  return {};
}

// Covers sections that Windows can act on but the walk never visits, because no directive names
// them. "rtl8125bg.ndi.nt.coinstallers" is one: it is found by its suffix, and only ".hw" and
// ".services" are walked.
Result<void> check_extra_sections(const LanSections& sections) {
  const std::string install_prefix = std::string(kInstallSection) + ".";
  for (const auto& [name, lines] : sections) {
    const bool other_install =
        name.starts_with(install_prefix) && name != install_prefix + "hw" && name != install_prefix + "services";
    // Matching by prefix also catches decorated forms such as "defaultinstall.ntamd64".
    if (other_install || name.starts_with("classinstall32") || name.starts_with("defaultinstall")) {
      return fail(kExtraSectionsText);
    }
  }
  return {};
}

}  // namespace

const MsiLanInstallFacts& msi_lan_install_facts() {
  static const MsiLanInstallFacts facts{.archive_sha256 = std::string(kUnknownDigest),
                                        .inf_sha256 = std::string(kUnknownDigest),
                                        .catalog_sha256 = std::string(kUnknownDigest),
                                        .driver_sha256 = std::string(kUnknownDigest)};
  return facts;
}

// The order here is also the order of the file names in the closure.
std::vector<ReviewedFile> msi_lan_package_files(const MsiLanInstallFacts& facts) {
  return {{std::string(kMsiLanInfName), kMsiLanInfBytes, facts.inf_sha256},
          {std::string(kMsiLanCatalogName), kMsiLanCatalogBytes, facts.catalog_sha256},
          {std::string(kMsiLanDriverName), kMsiLanDriverBytes, facts.driver_sha256}};
}

// Compares the size first, so bytes of another length are refused without being hashed. The digest
// is taken over the raw bytes, before any decoding.
Result<InstallClosure> check_msi_install_package(std::string_view inf, const MsiLanInstallFacts& facts) {
  if (inf.size() != kMsiLanInfBytes || base::sha256_hex(inf) != facts.inf_sha256) {
    return fail(kUnreviewedProfileText);
  }
  return read_lan_inf_closure(inf, facts);
}

// Does not check size or digest itself; that is done by check_msi_install_package. The facts serve
// only to list the package files, of which just the names are kept.
Result<InstallClosure> read_lan_inf_closure(std::string_view inf, const MsiLanInstallFacts& facts) {
  if (!inf.starts_with(kLanInfUtf16Mark)) return fail(kEncodingText);
  const auto text = base::decode_utf16le(inf.substr(kLanInfUtf16Mark.size()));
  if (!text) return fail(kUtf16Text);
  const auto sections = read_sections(*text);
  if (!sections) return fail(sections.error());
  if (auto identity = check_identity(*sections); !identity) return fail(identity.error());
  DependencyWalk walk(*sections);
  if (auto walked = walk.run(); !walked) return fail(walked.error());
  // Needs the finished walk, since the set of copied files is filled while its lines are handled.
  if (auto closure = check_file_closure(*sections, walk.copied_files()); !closure) return fail(closure.error());
  if (auto extra = check_extra_sections(*sections); !extra) return fail(extra.error());
  std::vector<std::string> files;
  for (const ReviewedFile& file : msi_lan_package_files(facts)) files.push_back(file.name);
  return InstallClosure{.selected_section = std::string(kSelectedSection),
                        .files = std::move(files),
                        .dependencies = walk.take_dependencies(),
                        .effects = {std::begin(kEffects), std::end(kEffects)}};
}

}  // namespace quillet::vendors::msi
