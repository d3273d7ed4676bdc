#pragma once

// The entry to the signed-catalog checks of what comes out of an NVIDIA
// package. Metadata (INF and catalog pairs) and the binaries of a retained
// payload stage are first held to fixed bounds, known names and one catalog per
// INF; then exact copies are staged in a fresh run folder of an authentication
// folder that one run at a time may use, held so nobody can change them, read
// back, and proved: the catalog signed by the hardware compatibility publisher
// and every file a member of it under the driver policy. Nothing is installed
// or run, and no answer of an earlier run is ever reused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "downloads/cache_files.h"
#include "formats/sevenzip/member_reading.h"
#include "model/catalog/download_receipt.h"
#include "platform/cache_files.h"
#include "platform/catalog_proof.h"
#include "platform/file_handle.h"
#include "platform/shared_read_file.h"
#include "platform/trust.h"
#include "vendors/nvidia/nvidia_payload.h"
#include "vendors/nvidia/nvidia_verification_records.h"

namespace quillet::vendors::nvidia {

// What one metadata authentication accepts.
inline constexpr std::size_t kMaxMetadataMembers = 64;
inline constexpr std::size_t kMaxCatalogSelections = 256;
inline constexpr std::uint64_t kMaxMetadataMemberBytes = 16'777'216;
inline constexpr std::uint64_t kMaxMetadataTotalBytes = 100'663'296;
inline constexpr std::size_t kMaxBoundCatalogs = 8;
// What one stage's binary proof accepts.
inline constexpr std::size_t kMaxDeclaredBinaries = 256;
inline constexpr std::uint64_t kMaxDeclaredBinaryBytes = 268'435'456;
inline constexpr std::uint64_t kMaxDeclaredBinaryTotalBytes = 3'221'225'472;
inline constexpr std::size_t kMinBinaryPathComponents = 2;
inline constexpr std::size_t kMaxBinaryPathComponents = 8;
inline constexpr std::size_t kMaxMetadataNameComponentBytes = 255;
inline constexpr std::size_t kPayloadCopyBufferBytes = 262'144;

// One run, from its start to its last membership check.
inline constexpr std::chrono::seconds kAuthenticationDeadline{300};
// A binary is hashed in pieces of this size, the deadline tested before each.
inline constexpr std::size_t kBinaryHashPieceBytes = 65'536;
// The catalog identity of a member is its 32-byte SHA-256.
inline constexpr std::size_t kCatalogMemberHashBytes = 32;

// The authentication folders, in the application-data folder.
inline constexpr std::string_view kMetadataAuthFolderName = "nvidia-metadata-auth";
inline constexpr std::string_view kPayloadAuthFolderName = "nvidia-payload-auth";
inline constexpr std::string_view kAuthLockName = ".auth-lock";
inline constexpr std::string_view kRunFolderPrefix = "verify-";
inline constexpr std::string_view kStagedMemberPrefix = "member-";
inline constexpr std::size_t kStagedMemberIndexDigits = 4;
// The lock and three retained runs are all a sound folder holds, so a folder
// with more entries is refused within the first six looked at.
inline constexpr std::size_t kMaxInspectedStorageEntries = 6;
inline constexpr std::size_t kMaxRetainedRuns = 3;
// A retained run holds the staged copies of one run, at most one per member.
inline constexpr std::size_t kMaxRetainedRunEntries = kMaxMetadataMembers;

inline constexpr std::string_view kCatalogPublisherName = "Microsoft Windows Hardware Compatibility Publisher";

inline constexpr std::string_view kMetadataCancelledText = "NVIDIA metadata authentication cancelled";
inline constexpr std::string_view kAuthDeadlineText = "NVIDIA catalog authentication exceeded its deadline";
inline constexpr std::string_view kMetadataCountText = "NVIDIA metadata authentication count exceeds its limit";
inline constexpr std::string_view kMetadataMemberText = "NVIDIA metadata path, alias or size is invalid";
inline constexpr std::string_view kMetadataByteLimitText = "NVIDIA metadata authentication exceeds its byte limit";
inline constexpr std::string_view kInfIndexText = "NVIDIA INF metadata index is invalid";
inline constexpr std::string_view kCatalogIndexText = "NVIDIA catalog metadata index is invalid";
inline constexpr std::string_view kSelectionBindingText =
    "NVIDIA INF/catalog selection binding differs from the parsed metadata";
inline constexpr std::string_view kConflictingCatalogsText = "One NVIDIA INF is bound to conflicting catalogs";
inline constexpr std::string_view kTooManyCatalogsText = "NVIDIA metadata authentication has too many catalogs";
inline constexpr std::string_view kMetadataChangedText =
    "NVIDIA metadata bytes changed after extraction or INF inspection";
inline constexpr std::string_view kPayloadCatalogBindingText = "NVIDIA payload catalog binding is invalid";
inline constexpr std::string_view kPayloadCountText = "NVIDIA payload membership count exceeds its limit";
inline constexpr std::string_view kPayloadMemberText = "NVIDIA payload member path, alias, size or digest is invalid";
inline constexpr std::string_view kPayloadOverflowText = "NVIDIA payload size overflow";
inline constexpr std::string_view kPayloadAggregateText = "NVIDIA payload membership exceeds the aggregate size limit";

inline constexpr std::string_view kLockUnreadableText = "Cannot inspect NVIDIA authentication lock";
inline constexpr std::string_view kLockNotEmptyText = "NVIDIA authentication lock contains unexpected data";
inline constexpr std::string_view kStorageUnreadableText = "Cannot inspect NVIDIA authentication storage";
inline constexpr std::string_view kStorageEntryUnreadableText = "Cannot inspect NVIDIA authentication storage entry";
inline constexpr std::string_view kUnexpectedAuthEntryText = "Unexpected NVIDIA authentication storage entry";
inline constexpr std::string_view kAuthFolderUnreadableText = "Cannot inspect NVIDIA authentication folder";
inline constexpr std::string_view kUnsafeAuthEntryText = "NVIDIA authentication storage contains an unsafe entry";
inline constexpr std::string_view kRetainedRunLimitText =
    "NVIDIA authentication storage reached its retained-run limit; no stale result is trusted";
inline constexpr std::string_view kCannotCreateAuthFolderText = "Cannot create NVIDIA authentication directory";
inline constexpr std::string_view kCannotCreateCatalogFolderText = "Cannot create NVIDIA catalog directory";
inline constexpr std::string_view kCannotStageMetadataText = "Cannot stage NVIDIA driver metadata";
inline constexpr std::string_view kCannotPersistMetadataText = "Cannot persist NVIDIA driver metadata";
inline constexpr std::string_view kCannotLockMetadataText = "Cannot lock staged NVIDIA metadata";
inline constexpr std::string_view kCannotReadLockedText = "Cannot read locked NVIDIA metadata";
inline constexpr std::string_view kMetadataChangedBeforeLockText =
    "NVIDIA metadata changed before its authentication lock";
inline constexpr std::string_view kCannotRewindLockedText = "Cannot rewind locked NVIDIA metadata";
inline constexpr std::string_view kCannotInitializeMetadataText = "Cannot initialize NVIDIA catalog verification";
inline constexpr std::string_view kCannotInitializePayloadText =
    "Cannot initialize NVIDIA payload catalog verification";
inline constexpr std::string_view kStagingBindingText = "NVIDIA INF staging binding is unavailable";
inline constexpr std::string_view kMetadataIndexRangeText =
    "An NVIDIA metadata authentication index names no member; nothing was authenticated.";
inline constexpr std::string_view kCannotCalculateIdentityText = "Cannot calculate NVIDIA file catalog identity";
// Followed by the result as eight upper-case hexadecimal digits and ")".
inline constexpr std::string_view kMembershipFailedPrefix =
    "NVIDIA file catalog membership failed current Windows driver policy (0x";
inline constexpr std::string_view kCannotSaveCursorText = "Cannot save NVIDIA payload cursor";
inline constexpr std::string_view kCannotRestoreCursorText = "Cannot restore NVIDIA payload cursor";
inline constexpr std::string_view kPayloadIdentityText = "Cannot read NVIDIA payload identity";
inline constexpr std::string_view kPayloadLengthChangedText =
    "NVIDIA payload length changed before catalog verification";
inline constexpr std::string_view kCannotRewindPayloadText = "Cannot rewind NVIDIA payload";
inline constexpr std::string_view kCannotHashPayloadText = "Cannot hash NVIDIA payload";
inline constexpr std::string_view kPayloadDigestChangedText =
    "NVIDIA payload digest changed before catalog verification";

// One member read out of a package, with the SHA-256 and CRC-32 recorded
// when it was extracted.
using MetadataMember = formats::sevenzip::ExtractedMetadataMember;

// One INF bound to one catalog, by position in the member list.
struct CatalogSelection {
  // The digest the INF had when it was inspected.
  std::string inf_sha256{};
  std::string catalog_name{};
  std::size_t inf_index = 0;
  std::size_t catalog_index = 0;
};

// A binary a catalog declares, as a retained stage holds it.
struct DeclaredBinary {
  std::string path{};
  // The held file's second name for the same member.
  std::string alias{};
  std::string sha256{};
  std::uint64_t size_bytes = 0;
};

// The request behind one metadata authentication.
struct MetadataAuthRequest {
  // (INF position, catalog position), in the order the answer keeps.
  std::vector<std::pair<std::size_t, std::size_t>> bindings{};
  // Every position to stage, and those of them that are catalogs.
  std::set<std::size_t> staged{};
  std::set<std::size_t> catalogs{};
};

// The cancel flag and the start of one run on the monotonic clock.
struct AuthDeadline {
  const std::atomic<bool>* cancel = nullptr;
  base::MonotonicClock* clock = nullptr;
  std::chrono::nanoseconds started{};
};

// A staged copy, held for reading with read sharing only until its run ends.
struct StagedMetadataFile {
  std::string name{};
  std::filesystem::path path{};
  platform::SharedReadFile file;
};

// What one run owns: the authentication folder and its lock, the run folder,
// and the staged copies by member position. Letting it go deletes each staged
// copy through its own handle, removes the run folder when it is empty, and
// then lets the lock and the folders go.
class AuthRun {
 public:
  AuthRun(downloads::HeldDirectoryChain folder, platform::ExclusiveFile lock);
  AuthRun(AuthRun&&) = delete;
  ~AuthRun();

