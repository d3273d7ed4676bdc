/*
 * Walks an ACL's rules front to back, one per call, handing each out as a view into the caller's
 * bytes, which must outlive it.
 */
#include "platform/acl_entries.h"

#include "base/byte_view.h"

namespace quillet::platform {

namespace {

// The shortest SID start a rule must hold after its fixed start.
constexpr std::size_t kMinSidStartBytes = 4;

struct AclEntryHeader {
  static constexpr std::size_t kBytes = kAclEntryHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint8_t> type{0};
  static constexpr base::RecordField<kBytes, std::uint8_t> flags{1};
  static constexpr base::RecordField<kBytes, std::uint16_t> size{2};
  static constexpr base::RecordField<kBytes, std::uint32_t> mask{4};
};

}  // namespace

std::expected<std::optional<AclEntry>, AclEntryFault> AclEntries::next() {
  if (left_ == 0) return std::optional<AclEntry>();
  const auto header = base::FixedRecord<AclEntryHeader::kBytes>::at(base::ByteView(acl_), at_);
  if (!header) return std::unexpected(AclEntryFault::truncated);
  const std::size_t size = (*header)[AclEntryHeader::size];
  // The header read above needs 8 bytes at at_, so the subtraction cannot wrap. The smallest size
  // accepted is 8 + 4 = 12, so a rule claiming size 0 cannot stall the walk.
  if (size < kAclEntryHeaderBytes + kMinSidStartBytes || size > acl_.size() - at_) {
    return std::unexpected(AclEntryFault::malformed);
  }
  const AclEntry rule{.type = (*header)[AclEntryHeader::type],
                      .flags = (*header)[AclEntryHeader::flags],
                      .size = static_cast<std::uint16_t>(size),
                      .mask = (*header)[AclEntryHeader::mask],
                      .sid = acl_.subspan(at_ + kAclEntryHeaderBytes, size - kAclEntryHeaderBytes)};
  // Steps by the rule's own size: a 20-byte rule at 8 puts the next at 28. Faults return before
  // this, so another call repeats the same fault.
  at_ += size;
  --left_;
  return rule;
}

}  // namespace quillet::platform
