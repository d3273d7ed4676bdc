// Copies bound to package members, services, software and registry rows of the
// install-profile review.

#include <algorithm>
#include <array>
#include <set>

#include "base/ascii.h"
#include "base/saturating.h"
#include "vendors/nvidia/nvidia_install_profile.h"

namespace quillet::vendors::nvidia {
namespace {

// The copy flags the review understands; 0x10 (no overwrite) only on its own.
constexpr std::uint32_t kReviewedCopyFlags = 0x7C7F;
constexpr std::uint32_t kCopyNoOverwriteFlag = 0x10;
constexpr std::size_t kMaxCopyRowFields = 4;
// A row reads as disk number, subdirectory and size; only the disk number is required.
constexpr std::size_t kMaxSourceDisksFilesFields = 3;
constexpr std::size_t kMaxSourceDisksNamesFields = 6;
constexpr std::uint32_t kFirstCopyDirid = 10;
constexpr std::uint32_t kLastCopyDirid = 13;
// The driver store: copies there keep their package-relative place.
constexpr std::uint32_t kDriverStoreDirid = 13;
constexpr std::string_view kPackageDriverFolder = "Display.Driver/";

// Both masks work together: a service start gets its own blocker, so 0x800 also sits in the
// reviewed mask and doesn't raise the unreviewed-flags blocker as well.
constexpr std::uint32_t kServiceStartFlag = 0x800;
constexpr std::uint32_t kReviewedServiceFlags = 0x802;

// Picks the bits of an AddReg flag that must equal one of the reviewed types as a whole; the
// remaining bits are tested separately against kUnreviewedAddRegBits.
constexpr std::uint32_t kRegistryTypeMask = 0xFFFF0001;
constexpr std::array<std::uint32_t, 6> kReviewedRegistryTypes = {0x0, 0x1, 0x10000, 0x10001, 0x20000, 0xB0001};
constexpr std::uint32_t kUnreviewedAddRegBits = 0xAFC0;
constexpr std::uint32_t kReviewedDelRegBits = 0x1F002;
constexpr std::array<std::string_view, 5> kRegistryRoots = {"HKLM", "HKCR", "HKCU", "HKR", "HKU"};
// Value names that raise a blocker wherever they appear in a row's third field, whatever the root
// or key.
constexpr std::array<std::string_view, 6> kActiveRegistryValues = {
    "Security", "LowerFilters", "UpperFilters", "CoInstallers32", "FailureCommand", "EnumPropPages32"};

// INF paths may use backslashes while archive paths use forward slashes, so both sides go through
// this before they are joined or compared.
std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The closure keys its sections by lower-case name, so callers may pass a name in the case the INF
// wrote it.
bool exists_section(const InstallProfileBuilder& builder, std::string_view name) {
  return builder.closure->sections.contains(base::ascii_lower(name));
}

// A unique lookup through the section's index, read on first use.
Result<std::optional<std::string>> copy_lookup(InstallProfileBuilder& builder, std::string_view section,
                                               std::string_view key) {
  // The cache is keyed by the section text exactly as passed, so callers should use one lower-case
  // spelling per section; another spelling would build a second index.
  auto found = builder.directive_indexes.find(section);
  if (found == builder.directive_indexes.end()) {
    found = builder.directive_indexes.emplace(std::string(section), index_section_directives(*builder.closure, section))
                .first;
  }
  return find_indexed_directive(found->second, section, key);
}

// directive_value through the section's index: many services may name one
// large install section, and each must not read it again.
Result<std::optional<std::string>> indexed_directive_value(InstallProfileBuilder& builder, std::string_view section,
                                                           std::string_view key) {
  auto found = copy_lookup(builder, section, key);
  // Hands back an error and an absent directive alike, unchanged; past this point there is a value
  // to unquote.
  if (!found || !*found) return found;
  std::string_view value = **found;
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  // Quotes come off before the tokens are expanded, so quotes that a string token brings in stay
  // part of the value.
  auto expanded = expand_inf_tokens(value, builder.closure->strings, 0);
  if (!expanded) return fail(expanded.error());
  return std::optional<std::string>(std::move(*expanded));
}

// The unique directive of the first of two sections that has it.
Result<std::optional<std::string>> directive_in_either(InstallProfileBuilder& builder, std::string_view first,
                                                       std::string_view second, std::string_view key) {
  auto found = copy_lookup(builder, first, key);
  // An error in the first section also stops here. The second section is read only when the first
  // was read cleanly and lacks the key, so a broken first entry is not hidden by a fallback.
  if (!found || *found) return found;
  return copy_lookup(builder, second, key);
}

// Joins the driver folder, the disk's path, the file's subdirectory and the name. With no disk
// path, subdirectory `a\b` and name `x.sys` the result is `Display.Driver/a/b/x.sys`. The source
// name is appended unchecked, so the caller must have validated it first.
Result<std::string> copy_archive_path(std::string_view disk_path, std::string_view file_subdir,
                                      std::string_view source_name) {
  std::string path(kPackageDriverFolder);
  for (const std::string_view part : {disk_path, file_subdir}) {
    // An absent part adds nothing, not even a slash; a doubled slash would match no member path.
    if (part.empty()) continue;
    if (auto checked = check_archive_path(part, false); !checked) return fail(checked.error());
    path += slashed(part);
    path += '/';
  }
  path += source_name;
  return path;
}

// Flags are the fourth field; a short row or an empty field means 0. 0x10 alone passes, 0x12 fails
// because 0x10 is combined with another bit, and 0x80 fails because it lies outside the reviewed
// mask.
Result<std::uint32_t> row_copy_flags(const std::vector<std::string>& fields) {
  if (fields.size() < 4 || fields[3].empty()) return 0U;
  auto flags = parse_profile_number(fields[3]);
  if (!flags) return flags;
  if ((*flags & ~kReviewedCopyFlags) != 0 || ((*flags & kCopyNoOverwriteFlag) != 0 && *flags != kCopyNoOverwriteFlag)) {
    return fail("CopyFiles flags are unsupported or contradictory");
  }
  return flags;
}

// Keeps the raw text of a row that could not be fully interpreted, marked as unresolved and
// without fields, so the profile still shows it beside its blocker.
void add_unresolved_row(InstallProfileBuilder& builder, std::string_view section, const InfLine& line,
                        std::string_view operation, std::string_view context) {
  add_profile_effect(builder, {.section = std::string(section),
                               .line = line.line,
                               .operation = std::string(operation),
                               .context = std::string(context),
                               .raw = line.text,
                               .fields = {},
                               .syntax_resolved = false});
}

// The checks of one copy row up to its binding; the reason of its blocker otherwise.
Result<void> review_copy_row(InstallProfileBuilder& builder, std::string_view section, const InfLine& line) {
  auto fields = split_profile_fields(line.text);
  if (!fields) return fail(fields.error());
  if (fields->empty() || fields->size() > kMaxCopyRowFields) return fail("CopyFiles row has an unsupported field");
  const std::string& destination = (*fields)[0];
  // The destination name comes first in a row. A missing or empty second field means the file
  // keeps its name, so `a.sys` and `a.sys,,,0x2` both copy `a.sys` from a source called `a.sys`.
  const std::string& source = fields->size() > 1 && !(*fields)[1].empty() ? (*fields)[1] : destination;
  auto flags = row_copy_flags(*fields);
  if (!flags) return fail(flags.error());
  const bool third_field_empty = fields->size() < 3 || (*fields)[2].empty();
  // Data in the third field doesn't stop the row: the copy is still bound, but it carries a
  // blocker and an unresolved effect, and its flags are marked unverified below.
  if (!third_field_empty) {
    add_profile_blocker(builder, "copyFlagsUnreviewed", section, line.line,
                        "CopyFiles has data in its unsupported third field; only source/destination are resolved, and "
                        "the field is not reinterpreted as flags");
    add_unresolved_row(builder, section, line, "copyFilesUnresolvedFlags", "copiedFiles");
  }
  // Counts the row's own text before any lookup. A successful binding adds the required file's
  // strings on top, so both records kept for the row are paid for. The saturating sum cannot wrap
  // back under the limit.
  std::uint64_t bytes = 0;
  for (const std::string& field : *fields) bytes = base::saturating_add(bytes, field.size());
  builder.tally = base::saturating_add(builder.tally, bytes);
  if (builder.tally > kMaxProfileTallyBytes) return fail("INF copy record quota exceeded");
  if (auto copied = read_inf_copy_sources(builder, section, line.line, source, destination, section, *flags); !copied) {
    return copied;
  }
  // Relies on read_inf_copy_sources having appended exactly one file on success, so `back()` is
  // this row's file. Its synthesized raw fields are replaced by the real ones, which are moved
  // last because the source and destination names refer into them.
  builder.required_files.back().copy_flags_verified = third_field_empty;
  builder.required_files.back().raw_copy_fields = std::move(*fields);
  return {};
}

struct RegistryRow {
  std::vector<std::string> fields;
  std::string root;
  std::uint32_t flags = 0;
};

// Splits a row into root, key, value name, flags and data. At least root and key are required, the
// root must be a known one in any case, and a missing or empty flags field counts as 0.
Result<RegistryRow> read_registry_row(const InfClosure& closure, std::string_view text) {
  auto fields = expand_value_fields(closure, text);
  if (!fields) return fail(fields.error());
  if (fields->size() < 2 || std::none_of(kRegistryRoots.begin(), kRegistryRoots.end(), [&](std::string_view root) {
        return base::equal_ignore_ascii_case(root, fields->front());
      })) {
    return fail("Registry root/fields are unsupported");
  }
  // Taken before the fields are moved into the row. Upper case lets later code compare the root
  // exactly.
  std::string root = base::ascii_upper(fields->front());
  RegistryRow row{.fields = std::move(*fields), .root = std::move(root), .flags = 0};
  if (row.fields.size() > 3 && !row.fields[3].empty()) {
    auto flags = parse_profile_number(row.fields[3]);
    if (!flags) return fail(flags.error());
    row.flags = *flags;
  }
  return row;
}

// AddReg needs a reviewed type and none of the unreviewed bits: 0x10001 passes, while 0x40 has the
// accepted type 0 but fails on the second test. Each other mode is judged by the DelReg mask,
// where 0x2000 passes and 0x4 fails.
bool registry_flags_reviewed(std::string_view mode, std::uint32_t flags) {
  if (mode == "addreg") {
    const std::uint32_t type = flags & kRegistryTypeMask;
    return std::find(kReviewedRegistryTypes.begin(), kReviewedRegistryTypes.end(), type) !=
               kReviewedRegistryTypes.end() &&
           (flags & kUnreviewedAddRegBits) == 0;
  }
  return (flags & ~kReviewedDelRegBits) == 0;
}

}  // namespace

// A row that fails doesn't end the review: its error text becomes a blocker, the copies are marked
// as not fully resolved, and the next row is read. Only the budget check and the recording of the
// security section can return an error.
Result<void> review_copy_files(InstallProfileBuilder& builder, std::string_view section,
                               const std::vector<InfLine>& lines) {
  for (const InfLine& line : lines) {
    // Checked for each row, so a long list can be cancelled or run out of time between rows.
    if (auto budget = check_review_budget(builder); !budget) return budget;
    if (auto row = review_copy_row(builder, section, line); !row) {
      // Set only when a row fails to bind. A row whose only trouble is its third field still
      // counts as resolved, though it has a blocker.
      builder.copy_files_resolved = false;
      add_profile_blocker(builder, "copyFileUnresolved", section, line.line, row.error().text);
    }
  }
  // The access rules of a copy list live in a section of the same name plus `.security`; its mere
  // presence blocks, and its lines are recorded without being interpreted.
  const std::string security = std::string(section) + ".security";
  if (exists_section(builder, security)) {
    add_profile_blocker(builder, "fileSecurityUnreviewed", security, std::nullopt,
                        "CopyFiles ACL changes are not validated");
    return record_unresolved_lines(builder, security, "fileSecurity", "copiedFiles");
  }
  return {};
}

// Binds one copy to one package member. The destination comes from DestinationDirs, the source
// path from SourceDisksFiles and SourceDisksNames, and the member must then agree in path, size
// and stream. A required file is appended only after every check has passed; a failure leaves the
// list as it was.
Result<void> read_inf_copy_sources(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                   std::string_view source_name, std::string_view destination_name,
                                   std::string_view destination_dirs_key, std::uint32_t flags) {
  const InfClosure& closure = *builder.closure;
  for (const std::string_view name : {source_name, destination_name}) {
    if (auto checked = check_archive_path(name, true); !checked) return checked;
  }
  // File names are matched literally and never expanded here, so a name holding a `%` is refused
  // rather than looked up as it stands. The INF test looks at the destination, the name the file
  // would be installed under.
  if (source_name.find('%') != std::string_view::npos || destination_name.find('%') != std::string_view::npos ||
      base::ascii_lower(destination_name).ends_with(".inf")) {
    return fail("CopyFiles filename tokens or INF copies are not allowed");
  }

  // The key is normally the copy section's own name. DefaultDestDir applies only when that key is
  // absent; an error in the specific entry is returned, not covered by the default.
  auto destination = copy_lookup(builder, "destinationdirs", destination_dirs_key);
  if (!destination) return fail(destination.error());
  if (!*destination) {
    destination = copy_lookup(builder, "destinationdirs", "DefaultDestDir");
    if (!destination) return fail(destination.error());
  }
  if (!*destination) return fail("CopyFiles DestinationDirs is missing");
  auto destination_fields = expand_value_fields(closure, **destination);
  if (!destination_fields) return fail(destination_fields.error());
  // One field is the dirid alone, two add a subdirectory: `13` gives dirid 13 and an empty
  // subdirectory.
  if (destination_fields->empty() || destination_fields->size() > 2)
    return fail("DestinationDirs fields are unsupported");
  auto dirid = parse_profile_number((*destination_fields)[0]);
  if (!dirid) return fail(dirid.error());
  if (*dirid < kFirstCopyDirid || *dirid > kLastCopyDirid) {
    return fail("DestinationDirs dirid is not supported by this profile");
  }
  const std::string subdir = destination_fields->size() > 1 ? (*destination_fields)[1] : std::string();
  // An empty subdirectory is legal and means the dirid's root, so only a non-empty one is checked
  // as a path.
  if (!subdir.empty()) {
    if (auto checked = check_archive_path(subdir, false); !checked) return checked;
  }

  // The amd64 section wins over the undecorated one for this file name; the two entries are not
  // merged.
  auto source_file = directive_in_either(builder, "sourcedisksfiles.amd64", "sourcedisksfiles", source_name);
  if (!source_file) return fail(source_file.error());
  if (!*source_file) return fail("SourceDisksFiles has no exact source filename");
  auto file_fields = expand_value_fields(closure, **source_file);
  if (!file_fields) return fail(file_fields.error());
  if (file_fields->empty() || file_fields->size() > kMaxSourceDisksFilesFields) {
    return fail("SourceDisksFiles fields are unsupported");
  }
  auto disk = parse_profile_number((*file_fields)[0]);
  if (!disk) return fail(disk.error());
  const std::string file_subdir = file_fields->size() > 1 ? (*file_fields)[1] : std::string();

  // Looked up by the decimal form of the parsed number, not by the text the file row used. This
  // lookup chooses between its two sections on its own, so the disk may come from the undecorated
  // section even when the file came from the amd64 one.
  auto disk_entry = directive_in_either(builder, "sourcedisksnames.amd64", "sourcedisksnames", std::to_string(*disk));
  if (!disk_entry) return fail(disk_entry.error());
  if (!*disk_entry) return fail("SourceDisksNames disk is missing");
  auto disk_fields = expand_value_fields(closure, **disk_entry);
  if (!disk_fields) return fail(disk_fields.error());
  // Reads a field past the end as empty, so a short row and one padded with commas are treated
  // alike.
  const auto disk_field = [&](std::size_t index) {
    return index < disk_fields->size() ? std::string_view((*disk_fields)[index]) : std::string_view();
  };
  // Only the path in field 3 is used. Fields 1, 2 and 5 must be empty and field 4 empty or `0`,
  // because any other value could mean the file doesn't lie directly in the package at that path.
  if (disk_fields->empty() || disk_fields->size() > kMaxSourceDisksNamesFields || !disk_field(1).empty() ||
      !disk_field(2).empty() || !disk_field(5).empty() || (!disk_field(4).empty() && disk_field(4) != "0")) {
    return fail("SourceDisksNames external cabinet/tag/flag semantics are unsupported");
  }

  auto archive_path = copy_archive_path(disk_field(3), file_subdir, source_name);
  if (!archive_path) return fail(archive_path.error());
  // Paths are matched ignoring ASCII case through lower-case keys. The record below takes the
  // package's own spelling from the member, not the one built from the INF.
  const auto member_found = builder.member_by_path.find(base::ascii_lower(*archive_path));
  if (member_found == builder.member_by_path.end()) return fail("Exact archive source is absent: " + *archive_path);
  const std::size_t member_index = member_found->second;
  const formats::sevenzip::ArchiveEntry& member = builder.package->summary.entries[member_index];
  // Members and streams are numbered separately, so the member's index must be translated before
  // entry_streams is read.
  const auto stream_found = builder.stream_by_member.find(member_index);
  if (stream_found == builder.stream_by_member.end()) return fail("Archive source has no stream binding");
  const formats::sevenzip::EntryStream& stream = builder.package->entry_streams[stream_found->second];
  // The folder index is checked against the folder table here because it is stored in the required
  // file for later use.
  if (!stream.folder || *stream.folder >= builder.package->folders.size())
    return fail("Archive source has no data folder");
  // Refuses directories, empty files and members over 4,294,967,296 bytes; exactly that size still
  // passes. The directory entry and its stream must give the same size, and a CRC must be present.
  if (member.directory || member.bytes < 1 || member.bytes > kMaxCopySourceBytes || member.bytes != stream.size ||
      !stream.crc) {
    return fail("Archive source size/type/CRC binding is invalid");
  }
  // A declared size is optional, but one that is given must equal the member's size to the byte.
  if (file_fields->size() > 2 && !(*file_fields)[2].empty()) {
    auto declared = parse_profile_number((*file_fields)[2]);
    if (!declared) return fail(declared.error());
    if (*declared != member.bytes) return fail("SourceDisksFiles size disagrees with archive");
  }
  // For dirid 13 the name and subdirectory must be the same on both sides, ignoring case and slash
  // direction. Source subdirectory `a/b` matches destination `A\B`; a renamed file fails. The
  // disk's own path takes no part in the comparison.
  if (*dirid == kDriverStoreDirid && (!base::equal_ignore_ascii_case(source_name, destination_name) ||
                                      base::ascii_lower(slashed(subdir)) != base::ascii_lower(slashed(file_subdir)))) {
    return fail("DIRID 13 source/destination name or subdirectory does not match");
  }

  // The raw fields are rebuilt here in row order, destination first, for copies that have no row
  // of their own; review_copy_row replaces them with the row's fields. The roles start with the
  // copy itself, and resolve_binary_copy adds others.
  ProfileRequiredFile file{
      .archive_path = member.path,
      .source_name = std::string(source_name),
      .destination_dirid = *dirid,
      .destination_subdir = subdir,
      .destination_name = std::string(destination_name),
      .copy_flags = flags,
      .copy_flags_verified = true,
      .raw_copy_fields = {std::string(destination_name), std::string(source_name), "", std::to_string(flags)},
      .section = std::string(section),
      .line = line,
      .declared_bytes = member.bytes,
      .archive_entry_index = member_index,
      .archive_folder_index = *stream.folder,
      .roles = {"copyFile"}};
  // The fixed part bounds the count even when the strings are tiny: at 128 bytes each, the
  // 33,554,432-byte tally allows no more than 262,144 files.
  std::uint64_t bytes = kRequiredFileTallyOverhead;
  for (const std::string_view text : {std::string_view(file.archive_path), std::string_view(file.source_name),
                                      std::string_view(file.destination_subdir),
                                      std::string_view(file.destination_name), std::string_view(file.section)}) {
    bytes = base::saturating_add(bytes, text.size());
  }
  builder.tally = base::saturating_add(builder.tally, bytes);
  // Tested before the append, so a file that breaks the quota is not recorded.
  if (builder.tally > kMaxProfileTallyBytes) return fail("INF copy record quota exceeded");
  builder.required_files.push_back(std::move(file));
  return {};
}

// Finds the package file that a command line such as a ServiceBinary would run, by comparing it
// with the destinations of the recorded copies. Only copies already in the list can match. On
// success each copy of that file gains the role; otherwise nothing is changed.
std::optional<std::string> resolve_binary_copy(std::vector<ProfileRequiredFile>& required_files,
                                               std::string_view binary_path, std::string_view role) {
  while (!binary_path.empty() && binary_path.front() == '"') binary_path.remove_prefix(1);
  while (!binary_path.empty() && binary_path.back() == '"') binary_path.remove_suffix(1);
  std::string binary = base::ascii_lower(binary_path);
  std::replace(binary.begin(), binary.end(), '/', '\\');
  // Holds archive paths, not copies: the same member copied twice to one destination is a single
  // match, while two different members for that destination make the result ambiguous.
  std::set<std::string> matches;
  for (const ProfileRequiredFile& file : required_files) {
    // The dirid stays in token form, so the binary path must still contain it. Dirid 13,
    // subdirectory `a` and name `X.sys` give `%13%\a\x.sys` after lowering.
    std::string candidate = "%" + std::to_string(file.destination_dirid) + "%\\";
    if (!file.destination_subdir.empty()) candidate += file.destination_subdir + "\\";
    candidate = base::ascii_lower(candidate + file.destination_name);
    // Text after the file name counts as arguments only if a space follows: `%13%\a\x.exe -k`
    // matches `%13%\a\x.exe`, but `%13%\a\x.exe2` does not. The size test keeps the index within
    // the string.
    if (binary == candidate ||
        (binary.starts_with(candidate) && binary.size() > candidate.size() && binary[candidate.size()] == ' ')) {
      matches.insert(file.archive_path);
    }
  }
  // No match and several matches give the same empty answer; the caller reports both as
  // unresolved.
  if (matches.size() != 1) return std::nullopt;
  const std::string& path = *matches.begin();
  // Marks each copy of the member, including copies to other destinations, and adds a role only
  // once, so a repeated call leaves no duplicates.
  for (ProfileRequiredFile& file : required_files) {
    if (file.archive_path != path) continue;
    if (std::find(file.roles.begin(), file.roles.end(), role) == file.roles.end()) file.roles.emplace_back(role);
  }
  return path;
}

// Takes name, flags, install section and an optional event-log section. A malformed directive
// becomes a blocker and returns success, so the directives after it are still reviewed. The
// referenced sections are reviewed first; the service is recorded only if they and its own values
// could be read.
Result<void> review_add_service(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                const std::vector<std::string>& fields, std::size_t depth) {
  if ((fields.size() != 3 && fields.size() != 4) || fields[0].empty() || fields[2].empty()) {
    add_profile_blocker(builder, "invalidService", section, line, "AddService form is unsupported");
    return {};
  }
  std::uint32_t flags = 0;
  if (!fields[1].empty()) {
    auto parsed = parse_profile_number(fields[1]);
    if (!parsed) {
      add_profile_blocker(builder, "invalidService", section, line, parsed.error().text);
      return {};
    }
    flags = *parsed;
  }
  const std::string& name = fields[0];
  const std::string install = base::ascii_lower(fields[2]);
  const std::string service_context = "service:" + name;
  // The edge is recorded even when its target doesn't exist; `resolved` then says so.
  add_profile_edge(builder, {.from = std::string(section),
                             .directive = "AddService",
                             .to = install,
                             .context = service_context,
                             .resolved = exists_section(builder, install)});
  // Each level passes depth + 1, so sections that refer to one another deepen the count instead of
  // restarting it.
  if (auto reviewed = review_profile_section(builder, install, "service", service_context, depth + 1); !reviewed) {
    return reviewed;
  }
  std::optional<std::string> event_log;
  if (fields.size() == 4 && !fields[3].empty()) {
    event_log = base::ascii_lower(fields[3]);
    const std::string log_context = "eventLog:System:" + name;
    add_profile_edge(builder, {.from = std::string(section),
                               .directive = "EventLog",
                               .to = *event_log,
                               .context = log_context,
                               .resolved = exists_section(builder, *event_log)});
    if (auto reviewed = review_profile_section(builder, *event_log, "install", log_context, depth + 1); !reviewed) {
      return reviewed;
    }
  }

  ProfileService service{.name = name,
                         .flags = flags,
                         .install_section = install,
                         .event_log_section = event_log,
                         .service_binary = std::nullopt,
                         .service_type = std::nullopt,
                         .start_type = std::nullopt,
                         .starts_during_install = (flags & kServiceStartFlag) != 0,
                         .binary_archive_path = std::nullopt};
  // A missing ServiceBinary is left empty here and becomes a blocker in bind_service_binaries.
  auto binary = indexed_directive_value(builder, install, "servicebinary");
  if (!binary) return fail(binary.error());
  service.service_binary = std::move(*binary);
  // The pairs point into the local service, so the loop must finish before the service is moved
  // into the builder. An absent value stays empty, but one that is present and not a number ends
  // the review with an error, unlike bad AddService flags.
  for (const auto& [key, target] : {std::pair{std::string_view("servicetype"), &service.service_type},
                                    std::pair{std::string_view("starttype"), &service.start_type}}) {
    auto value = indexed_directive_value(builder, install, key);
    if (!value) return fail(value.error());
    if (!*value) continue;
    auto number = parse_profile_number(**value);
    if (!number) return fail(number.error());
    *target = *number;
  }
  if ((flags & kServiceStartFlag) != 0) {
    add_profile_blocker(builder, "serviceStartsDuringInstall", section, line,
                        "AddService explicitly requests service start during installation");
  }
  // Independent of the start test above: 0x2 raises neither blocker, 0x800 only the start one, 0x4
  // only this one, and 0x804 both.
  if ((flags & ~kReviewedServiceFlags) != 0) {
    add_profile_blocker(builder, "serviceFlagsUnreviewed", section, line,
                        "AddService flags are outside the reviewed profile");
  }
  builder.services.push_back(std::move(service));
  return {};
}

// A separate pass because a service may be read before the copy that delivers its binary. Call it
// after all copies are recorded, and once: a second run would repeat its blockers.
void bind_service_binaries(InstallProfileBuilder& builder, std::string_view install_section) {
  for (ProfileService& service : builder.services) {
    if (!service.service_binary) {
      add_profile_blocker(builder, "serviceBinaryUnresolved", install_section, std::nullopt,
                          "ServiceBinary is missing");
      continue;
    }
    // The role carries the service's name, so one file used by two services ends up with both
    // roles.
    service.binary_archive_path =
        resolve_binary_copy(builder.required_files, *service.service_binary, "service:" + service.name);
    if (!service.binary_archive_path) {
      add_profile_blocker(builder, "serviceBinaryUnresolved", install_section, std::nullopt,
                          "Service binary has no unambiguous CopyFiles destination: " + *service.service_binary);
    }
  }
}

// The flags field must be present but its value is not examined. The edge keeps the caller's
// context, while the section behind it is reviewed under the software's own name.
Result<void> review_add_software(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                 const std::vector<std::string>& fields, std::string_view context, std::size_t depth) {
  if (fields.size() != 3) {
    add_profile_blocker(builder, "invalidSoftware", section, line, "AddSoftware requires a name, flags and section");
    return {};
  }
  add_profile_edge(builder, {.from = std::string(section),
                             .directive = "addsoftware",
                             .to = fields[2],
                             .context = std::string(context),
                             .resolved = exists_section(builder, fields[2])});
  return review_profile_section(builder, fields[2], "software", "software:" + fields[0], depth + 1);
}

// Unlike AddSoftware, the context is passed on unchanged, so what the section does stays
// attributed to whatever named it.
Result<void> review_failure_actions(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                    const std::vector<std::string>& fields, std::string_view context,
                                    std::size_t depth) {
  if (fields.size() != 1) {
    add_profile_blocker(builder, "invalidFailureActions", section, line, "FailureActions section is ambiguous");
    return {};
  }
  add_profile_edge(builder, {.from = std::string(section),
                             .directive = "failureactions",
                             .to = fields[0],
                             .context = std::string(context),
                             .resolved = exists_section(builder, fields[0])});
  return review_profile_section(builder, fields[0], "failureActions", context, depth + 1);
}

// Records each row as an effect, whether or not it raised blockers. The tests are independent, so
// one row can raise up to three: an HKCU row with unreviewed flags that sets `UpperFilters` gets
// all of them.
Result<void> review_registry_effects(InstallProfileBuilder& builder, std::string_view section,
                                     const std::vector<InfLine>& lines, std::string_view mode,
                                     std::string_view context) {
  for (const InfLine& line : lines) {
    if (auto budget = check_review_budget(builder); !budget) return budget;
    auto row = read_registry_row(*builder.closure, line.text);
    if (!row) {
      add_profile_blocker(builder, "opaqueRegistryEffect", section, line.line, row.error().text);
      add_unresolved_row(builder, section, line, mode, context);
      // There are no parsed fields to test, so the row ends with its blocker and its raw text.
      continue;
    }
    if (!registry_flags_reviewed(mode, row->flags)) {
      add_profile_blocker(builder, "registryFlagsUnreviewed", section, line.line,
                          "Registry flag semantics are outside the supported profile");
    }
    // An exact comparison is enough because read_registry_row has already put the root in upper
    // case.
    if (row->root == "HKCU" || row->root == "HKU") {
      add_profile_blocker(builder, "userHiveEffect", section, line.line,
                          "User hive selection and preservation are not validated");
    }
    // The value name is the third field; a row with only root and key names no value and is
    // skipped.
    if (row->fields.size() >= 3 &&
        std::any_of(kActiveRegistryValues.begin(), kActiveRegistryValues.end(),
                    [&](std::string_view value) { return base::equal_ignore_ascii_case(value, row->fields[2]); })) {
      add_profile_blocker(
          builder, "activeRegistryEffect", section, line.line,
          "Registry value " + row->fields[2] + " declares executable/filter/security behavior requiring review");
    }
    // Must stay last in the loop: the fields are moved out here, and the tests above still read
    // them.
    add_profile_effect(builder, {.section = std::string(section),
                                 .line = line.line,
                                 .operation = std::string(mode),
                                 .context = std::string(context),
                                 .raw = line.text,
                                 .fields = std::move(row->fields),
                                 .syntax_resolved = true});
  }
  // Handled as for copies: the section's presence alone blocks, and its lines are kept as
  // unresolved effects under the same context.
  const std::string security = std::string(section) + ".security";
  if (exists_section(builder, security)) {
    add_profile_blocker(builder, "registrySecurityUnreviewed", security, std::nullopt,
                        "Registry ACL changes are not validated");
    return record_unresolved_lines(builder, security, "registrySecurity", context);
  }
  return {};
}

}  // namespace quillet::vendors::nvidia
