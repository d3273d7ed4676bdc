#pragma once

// The release key and the signatures made with it, in minisign's form: Ed25519 over the package
// bytes (or over their BLAKE2b-512 digest), and a second signature that binds the signer's trusted
// comment to the first. Every check uses OpenSSL; nothing here trusts a signature it cannot verify.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::updater {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
// A key file or a signature file is four short lines; anything longer is not one.
inline constexpr std::size_t kMaxSignatureTextBytes = 4'096;
// The whole-message form holds the package in memory to verify it, so it is taken only for
// packages up to this size; the digest form has no such bound.
inline constexpr std::uint64_t kMaxWholeMessageBytes = 64ULL << 20;

inline constexpr std::string_view kInvalidPublicKeyText =
    "The updater's public key is not a minisign Ed25519 public key. No update can be verified.";
inline constexpr std::string_view kInvalidSignatureText =
    "The update's signature is not a minisign Ed25519 signature. The update was refused.";
inline constexpr std::string_view kOtherKeyText =
    "The update is signed with another key than the updater's public key. The update was refused.";
inline constexpr std::string_view kSignatureMismatchText =
    "The update's signature does not verify against the updater's public key. The update was refused.";
inline constexpr std::string_view kWholeMessageTooLargeText =
    "The update's signature form needs the whole package in memory, and the package is too large for it. The "
    "update was refused.";

inline constexpr std::string_view kUnboundSignatureText =
    "The update's signature does not name its version and installer file in its trusted comment. The update was "
    "refused.";

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kEd25519KeyBytes> key{};
};

enum class SignedForm {
  // Ed25519 over the package bytes themselves.
  whole_message,
  // Ed25519 over the BLAKE2b-512 digest of the package.
  prehashed,
};

struct ReleaseSignature {
  SignedForm form = SignedForm::prehashed;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kEd25519SignatureBytes> signature{};
  // Valid UTF-8: the text after "trusted comment: ".
  std::string trusted_comment{};
  std::array<std::uint8_t, kEd25519SignatureBytes> comment_signature{};
};

// The configured key: base64 of the key file, a comment line and the key line.
Result<PublicKey> read_public_key(std::string_view encoded_key_file);

// A signature as the release description carries it: base64 of the signature file.
Result<ReleaseSignature> read_release_signature(std::string_view encoded_signature_file);

// The signature's key and its trusted comment, checked before any package byte is fetched.
Result<void> check_signature_key(const PublicKey& key, const ReleaseSignature& signature);

// What a release's trusted comment, the signed part of its signature, names: the
// release's version and its installer's file name. The comment is fields
// separated by tabs, each a name, a colon and a value: "version:2.1.0\tfile:
// Quillet-Driver_2.1.0_x64-setup.exe". Other fields, such as the time stamp
// minisign writes by itself, may stand beside them.
struct SignedRelease {
  std::string version{};
  std::string file{};
};

// Refuses a comment without exactly one version and one file field.
Result<SignedRelease> read_signed_release(std::string_view trusted_comment);

// Verifies a package as its bytes arrive.
class PackageVerifier {
 public:
  PackageVerifier(const PublicKey& key, const ReleaseSignature& signature);
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  Result<void> update(std::string_view bytes);
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole check over bytes in memory.
Result<void> verify_package(const PublicKey& key, const ReleaseSignature& signature, std::string_view package);

}  // namespace quillet::updater
