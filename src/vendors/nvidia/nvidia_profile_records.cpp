/*
 * Maps the install profile and the records inside it to JSON, and derives the digest that seals a
 * profile. Each table pairs JSON keys with struct members, and install_profile_digest hashes the
 * text json::write produces from them, so the tables decide what the seal covers. profile_blocker
 * builds one blocker with its reason held to a length limit. Sealing has to be the last step in
 * building a profile, since a later change to a written field leaves the stored digest out of
 * date.
 */
#include "vendors/nvidia/nvidia_profile_records.h"

#include "base/digest.h"
#include "base/utf8.h"
#include "json/record.h"

namespace quillet::vendors::nvidia {

// Keys and members are paired by hand, and the compiler cannot notice two members of the same type
// swapped between keys. A renamed key or an added field alters the written text, and with it the
// digest of each profile containing such a record.
const json::RecordTable<ProfileRequiredFile> ProfileRequiredFile::json_table{
    "ProfileRequiredFile",
    json::Strict,
    json::field("archivePath", &ProfileRequiredFile::archive_path),
    json::field("sourceName", &ProfileRequiredFile::source_name),
    json::field("destinationDirid", &ProfileRequiredFile::destination_dirid),
    json::field("destinationSubdir", &ProfileRequiredFile::destination_subdir),
    json::field("destinationName", &ProfileRequiredFile::destination_name),
    json::field("copyFlags", &ProfileRequiredFile::copy_flags),
    json::field("copyFlagsVerified", &ProfileRequiredFile::copy_flags_verified),
    json::field("rawCopyFields", &ProfileRequiredFile::raw_copy_fields),
    json::field("section", &ProfileRequiredFile::section),
    json::field("line", &ProfileRequiredFile::line),
    json::field("declaredBytes", &ProfileRequiredFile::declared_bytes),
    json::field("archiveEntryIndex", &ProfileRequiredFile::archive_entry_index),
    json::field("archiveFolderIndex", &ProfileRequiredFile::archive_folder_index),
    json::field("roles", &ProfileRequiredFile::roles)};

const json::RecordTable<ProfileEdge> ProfileEdge::json_table{"ProfileEdge",
                                                             json::Strict,
                                                             json::field("from", &ProfileEdge::from),
                                                             json::field("directive", &ProfileEdge::directive),
                                                             json::field("to", &ProfileEdge::to),
                                                             json::field("context", &ProfileEdge::context),
                                                             json::field("resolved", &ProfileEdge::resolved)};

// Effects can be numerous: the preflight accepts up to 16,384 in a profile and copies only their
// count into its own record.
const json::RecordTable<ProfileEffect> ProfileEffect::json_table{
    "ProfileEffect",
    json::Strict,
    json::field("section", &ProfileEffect::section),
    json::field("line", &ProfileEffect::line),
    json::field("operation", &ProfileEffect::operation),
    json::field("context", &ProfileEffect::context),
    json::field("raw", &ProfileEffect::raw),
    json::field("fields", &ProfileEffect::fields),
    json::field("syntaxResolved", &ProfileEffect::syntax_resolved)};

const json::RecordTable<ProfileDependency> ProfileDependency::json_table{
    "ProfileDependency",
    json::Strict,
    json::field("section", &ProfileDependency::section),
    json::field("directive", &ProfileDependency::directive),
    json::field("name", &ProfileDependency::name),
    json::field("source", &ProfileDependency::source),
    json::field("resolved", &ProfileDependency::resolved)};

const json::RecordTable<ProfileService> ProfileService::json_table{
    "ProfileService",
    json::Strict,
    json::field("name", &ProfileService::name),
    json::field("flags", &ProfileService::flags),
    json::field("installSection", &ProfileService::install_section),
    json::field("eventLogSection", &ProfileService::event_log_section),
    json::field("serviceBinary", &ProfileService::service_binary),
    json::field("serviceType", &ProfileService::service_type),
    json::field("startType", &ProfileService::start_type),
    json::field("startsDuringInstall", &ProfileService::starts_during_install),
    json::field("binaryArchivePath", &ProfileService::binary_archive_path)};

// `code` is the part that travels further, as the preflight copies it into its record without the
// other three. Changing a code's spelling therefore shows up outside the profile as well.
const json::RecordTable<ProfileBlocker> ProfileBlocker::json_table{"ProfileBlocker",
                                                                   json::Strict,
                                                                   json::field("code", &ProfileBlocker::code),
                                                                   json::field("section", &ProfileBlocker::section),
                                                                   json::field("line", &ProfileBlocker::line),
                                                                   json::field("reason", &ProfileBlocker::reason)};

// profile_sha256 is listed like any other field, so a written profile carries its own seal. The
// digest function therefore has to blank it before hashing. A member left out of this table would
// be neither written nor covered by the digest, and could change without the seal showing it.
const json::RecordTable<InfInstallProfile> InfInstallProfile::json_table{
    "InfInstallProfile",
    json::Strict,
    json::field("schemaVersion", &InfInstallProfile::schema_version),
    json::field("packageSha256", &InfInstallProfile::package_sha256),
    json::field("infPath", &InfInstallProfile::inf_path),
    json::field("infSha256", &InfInstallProfile::inf_sha256),
    json::field("catalogPath", &InfInstallProfile::catalog_path),
    json::field("catalogSha256", &InfInstallProfile::catalog_sha256),
    json::field("catalogPublisher", &InfInstallProfile::catalog_publisher),
    json::field("deviceId", &InfInstallProfile::device_id),
    json::field("devicePrestateSha256", &InfInstallProfile::device_prestate_sha256),
    json::field("inventoryScannedAt", &InfInstallProfile::inventory_scanned_at),
    json::field("driverVersion", &InfInstallProfile::driver_version),
    json::field("installSection", &InfInstallProfile::install_section),
    json::field("reviewedMetadataRevision", &InfInstallProfile::reviewed_metadata_revision),
    json::field("requiredFiles", &InfInstallProfile::required_files),
    json::field("requiredArchivePaths", &InfInstallProfile::required_archive_paths),
    json::field("declaredRequiredBytes", &InfInstallProfile::declared_required_bytes),
    json::field("edges", &InfInstallProfile::edges),
    json::field("effects", &InfInstallProfile::effects),
    json::field("dependencies", &InfInstallProfile::dependencies),
    json::field("services", &InfInstallProfile::services),
    json::field("blockers", &InfInstallProfile::blockers),
    json::field("copyFilesResolved", &InfInstallProfile::copy_files_resolved),
    json::field("installClosureVerified", &InfInstallProfile::install_closure_verified),
    json::field("binaryMembershipVerified", &InfInstallProfile::binary_membership_verified),
    json::field("runtimeValidated", &InfInstallProfile::runtime_validated),
    json::field("canInstall", &InfInstallProfile::can_install),
    json::field("profileSha256", &InfInstallProfile::profile_sha256)};

// Takes its strings by value so that callers can move them in; `line` stays empty for a blocker
// not tied to one line.
ProfileBlocker profile_blocker(std::string code, std::string section, std::optional<std::uint64_t> line,
                               std::string_view reason) {
  // Only the reason is shortened, being the free text of the record; code and section are stored
  // whole. The cut result is copied into a string of its own, so the blocker does not depend on
  // the caller's text staying alive.
  return {.code = std::move(code),
          .section = std::move(section),
          .line = line,
          .reason = std::string(base::cut_at_scalar_values(reason, kMaxBlockerReasonCharacters))};
}

std::string install_profile_digest(const InfInstallProfile& profile) {
  // Works on a copy because the next line clears a field, and the caller's profile must keep its
  // seal. The copy includes all lists, so the cost grows with the size of the profile.
  InfInstallProfile unsealed = profile;
  // A digest cannot cover itself. Clearing the field first makes the result the same for a sealed
  // and an unsealed profile, so a reader can recompute it and compare it with the stored value.
  unsealed.profile_sha256.clear();
  // SHA-256 gives 32 bytes, thus 64 hex digits, the length the preflight demands of
  // profile_sha256.
  return base::sha256_hex(json::write(unsealed));
}

// Overwrites any earlier seal. Sealing twice without a change in between gives the same value, and
// after an edit the profile must be sealed again.
void seal_install_profile(InfInstallProfile& profile) { profile.profile_sha256 = install_profile_digest(profile); }

}  // namespace quillet::vendors::nvidia
