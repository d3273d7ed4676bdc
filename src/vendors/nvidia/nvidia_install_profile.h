#pragma once

// What installing one display-driver INF of an NVIDIA package would do: the
// files it copies from the package and where, its services, software and
// registry effects and its outside dependencies. The review never changes the
// system; what it does not model becomes a blocker, and only broken input,
// exhausted budgets and cancellation end it with an error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "formats/sevenzip/archive_directory.h"
#include "model/scan/inventory.h"
#include "vendors/nvidia/nvidia_inf_targets.h"
#include "vendors/nvidia/nvidia_install_profile_parse.h"
#include "vendors/nvidia/nvidia_profile_records.h"
#include "vendors/nvidia/nvidia_verification_records.h"

namespace quillet::vendors::nvidia {

// The package directory an NVIDIA installer package's inspection gives.
using NvidiaPackageDirectory = formats::sevenzip::ArchiveDirectory;

// The package directory bounds the review accepts.
inline constexpr std::size_t kMaxProfileMembers = 4'096;
inline constexpr std::size_t kMaxProfileStreams = 4'096;
inline constexpr std::size_t kMaxProfileFolders = 64;
// The review's budgets: a hostile INF ends in a quota error, never exhausts memory or time.
inline constexpr std::chrono::seconds kProfileReviewTime{60};
inline constexpr std::size_t kMaxProfileVisited = 1'024;
inline constexpr std::uint64_t kMaxProfileTallyBytes = 33'554'432;
inline constexpr std::size_t kMaxProfileItems = 16'384;
inline constexpr std::size_t kMaxProfileDepth = 32;
inline constexpr std::size_t kMaxProfileContextBytes = 1'024;
inline constexpr std::size_t kMaxProfileSectionBytes = 255;
// A blocker's reason counts at most this many bytes in the tally.
inline constexpr std::size_t kMaxBlockerTallyBytes = 2'048;
// Each required file's strings count this much more in the tally.
inline constexpr std::uint64_t kRequiredFileTallyOverhead = 128;
// The largest member a copy may bind to.
inline constexpr std::uint64_t kMaxCopySourceBytes = 4'294'967'296;

struct InstallProfileBuilder {
  const InfClosure* closure = nullptr;
  const NvidiaPackageDirectory* package = nullptr;
  std::map<std::string, std::size_t, std::less<>> member_by_path{};
  std::map<std::size_t, std::size_t> stream_by_member{};
  const std::atomic<bool>* cancel = nullptr;
  base::MonotonicClock* clock = nullptr;
  std::chrono::nanoseconds deadline{};
  // (section lowercased, mode, context)
  std::set<std::tuple<std::string, std::string, std::string>> visited{};
  std::set<std::string, std::less<>> visited_sections{};
  std::uint64_t tally = 0;
  bool copy_files_resolved = true;
  // The sections of unique lookups (copies, service installs), each read once.
  std::map<std::string, DirectiveIndex, std::less<>> directive_indexes{};
  std::vector<ProfileRequiredFile> required_files{};
  std::vector<ProfileEdge> edges{};
  std::vector<ProfileEffect> effects{};
  std::vector<ProfileDependency> dependencies{};
  std::vector<ProfileService> services{};
  std::vector<ProfileBlocker> blockers{};
};

// The closure and package must outlive the builder.
Result<InstallProfileBuilder> create_profile_builder(const InfClosure& closure, const NvidiaPackageDirectory& package,
                                                     const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// `install_section` arrives lowercased.
Result<void> review_inf_install_profile(InstallProfileBuilder& builder, std::string_view install_section);

Result<void> review_profile_section(InstallProfileBuilder& builder, std::string_view section, std::string_view mode,
                                    std::string_view context, std::size_t depth);

Result<void> check_review_budget(const InstallProfileBuilder& builder);

void add_profile_edge(InstallProfileBuilder& builder, ProfileEdge edge);
void add_profile_effect(InstallProfileBuilder& builder, ProfileEffect effect);
void add_profile_blocker(InstallProfileBuilder& builder, std::string_view code, std::string_view section,
                         std::optional<std::uint64_t> line, std::string_view reason);

// 4 GiB: the most that the files of one install closure may declare.
inline constexpr std::uint64_t kMaxDeclaredClosureBytes = 4'294'967'296;

// Fills requiredArchivePaths and declaredRequiredBytes from requiredFiles: each
// distinct archive path once, in byte order, with the size of its last file.
Result<void> summarize_required_files(InfInstallProfile& profile);

Result<void> record_unresolved_lines(InstallProfileBuilder& builder, std::string_view section,
                                     std::string_view operation, std::string_view context);

// Copies.
Result<void> review_copy_files(InstallProfileBuilder& builder, std::string_view section,
                               const std::vector<InfLine>& lines);
Result<void> read_inf_copy_sources(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                   std::string_view source_name, std::string_view destination_name,
                                   std::string_view destination_dirs_key, std::uint32_t flags);
std::optional<std::string> resolve_binary_copy(std::vector<ProfileRequiredFile>& required_files,
                                               std::string_view binary_path, std::string_view role);

// Services, software and registry effects.
Result<void> review_add_service(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                const std::vector<std::string>& fields, std::size_t depth);
void bind_service_binaries(InstallProfileBuilder& builder, std::string_view install_section);
Result<void> review_add_software(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                 const std::vector<std::string>& fields, std::string_view context, std::size_t depth);
Result<void> review_failure_actions(InstallProfileBuilder& builder, std::string_view section, std::uint64_t line,
                                    const std::vector<std::string>& fields, std::string_view context,
                                    std::size_t depth);
Result<void> review_registry_effects(InstallProfileBuilder& builder, std::string_view section,
                                     const std::vector<InfLine>& lines, std::string_view mode,
                                     std::string_view context);

// The one revision profile this build has reviewed. Its three digests are fixed
// when the build is made; a digest that is not the reviewed file's matches no
// package, so every profile then says its revision is unreviewed.
inline constexpr std::string_view kReviewedProfileInfSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kReviewedProfileCatalogSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kReviewedProfilePackageSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct ReviewedRevisionProfile {
  std::string inf_sha256{};
  std::string catalog_sha256{};
  std::string package_sha256{};
  std::uint32_t windows_build = 0;
  // Inclusive.
  std::uint32_t first_preview_build = 0;
  std::uint32_t last_preview_build = 0;
  std::string driver_version{};
  std::string install_section{};
  std::string models_section{};
  // Compared ignoring ASCII case.
  std::string hardware_id{};
};

const ReviewedRevisionProfile& reviewed_revision_profile();

// The only INF path and catalog signer a profile is built for.
inline constexpr std::string_view kProfileInfPath = "Display.Driver/nv_dispi.inf";
inline constexpr std::string_view kProfileCatalogFolder = "Display.Driver/";
inline constexpr std::string_view kProfileCatalogSigner = "Microsoft Windows Hardware Compatibility Publisher";

struct ProfileMemberBytes {
  std::string path{};
  std::string_view bytes{};
  // Lower-case hexadecimal, as recorded when the member was read.
  std::string sha256{};
};

// One display-driver INF whose inspection and INF/CAT membership succeeded.
struct RevisionProfileInput {
  ProfileMemberBytes inf{};
  ProfileMemberBytes catalog{};
  const vendors::nvidia::BackupInf& inspection;
  const InfCatalogEvidence& evidence;
  const model::Inventory& inventory;
  const NvidiaPackageDirectory& package;
  std::string package_sha256{};
};

// Evidence only: the profile always says it cannot install.
Result<InfInstallProfile> review_nvidia_revision_profile(
    const RevisionProfileInput& input, const std::atomic<bool>& cancel, base::MonotonicClock& clock,
    const ReviewedRevisionProfile& reviewed = reviewed_revision_profile());

}  // namespace quillet::vendors::nvidia
