/*
 * Walks an INF's install section and the sections it leads to, and gathers what they would do into
 * an InstallProfileBuilder as edges, effects, dependencies and blockers. create_profile_builder
 * must come first, since it indexes the archive and sets the deadline; review_inf_install_profile
 * then starts the walk. review_profile_section and review_references call each other to follow
 * references, and the builder's visited set ends cycles. Something the review cannot resolve
 * becomes a blocker and the walk continues, whereas a returned error, such as a spent budget,
 * stops it. summarize_required_files works separately, on a profile whose required files are
 * already listed.
 */
#include "vendors/nvidia/nvidia_install_profile.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "base/ascii.h"
#include "base/saturating.h"

namespace quillet::vendors::nvidia {
namespace {

// Ties a section name suffix to the mode its lines are read in, which selects the reviewed keys,
// and to the context label written on its edge and effects.
struct AssociatedSuffix {
  std::string_view suffix;
  std::string_view mode;
  std::string_view context;
};

// The sections named after the install section whose semantics the review models.
constexpr std::array<AssociatedSuffix, 5> kAssociatedSections = {{
    {".hw", "install", "deviceHardware"},
    {".services", "install", "servicesRoot"},
    {".coinstallers", "install", "deviceSoftware"},
    {".software", "install", "softwareInstallation"},
    {".generalconfigdata", "general", "displayConfiguration"},
}};

// Keys are lower case because review_directive_line lowers a directive's name before looking it
// up. The service mode fills all eight places, so a ninth key there needs a larger array.
struct ReviewedKeys {
  std::string_view mode;
  std::array<std::string_view, 8> keys;
};

// Per mode, the directives whose effect is accepted as reviewed.
constexpr std::array<ReviewedKeys, 5> kReviewedKeys = {{
    {"install", {"driverver", "excludeid", "featurescore"}},
    {"general", {"maximumnumberofdevices", "maximumdevicememoryconfiguration"}},
    {"service",
     {"starttype", "displayname", "description", "servicetype", "errorcontrol", "dependencies", "servicebinary",
      "loadordergroup"}},
    {"software", {"softwareid", "softwaretype", "softwarebinary", "softwareversion", "softwarearguments"}},
    {"failureActions", {"action", "resetperiod", "noncrashfailures"}},
}};

// The first entry with the given mode decides. A mode missing from the table has no reviewed keys,
// so each of its directives that reaches this test gets a blocker.
bool is_reviewed_key(std::string_view mode, std::string_view key) {
  for (const ReviewedKeys& entry : kReviewedKeys) {
    if (entry.mode != mode) continue;
    return std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end();
  }
  return false;
}

std::uint64_t text_bytes(std::initializer_list<std::string_view> texts) {
  std::uint64_t total = 0;
  for (const std::string_view text : texts) total = base::saturating_add(total, text.size());
  return total;
}

// Adds to the tally; false when the item would pass the budget and must not be recorded.
bool charge_tally(InstallProfileBuilder& builder, std::uint64_t bytes) {
  // The tally grows even when the item is turned away, so once past the limit it stays there and
  // later items are dropped too. The loss does not go unnoticed: check_review_budget fails on the
  // same tally.
  builder.tally = base::saturating_add(builder.tally, bytes);
  return builder.tally <= kMaxProfileTallyBytes;
}

bool section_exists(const InstallProfileBuilder& builder, std::string_view name) {
  return builder.closure->sections.contains(base::ascii_lower(name));
}

// Keeps the raw line in the profile without fields and marked as unresolved, so that text which
// could not be interpreted still shows up as an effect.
void add_unresolved_effect(InstallProfileBuilder& builder, std::string_view section, const InfLine& line,
                           std::string_view operation, std::string_view context) {
  add_profile_effect(builder, {.section = std::string(section),
                               .line = line.line,
                               .operation = std::string(operation),
                               .context = std::string(context),
                               .raw = line.text,
                               .fields = {},
                               .syntax_resolved = false});
}

std::string_view external_source(std::string_view key) {
  return key == "copyinf" ? "additionalDriverPackage" : "systemInbox";
}

// Include, Needs and CopyINF name things outside this INF, so they are recorded but not followed.
// CopyFiles, AddReg and DelReg name sections of this INF, or single files, and are followed at
// once. Bad references become blockers; an error comes back only from the nested section review.
Result<void> review_references(InstallProfileBuilder& builder, const std::string& section, const InfLine& line,
                               const std::string& key, const Result<std::vector<std::string>>& fields,
                               std::string_view context, std::size_t depth) {
  if (key == "include" || key == "needs" || key == "copyinf") {
    if (!fields) {
      add_profile_blocker(builder, "invalidReference", section, line.line, fields.error().text);
      return {};
    }
    const std::string_view source = external_source(key);
    for (const std::string& field : *fields) {
      // Each external name leaves a dependency, an edge and a blocker, with the first two marked
      // unresolved.
      builder.dependencies.push_back(
          {.section = section, .directive = key, .name = field, .source = std::string(source), .resolved = false});
      add_profile_edge(
          builder,
          {.from = section, .directive = key, .to = field, .context = std::string(context), .resolved = false});
      add_profile_blocker(builder, "externalDependencyUnresolved", section, line.line,
                          key + "=" + field + " requires independently resolved/authenticated " + std::string(source) +
                              " metadata; no cross-folder or inbox fallback");
    }
    return {};
  }
  // copyfiles, addreg and delreg
  if (!fields) {
    if (key == "copyfiles") builder.copy_files_resolved = false;
    add_profile_blocker(builder, "invalidReference", section, line.line, fields.error().text);
    return {};
  }
  for (const std::string& field : *fields) {
    // An empty field is reported and skipped, and the rest of the line is still reviewed. The test
    // also guards the call to front() below.
    if (field.empty()) {
      add_profile_blocker(builder, "emptyReference", section, line.line, "Empty dependency reference");
      continue;
    }
    // A leading "@" names a file directly instead of a section. "@a.sys" passes "a.sys" as both
    // names to read_inf_copy_sources, with "defaultdestdir" as the key for its destination.
    if (key == "copyfiles" && field.front() == '@') {
      const std::string name = field.substr(1);
      if (auto copied = read_inf_copy_sources(builder, section, line.line, name, name, "defaultdestdir", 0); !copied) {
        builder.copy_files_resolved = false;
        add_profile_blocker(builder, "copyFileUnresolved", section, line.line, copied.error().text);
      }
      continue;
    }
    // The edge is added before the walk descends, so a reference to a missing section stays in the
    // graph as unresolved, next to the missingSection blocker that the call below adds.
    add_profile_edge(builder, {.from = section,
                               .directive = key,
                               .to = field,
                               .context = std::string(context),
                               .resolved = section_exists(builder, field)});
    // The directive's own name becomes the mode of the nested section, which is how
    // review_profile_section knows to read it as a copy list or as registry lines.
    if (auto reviewed = review_profile_section(builder, field, key, context, depth + 1); !reviewed) return reviewed;
  }
  return {};
}

// Sends directives that refer to other sections or files to their own reviewers, and records the
// remaining ones as effects. A line that cannot be parsed, or whose directive is not reviewed, is
// kept with a blocker instead of being dropped.
Result<void> review_directive_line(InstallProfileBuilder& builder, const std::string& section, const InfLine& line,
                                   std::string_view mode, std::string_view context, std::size_t depth) {
  auto directive = parse_inf_directive(line.text);
  if (!directive) {
    add_profile_blocker(builder, "opaqueDirective", section, line.line, directive.error().text);
    add_unresolved_effect(builder, section, line, mode, context);
    return {};
  }
  const std::string key = base::ascii_lower(directive->key);
  // The expansion may have failed, and the error is kept instead of returned because each branch
  // below reports it under its own blocker code.
  const Result<std::vector<std::string>> fields = expand_value_fields(*builder.closure, directive->value);
  if (key == "include" || key == "needs" || key == "copyinf" || key == "copyfiles" || key == "addreg" ||
      key == "delreg") {
    return review_references(builder, section, line, key, fields, context, depth);
  }
  if (key == "addservice") {
    if (!fields) {
      add_profile_blocker(builder, "invalidService", section, line.line, fields.error().text);
      return {};
    }
    return review_add_service(builder, section, line.line, *fields, depth);
  }
  if (key == "addsoftware") {
    if (!fields) {
      add_profile_blocker(builder, "invalidSoftware", section, line.line,
                          "AddSoftware requires a name, flags and section");
      return {};
    }
    return review_add_software(builder, section, line.line, *fields, context, depth);
  }
  // Has this meaning only inside a service section. In another mode the key falls through to the
  // reviewed-key test and is reported as unreviewed.
  if (key == "failureactions" && mode == "service") {
    if (!fields) {
      add_profile_blocker(builder, "invalidFailureActions", section, line.line, "FailureActions section is ambiguous");
      return {};
    }
    return review_failure_actions(builder, section, line.line, *fields, context, depth);
  }
  // There is no return here: the blocker marks the directive as not understood, and the effect
  // below still records what it said.
  if (!is_reviewed_key(mode, key)) {
    add_profile_blocker(builder, "unreviewedDirective", section, line.line,
                        "Directive " + key + " is retained but its effect is not resolved");
  }
  if (mode == "failureActions") {
    add_profile_blocker(builder, "serviceRecoveryUnreviewed", section, line.line,
                        "Service recovery behavior requires runtime and command review");
  }
  if (!fields) {
    add_profile_blocker(builder, "opaqueDirective", section, line.line, fields.error().text);
  } else if (key == "softwarebinary" && fields->size() == 1) {
    // The lookup covers the required files gathered so far, so the CopyFiles section that delivers
    // the binary has to be walked before this line.
    if (!resolve_binary_copy(builder.required_files, fields->front(), "softwareInstaller")) {
      add_profile_blocker(builder, "softwareBinaryUnresolved", section, line.line,
                          "SoftwareBinary has no unambiguous CopyFiles destination");
    }
  }
  add_profile_effect(builder, {.section = section,
                               .line = line.line,
                               .operation = key,
                               .context = std::string(context),
                               .raw = line.text,
                               .fields = fields ? *fields : std::vector<std::string>{},
                               .syntax_resolved = fields.has_value()});
  return {};
}

}  // namespace

// The builder keeps pointers to the closure, the package, the cancel flag and the clock, so all
// four must outlive it.
Result<InstallProfileBuilder> create_profile_builder(const InfClosure& closure,
                                                     const formats::sevenzip::ArchiveDirectory& package,
                                                     const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
  const std::vector<formats::sevenzip::ArchiveEntry>& members = package.summary.entries;
  // The counts are bounded before the loops, which keeps the two index maps from growing with an
  // oversized archive.
  if (members.size() > kMaxProfileMembers || package.entry_streams.size() > kMaxProfileStreams ||
      package.folders.size() > kMaxProfileFolders) {
    return fail("NVIDIA closure archive count limit exceeded");
  }
  InstallProfileBuilder builder;
  builder.closure = &closure;
  builder.package = &package;
  builder.cancel = &cancel;
  builder.clock = &clock;
  for (std::size_t index = 0; index < members.size(); ++index) {
    if (auto checked = check_archive_path(members[index].path, false); !checked) return fail(checked.error());
    // Paths are indexed in lower case, so "Bin/A.sys" and "bin/a.sys" collide and the archive is
    // refused. Otherwise a lookup could return either member.
    if (!builder.member_by_path.emplace(base::ascii_lower(members[index].path), index).second) {
      return fail("NVIDIA closure archive aliases are ambiguous");
    }
  }
  for (std::size_t index = 0; index < package.entry_streams.size(); ++index) {
    const std::uint64_t member = package.entry_streams[index].entry;
    // A stream must point at an existing member, and no member may have two streams. The range
    // test runs before the cast, so the index is known to fit.
    if (member >= members.size() || !builder.stream_by_member.emplace(static_cast<std::size_t>(member), index).second) {
      return fail("NVIDIA closure archive member binding is ambiguous");
    }
  }
  // The clock starts for the review itself; the time spent on indexing the archive above is not
  // charged to it.
  builder.deadline = clock.now() + kProfileReviewTime;
  return builder;
}

// Called before each section and line so that a long walk stops soon after it is cancelled or runs
// over. Cancellation has its own error kind, while time, visits, bytes and item count share one
// text. The deadline itself already counts as expired, but the other limits may be reached
// exactly.
Result<void> check_review_budget(const InstallProfileBuilder& builder) {
  if (builder.cancel->load()) return fail(ErrorKind::cancelled, "NVIDIA closure inspection cancelled");
  const std::size_t items =
      builder.required_files.size() + builder.edges.size() + builder.effects.size() + builder.blockers.size();
  if (builder.clock->now() >= builder.deadline || builder.visited.size() > kMaxProfileVisited ||
      builder.tally > kMaxProfileTallyBytes || items > kMaxProfileItems) {
    return fail("NVIDIA closure inspection quota exceeded");
  }
  return {};
}

void add_profile_edge(InstallProfileBuilder& builder, ProfileEdge edge) {
  if (!charge_tally(builder, text_bytes({edge.from, edge.directive, edge.to, edge.context}))) return;
  builder.edges.push_back(std::move(edge));
}

// Each expanded field is charged along with the raw line, so a line whose strings expand to long
// text costs more than its length in the INF.
void add_profile_effect(InstallProfileBuilder& builder, ProfileEffect effect) {
  std::uint64_t bytes = text_bytes({effect.section, effect.operation, effect.context, effect.raw});
  for (const std::string& field : effect.fields) bytes = base::saturating_add(bytes, field.size());
  if (!charge_tally(builder, bytes)) return;
  builder.effects.push_back(std::move(effect));
}

void add_profile_blocker(InstallProfileBuilder& builder, std::string_view code, std::string_view section,
                         std::optional<std::uint64_t> line, std::string_view reason) {
  // A long reason is charged for at most kMaxBlockerTallyBytes, but profile_blocker still receives
  // it in full.
  const std::uint64_t bytes = text_bytes({code, section}) + std::min(reason.size(), kMaxBlockerTallyBytes);
  if (!charge_tally(builder, bytes)) return;
  builder.blockers.push_back(profile_blocker(std::string(code), std::string(section), line, reason));
}

Result<void> summarize_required_files(InfInstallProfile& profile) {
  // Keyed by archive path, so a member copied to several destinations is counted once: two entries
  // of 100 bytes for the same path add 100, not 200. The map also puts the resulting paths in
  // sorted order.
  std::map<std::string, std::uint64_t> sizes;
  for (const ProfileRequiredFile& file : profile.required_files) {
    sizes[file.archive_path] = file.declared_bytes;
  }
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (const auto& [path, size] : sizes) {
    // Compares with the room that is left instead of adding first, since an unsigned sum would
    // wrap. With 10 bytes of room, a size of 11 fails and 10 passes.
    if (size > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail("NVIDIA closure total overflow");
    }
    total += size;
    paths.push_back(path);
  }
  if (total > kMaxDeclaredClosureBytes) {
    return fail("NVIDIA closure expanded files exceed the byte limit");
  }
  // The profile is changed only after both limits have held, so a failure leaves it as it was.
  profile.required_archive_paths = std::move(paths);
  profile.declared_required_bytes = total;
  return {};
}

Result<void> record_unresolved_lines(InstallProfileBuilder& builder, std::string_view section,
                                     std::string_view operation, std::string_view context) {
  auto lines = section_lines(*builder.closure, section);
  // A section that cannot be read counts as success with nothing recorded; reporting it is left to
  // the caller.
  if (!lines) return {};
  const std::string name = base::ascii_lower(section);
  for (const InfLine& line : **lines) {
    if (auto budget = check_review_budget(builder); !budget) return budget;
    add_unresolved_effect(builder, name, line, operation, context);
  }
  return {};
}

// Reviews one section in a given mode and context. Copy and registry sections go to their own
// reviewers because their lines are lists, not directives; the others are read line by line.
// Errors mean that a limit was passed, while a missing section is just a blocker.
Result<void> review_profile_section(InstallProfileBuilder& builder, std::string_view section, std::string_view mode,
                                    std::string_view context, std::size_t depth) {
  if (auto budget = check_review_budget(builder); !budget) return budget;
  if (context.size() > kMaxProfileContextBytes || section.size() > kMaxProfileSectionBytes ||
      depth > kMaxProfileDepth) {
    return fail("NVIDIA closure graph depth exceeded");
  }
  const std::string name = base::ascii_lower(section);
  // The same section may be reviewed again under another mode or context, but an exact repeat
  // returns at once. The entry is made before any line is read, so a section that leads back to
  // itself ends here instead of recursing.
  if (!builder.visited.emplace(name, std::string(mode), std::string(context)).second) return {};
  // Holds names alone, without mode or context, for the final sweep in review_inf_install_profile.
  builder.visited_sections.insert(name);
  auto lines = section_lines(*builder.closure, name);
  if (!lines) {
    if (mode == "copyfiles") builder.copy_files_resolved = false;
    add_profile_blocker(builder, "missingSection", name, std::nullopt, lines.error().text);
    return {};
  }
  if (mode == "copyfiles") return review_copy_files(builder, name, **lines);
  if (mode == "addreg" || mode == "delreg") return review_registry_effects(builder, name, **lines, mode, context);
  if (mode == "software") {
    add_profile_blocker(builder, "softwareExecutionUnreviewed", name, std::nullopt,
                        "AddSoftware declares software installation; its execution and persistence effects are not "
                        "validated");
  }
  for (const InfLine& line : **lines) {
    if (auto budget = check_review_budget(builder); !budget) return budget;
    if (auto reviewed = review_directive_line(builder, name, line, mode, context, depth); !reviewed) return reviewed;
  }
  return {};
}

// Reviews the install section, then the associated sections it knows, then reports the ones left
// over, and binds service binaries last. The name must already be lower case, because the lookups
// here use it as given.
Result<void> review_inf_install_profile(InstallProfileBuilder& builder, std::string_view install_section) {
  const std::string install(install_section);
  if (auto reviewed = review_profile_section(builder, install, "install", "deviceSoftware", 0); !reviewed) {
    return reviewed;
  }
  for (const AssociatedSuffix& associated : kAssociatedSections) {
    const std::string name = install + std::string(associated.suffix);
    if (!builder.closure->sections.contains(name)) continue;
    add_profile_edge(builder, {.from = install,
                               .directive = "AssociatedSection",
                               .to = name,
                               .context = std::string(associated.context),
                               .resolved = true});
    if (auto reviewed = review_profile_section(builder, name, associated.mode, associated.context, 0); !reviewed) {
      return reviewed;
    }
  }
  const std::string prefix = install + ".";
  // Sorted keys that share a prefix lie next to each other, so the loop can stop at the first
  // mismatch. The dot in the prefix keeps "section0010.hw" out of a sweep for "section001".
  for (auto it = builder.closure->sections.lower_bound(prefix);
       it != builder.closure->sections.end() && it->first.starts_with(prefix); ++it) {
    // Sections already reached, from the table or through a reference, are skipped. What remains
    // is reported as unsupported and its lines are kept as unresolved effects.
    if (builder.visited_sections.contains(it->first)) continue;
    add_profile_blocker(builder, "unsupportedAssociatedSection", it->first, std::nullopt,
                        "Associated DDInstall semantics are not resolved by this profile");
    if (auto recorded = record_unresolved_lines(builder, it->first, "associatedSection", "unresolved"); !recorded) {
      return recorded;
    }
  }
  // Runs after the walk, once the sections that could add services or copied files have been read.
  bind_service_binaries(builder, install);
  // Items dropped since the last check would otherwise go unseen. This call turns such a gap into
  // an error, so an incomplete profile is not returned as a success.
  return check_review_budget(builder);
}

}  // namespace quillet::vendors::nvidia
