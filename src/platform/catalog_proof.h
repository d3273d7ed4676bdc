#pragma once

// The catalog proof of many held files at once: each file read a single time
// for both the digest its holder recorded and its catalog identity, and the
// catalog's signature verified once for all of them. The answers are those
// trust.h gives for one member at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/trust.h"

namespace quillet::platform {

// The one read of a held member file that a catalog proof needs: the file's
// catalog identity as calculate_catalog_hash gives it and, from the same bytes
// as they are read, the SHA-256 of all of them, so a caller that recorded that
// digest when it wrote the file learns in the same pass that the bytes it proves
// are still those. The file is read in pieces of `piece_bytes` through its
// handle, without moving its position, and `go_on` is asked before each piece.
struct CatalogMemberHashes {
  // Raw digests; no identity when calculate_catalog_hash would answer false for
  // a file it could read (an image whose layout names no digest).
  std::string file_sha256{};
  std::optional<std::string> identity{};
};
// Nothing when the file cannot be read or `go_on` answered false.
std::optional<CatalogMemberHashes> calculate_catalog_hashes(const CatalogAdmin& admin, const FileHandle& file,
                                                            std::size_t piece_bytes,
                                                            const std::function<bool()>& go_on);

// One catalog's signature verified once for the membership of many files of one
// proof, as WinVerifyTrust keeps a catalog's state open between its member calls
// (WTD_STATEACTION_VERIFY, then WTD_STATEACTION_CLOSE when this goes). The
// members are given by the hashes calculate_catalog_hashes computed from the
// files the caller holds, which are not read again.
class VerifiedCatalog {
 public:
  struct Data;

  explicit VerifiedCatalog(std::unique_ptr<Data> data);
  VerifiedCatalog(VerifiedCatalog&&) noexcept;
  VerifiedCatalog& operator=(VerifiedCatalog&&) noexcept;
  ~VerifiedCatalog();

  // The catalog's own answer, as verify_catalog_member gives it for any member.
  std::uint32_t result() const;
  // verify_catalog_member's answer for the member with this tag (the hash as
  // upper-case hexadecimal digits) and hash.
  std::uint32_t member(std::string_view member_tag, std::span<const std::uint8_t> member_hash) const;

 private:
  std::unique_ptr<Data> data_;
};

VerifiedCatalog verify_catalog(const CatalogAdmin& admin, const FileHandle& catalog_file);

// calculate_catalog_hash of a member the caller holds in memory: what it
// answers for a file of these bytes.
bool calculate_held_catalog_hash(const CatalogAdmin& admin, std::string_view member_bytes,
                                 std::span<std::uint8_t> buffer, std::uint32_t& size);

// The proof of one member against a catalog the caller holds in memory, as a
// blob rather than a file (WTD_CHOICE_BLOB for the catalog, then its member
// with WTD_STATEACTION_VERIFY): the catalog's signature verified once, with
// one reading of the machine's trust store, for both the catalog's signer and
// the member's presence.
struct HeldCatalogProof {
  // What verify_file_trust answers for a catalog file of these bytes; the
  // state holds the signer only when it passed.
  TrustVerification catalog{};
  // What verify_catalog_member answers for the member; the catalog's own
  // answer when that failed.
  std::uint32_t member = trust_result::kSuccess;
};
HeldCatalogProof verify_held_catalog_member(const CatalogAdmin& admin, std::string_view catalog_bytes,
                                            std::string_view member_tag, std::span<const std::uint8_t> member_hash);

}  // namespace quillet::platform
