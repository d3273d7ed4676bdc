/*
 * Keeps two mutating operations from running at once by holding named events whose mere existence
 * is the lock. A thread's first acquisition creates the events and, for a system mutation, also
 * checks that the registered sibling application takes part in the same protocol. Nested
 * acquisitions on that thread share the same state through a weak thread-local slot, and the
 * events close when the last lease goes. A worker started by the thread inherits the events, so
 * the lock can outlast the parent's own lease.
 */
#include "broker/operation_lease.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/byte_view.h"

namespace quillet::broker {
namespace {

inline constexpr std::size_t kDosHeaderBytes = 64;
inline constexpr std::size_t kHeaderOffsetField = 60;
inline constexpr std::size_t kPeHeaderBytes = 24;
inline constexpr std::size_t kSectionEntryBytes = 40;
// Section names in a PE file fill eight bytes padded with zeros, so the closing zero is part of
// the comparison and a longer name does not match.
inline constexpr std::array<char, 8> kCapabilitySectionName = {'.', 'q', 'o', 'r', 'v', 'e', 'x', '\0'};
inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;
inline constexpr std::size_t kCapabilityVersionOffset = 16;

// Full event access for LocalSystem, the Administrators and the user, a
// protected DACL and a medium no-write-up label.
std::string event_security(const std::string& sid) {
  // The SID goes into the text unchanged, as owner, as group and in the third grant, so it must
  // have passed is_sid_text first.
  return "O:" + sid + "G:" + sid + "D:P(A;;0x001f0003;;;SY)(A;;0x001f0003;;;BA)(A;;0x001f0003;;;" + sid +
         ")S:(ML;;NW;;;ME)";
}

struct DosHeader {
  static constexpr std::size_t kBytes = kDosHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> header_offset{kHeaderOffsetField};
};

// Offsets count from the four signature bytes, not from the COFF header behind them: the section
// count lies at 4 + 2 = 6 and the size of the optional header at 4 + 16 = 20.
struct PeHeader {
  static constexpr std::size_t kBytes = kPeHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> sections{6};
  static constexpr base::RecordField<kBytes, std::uint16_t> optional_bytes{20};
};

struct SectionEntry {
  static constexpr std::size_t kBytes = kSectionEntryBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> raw_bytes{16};
  static constexpr base::RecordField<kBytes, std::uint32_t> raw_offset{20};
  static constexpr base::RecordField<kBytes, std::uint32_t> characteristics{36};
};

struct CapabilityRecord {
  static constexpr std::size_t kBytes = kMutationCapability.size();
  static constexpr base::RecordField<kBytes, std::uint32_t> version{kCapabilityVersionOffset};
};

bool is_capability_section(std::span<const std::byte> entry) {
  return std::memcmp(entry.data(), kCapabilitySectionName.data(), kCapabilitySectionName.size()) == 0;
}

// Admits just the characters a SID is written with, so the text cannot close an entry of the
// security descriptor or add one. "S-1-5-18" passes, while "S-1-5-18)" does not.
bool is_sid_text(std::string_view sid) {
  return sid.size() > 3 && sid.starts_with("S-1-") &&
         std::all_of(sid.begin(), sid.end(), [](char c) { return c == 'S' || c == '-' || (c >= '0' && c <= '9'); });
}

// Builds the event's security from the SID of the process's user, restricts the name, and then
// creates the event. A failure at any of these steps means that no lease is given.
Result<platform::NamedEvent> create_lease_event(std::string_view name) {
  auto user = platform::read_token_user();
  if (!user) {
    return user.error().step == platform::TokenUserStep::open_token
               ? fail(ErrorKind::unavailable, "Cannot read the mutation token.")
               : fail(ErrorKind::unavailable, "Cannot inspect mutation identity.");
  }
  if (user->information_bytes < kMinTokenUserBytes || user->information_bytes > kMaxTokenUserBytes) {
    return fail("Unsupported mutation token.");
  }
  std::string sid = std::move(user->sid);
  if (sid.size() > kMaxSidUnits) sid.resize(kMaxSidUnits);
  if (!is_sid_text(sid)) return fail("Invalid mutation SID.");
  if (!platform::restrict_named_events(name)) {
    return fail(ErrorKind::unavailable, "Cannot create restricted mutation security.");
  }
  auto created = platform::NamedEvent::create(name, event_security(sid));
  if (!created) {
    return fail(ErrorKind::busy, std::string(kLeaseBlockedPrefix) + std::to_string(created.error().code) + ").");
  }
  // The lock is the event's existence, not its signalled state. If it was there before, someone
  // else holds the lease, and our handle to it is dropped on return.
  if (created->already_existed) return fail(ErrorKind::busy, kLeaseBusyText);
  return std::move(created->event);
}

// The weak slot of the thread: it finds the live lease for a nested
// acquisition and never keeps one alive.
thread_local std::weak_ptr<OperationLease::State> current_lease;

}  // namespace

// Shared by the leases of one acquisition and its nested ones. Members are destroyed in reverse
// order, so the sibling's installation is let go before the events close.
struct OperationLease::State {
  std::vector<platform::NamedEvent> events;
  bool system_mutation = false;
  // Keeps the sibling's installation locked while the lease lives.
  std::shared_ptr<const void> sibling_hold;
};

OperationLease::OperationLease(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool OperationLease::system_mutation() const { return state_->system_mutation; }

// The pointers refer into the shared state and are valid only while a lease keeps that state
// alive.
std::vector<const platform::NamedEvent*> OperationLease::events() const {
  std::vector<const platform::NamedEvent*> held;
  for (const platform::NamedEvent& event : state_->events) held.push_back(&event);
  return held;
}

// Walks the companion's image from the DOS header over the PE header to the section table, and
// looks there for one section that holds the expected capability record. The numbers read from the
// file are checked against limits before they decide what is read next, since a damaged image
// could name any offset or count.
Result<void> check_companion_mutation_capability(const ImageReader& image) {
  std::array<std::byte, kDosHeaderBytes> dos{};
  if (auto read = image.read_exact(0, dos); !read) return read;
  if (dos[0] != std::byte{'M'} || dos[1] != std::byte{'Z'}) {
    return fail("The companion is not a supported Windows image.");
  }
  const std::uint32_t header_offset = base::FixedRecord<DosHeader::kBytes>(dos)[DosHeader::header_offset];
  if (header_offset < kMinPeHeaderOffset || header_offset > kMaxPeHeaderOffset) {
    return fail("Invalid companion PE header.");
  }
  std::array<std::byte, kPeHeaderBytes> header{};
  if (auto read = image.read_exact(header_offset, header); !read) return read;
  const base::FixedRecord<PeHeader::kBytes> pe_header(header);
  const std::uint16_t sections = pe_header[PeHeader::sections];
  const std::uint16_t optional_bytes = pe_header[PeHeader::optional_bytes];
  const bool signature = header[0] == std::byte{'P'} && header[1] == std::byte{'E'} && header[2] == std::byte{0} &&
                         header[3] == std::byte{0};
  if (!signature || sections < 1 || sections > kMaxSections || optional_bytes < kMinOptionalHeaderBytes ||
      optional_bytes > kMaxOptionalHeaderBytes) {
    return fail("Invalid companion section table.");
  }
  // Computed in 64 bits so the sum cannot wrap. With the PE header at 128 and an optional header
  // of 240 bytes, the table starts at 128 + 24 + 240 = 392, and the entry with index 2 at 392 + 2
  // * 40 = 472.
  const std::uint64_t table = std::uint64_t{header_offset} + kPeHeaderBytes + optional_bytes;
  std::array<std::byte, kSectionEntryBytes> entry{};
  std::uint16_t index = 0;
  // On a match the loop stops with `entry` holding that section and `index` pointing at it; `index
  // == sections` afterwards means that none was found.
  for (; index < sections; ++index) {
    if (auto read = image.read_exact(table + index * kSectionEntryBytes, entry); !read) return read;
    if (is_capability_section(entry)) break;
  }
  if (index == sections) {
    return fail("The companion does not implement mutation coordination. Update both signed apps.");
  }
  const base::FixedRecord<SectionEntry::kBytes> section(entry);
  const std::uint32_t raw_bytes = section[SectionEntry::raw_bytes];
  const std::uint32_t raw_offset = section[SectionEntry::raw_offset];
  const std::uint32_t characteristics = section[SectionEntry::characteristics];
  // The section must be large enough for the record and be plain read-only data: readable, but
  // neither writable, executable nor marked as code.
  if (raw_bytes < kMutationCapability.size() || raw_bytes > kMaxCapabilitySectionBytes ||
      (characteristics & kSectionRead) == 0 ||
      (characteristics & (kSectionWrite | kSectionExecute | kSectionCode)) != 0) {
    return fail("Unsafe companion mutation capability section.");
  }
  std::array<std::byte, kMutationCapability.size()> record{};
  if (auto read = image.read_exact(raw_offset, record); !read) return read;
  const bool same =
      std::equal(record.begin(), record.end(), kMutationCapability.begin(),
                 [](std::byte got, std::uint8_t want) { return std::to_integer<std::uint8_t>(got) == want; });
  if (base::FixedRecord<CapabilityRecord::kBytes>(record)[CapabilityRecord::version] != 1 || !same) {
    return fail("The companion mutation protocol is unsupported. Update both signed apps.");
  }
  // Goes on behind the first match, because a second section of that name would leave open which
  // record counts. `entry` is overwritten here, which is why the fields needed were read out
  // earlier.
  for (++index; index < sections; ++index) {
    if (auto read = image.read_exact(table + index * kSectionEntryBytes, entry); !read) return read;
    if (is_capability_section(entry)) return fail("Duplicate mutation protocol capability.");
  }
  return {};
}

// Gives the thread's live lease again if there is one, and otherwise builds a new state step by
// step. If a step fails, the unfinished state is dropped, and the events created so far close with
// it.
Result<OperationLease> acquire_operation_lease(bool system_mutation, SiblingInstallation& sibling) {
  if (std::shared_ptr<OperationLease::State> live = current_lease.lock()) {
    // A live lease cannot be widened: a system mutation inside a plain operation is refused as
    // busy. The other way round, a plain operation inside a system mutation shares the stronger
    // lease.
    if (system_mutation && !live->system_mutation) return fail(ErrorKind::busy, kLeaseBusyText);
    return OperationLease(std::move(live));
  }
  auto state = std::make_shared<OperationLease::State>();
  state->system_mutation = system_mutation;
  auto operation = create_lease_event(kOperationEventName);
  if (!operation) return std::unexpected(operation.error());
  state->events.push_back(std::move(*operation));
  if (system_mutation) {
    auto mutation = create_lease_event(kSystemMutationEventName);
    if (!mutation) return std::unexpected(mutation.error());
    state->events.push_back(std::move(*mutation));
    auto registered = sibling.registered_sibling();
    if (!registered) return std::unexpected(registered.error());
    // Without a registered sibling there is no one to coordinate with, and the events alone make
    // up the lease.
    if (*registered) {
      // The installation is held before its image is opened and examined, and the hold then moves
      // into the state, so it covers the check as well as the mutation that follows.
      auto hold = sibling.assert_protected_installation(**registered);
      if (!hold) return std::unexpected(with_context(kSiblingUnverifiedPrefix, hold.error()));
      auto image = sibling.open_executable(**registered);
      if (!image) return std::unexpected(image.error());
      if (auto capable = check_companion_mutation_capability(**image); !capable) {
        return std::unexpected(capable.error());
      }
      state->sibling_hold = std::move(*hold);
    }
  }
  // The slot is set last, so a nested call cannot find a lease whose checks have not finished.
  current_lease = state;
  return OperationLease(std::move(state));
}

void keep_operation_lease_until_exit(OperationLease lease) {
  // Held by the process itself, and so released only by its end.
  static std::mutex guard;
  static std::vector<std::shared_ptr<OperationLease::State>> kept;
  // Without this the slot would go on finding the kept state and share it. Once it is cleared, a
  // further acquisition on this thread meets the existing event and is refused as busy.
  current_lease.reset();
  const std::scoped_lock lock(guard);
  kept.push_back(std::move(lease.state_));
}

std::optional<OperationLease> current_operation_lease() {
  if (std::shared_ptr<OperationLease::State> live = current_lease.lock()) return OperationLease(std::move(live));
  return std::nullopt;
}

// Adds borrowed pointers, so the lease must outlive the start of the child. After a failure the
// list may be partly filled, and the program must not be started with it.
Result<void> hand_over_operation_lease(platform::ChildProgram& program, const OperationLease& lease) {
  for (const platform::NamedEvent* event : lease.events()) {
    if (event->native_handle() < 0) return fail("Cannot transfer the mutation lease to its suspended worker.");
    program.inherited_events.push_back(event);
  }
  return {};
}

// Windows starts the child suspended and duplicates the handles into it; here
// the child inherits them at its start, so it never runs without the lease.
Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program) {
  // The further reference keeps the events open until the child holds its own.
  const std::optional<OperationLease> lease = current_operation_lease();
  // The slot belongs to the thread, so the worker gets the events only when started from the
  // thread that acquired the lease. Without a live lease it is started with the program as given.
  if (lease) {
    if (auto handed = hand_over_operation_lease(program, *lease); !handed) return std::unexpected(handed.error());
  }
  return platform::Child::start(std::move(program));
}

// The erased pointer owns a whole OperationLease, so dropping its last copy gives up this share of
// the state.
Result<std::shared_ptr<void>> LeaseCoordination::acquire_system_mutation_lease() {
  auto lease = acquire_operation_lease(true, sibling_);
  if (!lease) return std::unexpected(lease.error());
  return std::shared_ptr<void>(std::make_shared<OperationLease>(std::move(*lease)));
}

Result<platform::Child> LeaseCoordination::spawn_coordinated_worker(platform::ChildProgram program) {
  // The qualified name reaches the free function; unqualified, the call would find this method and
  // recurse.
  return broker::spawn_coordinated_worker(std::move(program));
}

}  // namespace quillet::broker
