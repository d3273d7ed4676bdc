/*
 * Carries the result of one install review as a tree, with InfInstallProfile at the root and lists
 * of files, edges, effects, dependencies, services and blockers beneath it. Each record declares a
 * static json_table that maps its members to JSON, so a new member also needs an entry there to
 * reach the answer. A profile is filled first and sealed last, because its digest is taken over
 * the finished record.
 */
#pragma once

// The reviewed description of what installing one INF of a driver package
// would do, for one present device, as a source's install review fills it and
// the package verification answer carries it. Only written, never read back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "model/catalog/download_receipt.h"

namespace quillet::vendors::nvidia {

struct ProfileRequiredFile {
  std::string archive_path{};
  std::string source_name{};
  std::uint32_t destination_dirid = 0;
  std::string destination_subdir{};
  std::string destination_name{};
  std::uint32_t copy_flags = 0;
  // The default of copy_flags is zero, which is also a possible flag value, so the number alone
  // does not tell whether the flags were checked.
  bool copy_flags_verified = false;
  std::vector<std::string> raw_copy_fields{};
  std::string section{};
  std::uint64_t line = 0;
  std::uint64_t declared_bytes = 0;
  std::uint64_t archive_entry_index = 0;
  std::uint64_t archive_folder_index = 0;
  std::vector<std::string> roles{};

  static const json::RecordTable<ProfileRequiredFile> json_table;
};

struct ProfileEdge {
  std::string from{};
  std::string directive{};
  std::string to{};
  std::string context{};
  bool resolved = false;

  static const json::RecordTable<ProfileEdge> json_table;
};

struct ProfileEffect {
  std::string section{};
  std::uint64_t line = 0;
  std::string operation{};
  std::string context{};
  std::string raw{};
  std::vector<std::string> fields{};
  bool syntax_resolved = false;

  static const json::RecordTable<ProfileEffect> json_table;
};

struct ProfileDependency {
  std::string section{};
  std::string directive{};
  std::string name{};
  std::string source{};
  bool resolved = false;

  static const json::RecordTable<ProfileDependency> json_table;
};

// The optional members keep "not stated" apart from a real zero or empty text. A start_type of 0
// is boot start in Windows, so 0 cannot stand for a missing value.
struct ProfileService {
  std::string name{};
  std::uint32_t flags = 0;
  std::string install_section{};
  std::optional<std::string> event_log_section{};
  std::optional<std::string> service_binary{};
  std::optional<std::uint32_t> service_type{};
  std::optional<std::uint32_t> start_type{};
  bool starts_during_install = false;
  std::optional<std::string> binary_archive_path{};

  static const json::RecordTable<ProfileService> json_table;
};

struct ProfileBlocker {
  std::string code{};
  std::string section{};
  // Empty when the blocker concerns the section or the whole review and no single INF line, as
  // with the blockers review_nvidia_revision_profile adds itself.
  std::optional<std::uint64_t> line{};
  std::string reason{};

  static const json::RecordTable<ProfileBlocker> json_table;
};

// A blocker's reason keeps this many characters.
inline constexpr std::size_t kMaxBlockerReasonCharacters = 512;

// A blocker with its reason cut to its first 512 characters.
ProfileBlocker profile_blocker(std::string code, std::string section, std::optional<std::uint64_t> line,
                               std::string_view reason);

// The verdict flags start false, so a step that does not run leaves the cautious answer.
// review_nvidia_revision_profile itself assigns reviewed_metadata_revision and copy_files_resolved
// and leaves the other flags alone.
struct InfInstallProfile {
  std::uint32_t schema_version = 0;
  std::string package_sha256{};
  std::string inf_path{};
  std::string inf_sha256{};
  std::string catalog_path{};
  std::string catalog_sha256{};
  model::PublisherIdentity catalog_publisher{};
  std::string device_id{};
  std::string device_prestate_sha256{};
  std::uint64_t inventory_scanned_at = 0;
  std::string driver_version{};
  std::string install_section{};
  bool reviewed_metadata_revision = false;
  std::vector<ProfileRequiredFile> required_files{};
  std::vector<std::string> required_archive_paths{};
  std::uint64_t declared_required_bytes = 0;
  std::vector<ProfileEdge> edges{};
  std::vector<ProfileEffect> effects{};
  std::vector<ProfileDependency> dependencies{};
  std::vector<ProfileService> services{};
  std::vector<ProfileBlocker> blockers{};
  bool copy_files_resolved = false;
  bool install_closure_verified = false;
  bool binary_membership_verified = false;
  bool runtime_validated = false;
  bool can_install = false;
  // Must be set after the other members. A change made to the profile after sealing leaves this
  // digest stale until seal_install_profile runs again.
  std::string profile_sha256{};

  static const json::RecordTable<InfInstallProfile> json_table;
};

// Copied into schema_version by the review. A record that was not filled still holds 0 there, so
// it does not pass for schema 1.
inline constexpr std::uint32_t kInstallProfileSchema = 1;

// The SHA-256 of the profile's compact form with profileSha256 empty.
std::string install_profile_digest(const InfInstallProfile& profile);

// Stores that digest in profileSha256.
void seal_install_profile(InfInstallProfile& profile);

}  // namespace quillet::vendors::nvidia