  const downloads::HeldDirectoryChain& folder() const { return folder_; }
  const std::optional<downloads::HeldDirectoryChain>& run_folder() const { return run_folder_; }
  const std::map<std::size_t, StagedMetadataFile>& staged() const { return staged_; }

  // Creates the run folder "verify-" + a fresh UUID; `failure_text` when it
  // cannot be made new.
  Result<void> create_run_folder(std::string_view failure_text);

 private:
  friend Result<void> stage_nvidia_metadata_files(AuthRun& run, std::size_t index, const MetadataMember& member,
                                                  bool catalog);

  downloads::HeldDirectoryChain folder_;
  platform::ExclusiveFile lock_;
  std::string run_name_{};
  std::optional<downloads::HeldDirectoryChain> run_folder_{};
  // The names made in the run folder, in creation order.
  std::vector<std::string> created_{};
  std::map<std::size_t, StagedMetadataFile> staged_{};
};

// "NVIDIA metadata authentication cancelled" when the flag is set.
Result<void> check_nvidia_metadata_cancelled(const std::atomic<bool>& cancel);

// The file name of a member name the metadata name rule accepts; nothing otherwise.
std::optional<std::string> nvidia_metadata_file_name(std::string_view name);

// A zero-filled copy buffer for the payload extraction.
std::vector<char> new_payload_copy_buffer();

// Checks the members and selections, re-hashes every bound member, and hands
// them to the catalog authentication under `trust_root`.
Result<std::vector<InfCatalogEvidence>> authenticate_nvidia_metadata_members(
    std::span<const MetadataMember> members, std::span<const CatalogSelection> selections,
    const std::filesystem::path& trust_root, const std::atomic<bool>& cancel, base::MonotonicClock& clock);

// Checks the catalog member and the retained binaries, then proves each binary
// a member of the catalog under `trust_root`.
Result<std::vector<PayloadFileEvidence>> authenticate_nvidia_stage_binaries(const MetadataMember& catalog,
                                                                            std::span<const RetainedBinary> binaries,
                                                                            const std::filesystem::path& trust_root,
                                                                            const std::atomic<bool>& cancel,
                                                                            base::MonotonicClock& clock);

// The cancel flag first, then more than 300 seconds since the start.
Result<void> check_nvidia_auth_deadline(const AuthDeadline& deadline);

// Stages exact copies of the requested members, checks every catalog's signer
// and every binding's membership, all within the deadline. Every index must
// name a member; one that does not is refused before anything is written.
Result<std::vector<InfCatalogEvidence>> authenticate_nvidia_metadata(std::span<const MetadataMember> members,
                                                                     const MetadataAuthRequest& request,
                                                                     const std::filesystem::path& auth_folder,
                                                                     const std::atomic<bool>& cancel,
                                                                     base::MonotonicClock& clock);

// Refuses an authentication folder holding anything but the lock and at most
// three retained runs; reads at most six entries and changes nothing.
Result<void> inspect_nvidia_auth_storage(const downloads::HeldDirectoryChain& folder);

// Under the lock, removes the retained runs that runs cut off before their end
// left behind (their staged copies through their own handles, then the empty
// folder), then inspects the folder. A run that cannot be emptied stays and
// counts toward the retained-run limit.
Result<void> prune_nvidia_auth_storage(const downloads::HeldDirectoryChain& folder);

// Writes, flushes, locks and reads back the copy of member `index` in the run
// folder; on success the run holds it.
Result<void> stage_nvidia_metadata_files(AuthRun& run, std::size_t index, const MetadataMember& member, bool catalog);

// The member file's catalog identity and its membership of the catalog held by
// `catalog_file`, under the driver policy.
Result<void> verify_nvidia_file_catalog_membership(const platform::CatalogAdmin& admin,
                                                   const platform::FileHandle& catalog_file,
                                                   const platform::FileHandle& member_file);

// Proves each retained binary a member of the catalog, in order.
Result<std::vector<PayloadFileEvidence>> verify_nvidia_binary_catalog_trust(const MetadataMember& catalog,
                                                                            std::span<const RetainedBinary> binaries,
                                                                            const std::filesystem::path& trust_root,
                                                                            const std::atomic<bool>& cancel,
                                                                            base::MonotonicClock& clock);

// The check of one retained binary: its length, then in one read its digest
// again and its catalog identity, then its membership of the verified catalog.
Result<void> verify_staged_binary(const RetainedBinary& binary, const AuthDeadline& deadline,
                                  const platform::CatalogAdmin& admin, const platform::VerifiedCatalog& catalog);

}  // namespace quillet::vendors::nvidia
