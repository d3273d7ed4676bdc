/*
 * Proves who signed a file and holds that signer to the caller's requirement. Given a path, it
 * opens the folders from the root down, then the file, and only then checks the signature through
 * the file's handle; those handles live on in the answer. Given an open handle or a finished
 * verification, it skips the holding. All these routes meet in check_verification, which wants a
 * passing result, reads the signer from the still open trust state, closes that state, and
 * compares thumbprint, name and timestamp.
 */
#include "trust/publisher.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/utf8.h"

namespace quillet::trust {
namespace {

// CertGetNameStringW's answer, terminating NUL included, must lie in this range.
constexpr std::uint32_t kMinNameUnits = 2;
constexpr std::uint32_t kMaxNameUnits = 65'536;
constexpr std::size_t kThumbprintBytes = 20;
constexpr std::size_t kThumbprintDigits = 40;

// Shared by each failed step in reading the signer's certificate, hash or names, so a caller sees
// one text whichever step it was.
Error no_trusted_signature() { return Error{std::string(kNoTrustedSignatureText), ErrorKind::invalid, 0}; }

std::string verification_failed_text(std::uint32_t result) {
  // Eight digits and the terminating NUL fill the nine places exactly; a result of 5 prints as
  // 00000005.
  std::array<char, 9> code{};
  std::snprintf(code.data(), code.size(), "%08X", result);
  return std::string("Publisher verification failed (0x") + code.data() +
         "). A trusted signature and available revocation information are required.";
}

bool meets_requirement(const model::PublisherIdentity& identity, const std::optional<std::string>& required_thumbprint,
                       const std::vector<std::string>& accepted_names, bool timestamp_required) {
  // An absent thumbprint, an empty name list or an unset timestamp flag drops its own test. Those
  // that are given must all hold: a matching thumbprint does not excuse a name outside the list.
  if (required_thumbprint && !is_own_publisher(identity, *required_thumbprint)) {
    return false;
  }
  if (!accepted_names.empty() && !name_in_list_ignore_case(accepted_names, identity.name)) {
    return false;
  }
  return !timestamp_required || identity.timestamped;
}

// Each folder above the file, root first, taken lexically and held as itself.
Result<std::vector<platform::FolderHandle>> hold_ancestors(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> ancestors;
  for (std::filesystem::path above = path.parent_path();; above = above.parent_path()) {
    ancestors.push_back(above);
    if (above == above.parent_path()) {
      break;
    }
  }
  std::vector<platform::FolderHandle> held;
  for (auto at = ancestors.rbegin(); at != ancestors.rend(); ++at) {
    auto opened = platform::FolderHandle::open(*at);
    if (!opened) {
      return fail(with_context(kCannotLockLocationPrefix, opened.error()));
    }
    // Opening can succeed on something other than a plain folder, so the kind is tested too.
    // Returning here destroys the handles gathered so far.
    if (opened->kind != platform::ObjectKind::directory || !opened->folder) {
      return fail(std::string(kLinkedPathText));
    }
    held.push_back(std::move(*opened->folder));
  }
  return held;
}

Result<platform::SharedReadFile> hold_file(const std::filesystem::path& path) {
  auto file = platform::SharedReadFile::open(path);
  if (!file) {
    return fail(with_context(kCannotLockFilePrefix, file.error()));
  }
  auto facts = file->facts();
  if (!facts) {
    return fail(facts.error());
  }
  // The kind is asked of the open handle, not of the path, so the answer concerns the very object
  // that will be verified.
  if (facts->kind != platform::ObjectKind::regular_file) {
    return fail(std::string(kNotRegularFileText));
  }
  return file;
}

// Whom a verified file must be signed by.
struct Requirement {
  // Both references borrow from the caller, so a Requirement must not be kept beyond the call it
  // was built for.
  const std::optional<std::string>& thumbprint;
  const std::vector<std::string>& accepted_names;
  bool timestamp_required = false;
};

Result<model::PublisherIdentity> check_verification(platform::TrustVerification verification,
                                                    const Requirement& required) {
  // The signer is read only after a passing result. On this early return the verification, taken
  // by value, is destroyed along with its state.
  if (verification.result != platform::trust_result::kSuccess) {
    return fail(verification_failed_text(verification.result));
  }
  // This must come before the state is reset below, because the signer's certificate is reached
  // through that state. The identity holds its own strings and outlasts it.
  auto identity = read_signer_identity(verification.state);
  // The verification's state is closed whether or not the signer could be read.
  verification.state = platform::TrustState();
  if (!identity) {
    return fail(identity.error());
  }
  if (!meets_requirement(*identity, required.thumbprint, required.accepted_names, required.timestamp_required)) {
    return fail(std::string(kRequirementText));
  }
  return identity;
}

Result<VerifiedFile> verify_path(const std::filesystem::path& path, const Requirement& required, bool with_digest) {
  if (!path.is_absolute()) {
    return fail(std::string(kNotAbsoluteText));
  }
  auto directories = hold_ancestors(path);
  if (!directories) {
    return fail(directories.error());
  }
  auto file = hold_file(path);
  if (!file) {
    return fail(file.error());
  }
  platform::TrustVerification verification = with_digest ? platform::verify_file_trust_and_sha256(file->handle())
                                                         : platform::verify_file_trust(file->handle());
  std::optional<HeldFileDigest> digest;
  // The digest is taken before the next line moves the verification away. It leaves the function
  // only if the signer then meets the requirement.
  if (with_digest) digest = HeldFileDigest{verification.file_sha256, verification.file_size};
  auto identity = check_verification(std::move(verification), required);
  if (!identity) {
    return fail(identity.error());
  }
  return VerifiedFile(std::move(*identity), std::move(*directories), std::move(*file), std::move(digest));
}

}  // namespace

VerifiedFile::~VerifiedFile() {
  file_.reset();
  for (platform::FolderHandle& directory : directories_) {
    // Moving each handle into a local closes it at the end of that turn, which fixes the order as
    // root first instead of leaving it to the vector's destructor.
    platform::FolderHandle closing = std::move(directory);
  }
}

Result<VerifiedFile> verify_publisher(const std::filesystem::path& path,
                                      const std::optional<std::string>& required_thumbprint,
                                      const std::vector<std::string>& accepted_names, bool timestamp_required) {
  return verify_path(path, {required_thumbprint, accepted_names, timestamp_required}, false);
}

Result<VerifiedFile> verify_publisher_and_sha256(const std::filesystem::path& path,
                                                 const std::vector<std::string>& accepted_names,
                                                 bool timestamp_required) {
  // No thumbprint can be asked for on this route. The temporary optional made from nullopt lives
  // until verify_path has returned, which is as long as the reference to it is used.
  return verify_path(path, {std::nullopt, accepted_names, timestamp_required}, true);
}

Result<model::PublisherIdentity> verify_held_publisher(const platform::FileHandle& handle,
                                                       const std::optional<std::string>& required_thumbprint,
                                                       const std::vector<std::string>& accepted_names,
                                                       bool timestamp_required) {
  // The handle stays the caller's, and no folder above the file is held here.
  return check_verification(platform::verify_file_trust(handle),
                            {required_thumbprint, accepted_names, timestamp_required});
}

Result<model::PublisherIdentity> accept_verification(platform::TrustVerification verification,
                                                     const std::optional<std::string>& required_thumbprint,
                                                     const std::vector<std::string>& accepted_names,
                                                     bool timestamp_required) {
  return check_verification(std::move(verification), {required_thumbprint, accepted_names, timestamp_required});
}

Result<model::PublisherIdentity> read_signer_identity(const platform::TrustState& state) {
  const platform::TrustCertificate* signer = state.signer_certificate();
  if (signer == nullptr) {
    return fail(no_trusted_signature());
  }
  std::array<std::uint8_t, kThumbprintBytes> hash{};
  std::uint32_t size = 0;
  // The size is checked as well as the call's success, so a thumbprint is made only from a whole
  // 20-byte hash.
  if (!platform::certificate_sha1_hash(*signer, hash, size) || size != kThumbprintBytes) {
    return fail(no_trusted_signature());
  }
  model::PublisherIdentity identity;
  auto subject = read_certificate_subject(*signer, platform::kCertNameRdnType, 0);
  if (!subject) {
    return fail(subject.error());
  }
  identity.subject = std::move(*subject);
  auto name = read_certificate_subject(*signer, platform::kCertNameSimpleDisplayType, 0);
  if (!name) {
    return fail(name.error());
  }
  identity.name = std::move(*name);
  // Two digits a byte give the 40 digits that is_own_publisher expects; a byte of 0x0a becomes 0A.
  identity.thumbprint =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  // Exactly one counter-signer with a certificate counts as a timestamp; none, or two, leaves this
  // false.
  identity.timestamped = state.counter_signer_count() == 1 && state.counter_signer_certificate(0) != nullptr;
  auto issuer = read_certificate_subject(*signer, platform::kCertNameRdnType, platform::kCertNameIssuerFlag);
  if (!issuer) {
    return fail(issuer.error());
  }
  identity.issuer = std::move(*issuer);
  return identity;
}

Result<std::string> read_certificate_subject(const platform::TrustCertificate& certificate, std::uint32_t name_type,
                                             std::uint32_t flags) {
  const std::uint32_t string_type = name_type == platform::kCertNameRdnType ? platform::kCertReversedX500NameString : 0;
  // With an empty buffer the call only reports the length it needs, NUL included: a name of 2
  // units answers 3. An answer of 1 means an empty name and is refused below.
  const std::uint32_t needed = platform::certificate_name_string(certificate, name_type, flags, string_type, {});
  if (needed < kMinNameUnits || needed > kMaxNameUnits) {
    return fail(no_trusted_signature());
  }
  std::u16string buffer(needed, u'\0');
  const std::uint32_t written = platform::certificate_name_string(certificate, name_type, flags, string_type, buffer);
  // Ruling out 0 keeps written - 1 from wrapping round, and the upper bound keeps the view within
  // the buffer. For the 2-unit name, written is 3 and the text is the first 2 units.
  if (written < 1 || written > needed) {
    return fail(no_trusted_signature());
  }
  auto text = base::decode_utf16(std::u16string_view(buffer).substr(0, written - 1));
  if (!text) {
    return fail(no_trusted_signature());
  }
  return std::move(*text);
}

bool is_own_publisher(const model::PublisherIdentity& identity, std::string_view required_thumbprint) {
  // A pin is a whole thumbprint: 40 hexadecimal digits, their case aside.
  if (!base::is_hex_any_case(required_thumbprint, kThumbprintDigits)) {
    return false;
  }
  // The exact thumbprint is enough by itself. The renewal rule below applies only when the
  // required pin is kMakerThumbprint, and it compares the three names with case respected; another
  // pin has to match digit for digit.
  if (base::equal_ignore_ascii_case(required_thumbprint, identity.thumbprint)) {
    return true;
  }
  // A renewal keeps the maker's whole names under the same authority's whole name;
  // a part of a name would let a stranger's certificate stand in for it.
  return base::equal_ignore_ascii_case(required_thumbprint, kMakerThumbprint) && identity.name == kMakerSignerName &&
         identity.subject == kMakerSubject && identity.issuer == kMakerIssuer;
}

// Whole names are compared, with only ASCII letters folded. An empty list matches nothing here,
// which is why meets_requirement tests for emptiness before calling.
bool name_in_list_ignore_case(const std::vector<std::string>& accepted_names, std::string_view name) {
  for (const std::string& accepted : accepted_names) {
    if (base::equal_ignore_ascii_case(accepted, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace quillet::trust
