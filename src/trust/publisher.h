#pragma once

// The program's one Authenticode check: a file is verified through handles that
// hold it and every folder above it, its signer's identity is read from the
// signer's certificate, and that identity is held to a requirement, either the
// maker's pinned thumbprint or a list of accepted signer names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/catalog/download_receipt.h"
#include "platform/cache_files.h"
#include "platform/file_handle.h"
#include "platform/shared_read_file.h"
#include "platform/trust.h"

namespace quillet::trust {

// The maker's code-signing certificate: its SHA-1 thumbprint, and the whole
// names a renewed certificate from the same authority keeps.
inline constexpr std::string_view kMakerThumbprint = "6A1F3C9E0B52D47A8E3F19C260D5B7E4A91C08F3";
inline constexpr std::string_view kMakerSignerName = "Velmora Software Ltd";
inline constexpr std::string_view kMakerSubject = "CN=Velmora Software Ltd, O=Velmora Software Ltd, L=Leeds, C=GB";
inline constexpr std::string_view kMakerIssuer =
    "CN=Harbourline Code Signing CA R2, O=Harbourline Trust Services Ltd, C=GB";

// The signer of Windows hardware-compatibility catalogs.
inline constexpr std::string_view kHardwareCompatibilityPublisher =
    "Microsoft Windows Hardware Compatibility Publisher";

inline constexpr std::string_view kNotAbsoluteText = "A regular absolute file is required for publisher verification.";
inline constexpr std::string_view kCannotLockLocationPrefix = "Cannot lock the publisher-verification location: ";
inline constexpr std::string_view kLinkedPathText =
    "Publisher verification paths cannot traverse links or reparse points.";
inline constexpr std::string_view kCannotLockFilePrefix = "Cannot lock the file for verification: ";
inline constexpr std::string_view kNotRegularFileText = "Publisher verification requires a regular file.";
inline constexpr std::string_view kNoTrustedSignatureText = "The file does not have a trusted Authenticode signature.";
inline constexpr std::string_view kRequirementText =
    "The file is not signed by the required publisher with the required timestamp.";

// The SHA-256 (lower-case hexadecimal) and length of all of a verified file's bytes.
struct HeldFileDigest {
  std::string sha256{};
  std::uint64_t size = 0;
};

// A file whose signature passed, held with every folder above it for as long as
// the caller keeps it: nobody can change, move or remove the file, nor move or
// remove a folder on its path, so what the caller reads is what was verified.
class VerifiedFile {
 public:
  VerifiedFile(model::PublisherIdentity identity, std::vector<platform::FolderHandle> directories,
               platform::SharedReadFile file, std::optional<HeldFileDigest> digest = std::nullopt)
      : identity_(std::move(identity)),
        directories_(std::move(directories)),
        file_(std::move(file)),
        digest_(std::move(digest)) {}
  VerifiedFile(VerifiedFile&&) noexcept = default;
  VerifiedFile& operator=(VerifiedFile&&) noexcept = default;
  // Closes the file first, then the folders from the root down.
  ~VerifiedFile();

  const model::PublisherIdentity& identity() const { return identity_; }
  // The root's handle first, the file's folder last.
  const std::vector<platform::FolderHandle>& directories() const { return directories_; }
  const platform::SharedReadFile& file() const { return *file_; }
  // From verify_publisher_and_sha256 only.
  const std::optional<HeldFileDigest>& digest() const { return digest_; }

 private:
  model::PublisherIdentity identity_;
  std::vector<platform::FolderHandle> directories_;
  std::optional<platform::SharedReadFile> file_;
  std::optional<HeldFileDigest> digest_;
};

Result<VerifiedFile> verify_publisher(const std::filesystem::path& path,
                                      const std::optional<std::string>& required_thumbprint,
                                      const std::vector<std::string>& accepted_names, bool timestamp_required);

// The same check, answering as well the file's own SHA-256 and length from the
// reads of the signed digest, so that a caller proving both reads the file once.
Result<VerifiedFile> verify_publisher_and_sha256(const std::filesystem::path& path,
                                                 const std::vector<std::string>& accepted_names,
                                                 bool timestamp_required);

// The same check of a file its caller already holds open, read through that
// very handle: a file held with no sharing is never opened again by path,
// where another file could have taken its place.
Result<model::PublisherIdentity> verify_held_publisher(const platform::FileHandle& handle,
                                                       const std::optional<std::string>& required_thumbprint,
                                                       const std::vector<std::string>& accepted_names,
                                                       bool timestamp_required);

// The same requirement held to a verification already made (of a file, or of
// bytes in memory): its failure, or its signer's identity. The verification's
// state is closed before it answers.
Result<model::PublisherIdentity> accept_verification(platform::TrustVerification verification,
                                                     const std::optional<std::string>& required_thumbprint,
                                                     const std::vector<std::string>& accepted_names,
                                                     bool timestamp_required);

// The signer of a verification that passed and whose state is still open.
Result<model::PublisherIdentity> read_signer_identity(const platform::TrustState& state);

// One name of the certificate; with the RDN type, the reversed X.500 string.
Result<std::string> read_certificate_subject(const platform::TrustCertificate& certificate, std::uint32_t name_type,
                                             std::uint32_t flags);

// Whether the identity is the maker's: the required thumbprint itself, or a
// renewal of the pinned certificate with the same whole names from the same authority.
bool is_own_publisher(const model::PublisherIdentity& identity, std::string_view required_thumbprint);

bool name_in_list_ignore_case(const std::vector<std::string>& accepted_names, std::string_view name);

}  // namespace quillet::trust
