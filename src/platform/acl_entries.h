#pragma once

// The access rules (ACEs) of a discretionary ACL as Windows lays them out: an
// 8-byte ACL header, then each rule's 8-byte fixed start (type, flags, size,
// access mask) followed by its trustee's SID.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace quillet::platform {

inline constexpr std::size_t kAclHeaderBytes = 8;
inline constexpr std::size_t kAclEntryHeaderBytes = 8;

struct AclEntry {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint16_t size = 0;
  std::uint32_t mask = 0;
  // The bytes after the fixed start, up to the rule's size: the trustee's SID.
  std::span<const std::uint8_t> sid{};
};

enum class AclEntryFault { truncated, malformed };

// Reads the rules in order, one at a time, so that a caller judging each rule
// reports the first fault in the order the rules come.
class AclEntries {
 public:
  // The `count` rules that follow the header of `acl`, read within its bytes.
  AclEntries(std::span<const std::uint8_t> acl, std::uint32_t count) : acl_(acl), left_(count) {}

  // The next rule, nothing after the last. A rule whose fixed start is cut is
  // truncated; one too short to hold a SID's first four bytes, or running past
  // the ACL's bytes, is malformed.
  std::expected<std::optional<AclEntry>, AclEntryFault> next();

 private:
  std::span<const std::uint8_t> acl_;
  std::uint32_t left_;
  std::size_t at_ = kAclHeaderBytes;
};

}  // namespace quillet::platform
