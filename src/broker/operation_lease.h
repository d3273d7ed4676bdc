#pragma once

// The machine-wide operation lease: changes to the system exclude each other
// across every process of this program and, for system mutations, the sibling
// application of the suite. A busy lease is refused with a text, never waited
// for. The lease is two named events held open; a child that carries out part
// of the change inherits them, so the lease outlives a parent that dies first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"
#include "platform/named_event.h"
#include "windows_services/driver_service.h"

namespace quillet::broker {

inline constexpr std::string_view kOperationEventName = "Global\\Velmora.QuilletDriver.Operation";
inline constexpr std::string_view kSystemMutationEventName = "Global\\Velmora.Qorvex.SystemMutation";

inline constexpr std::string_view kLeaseBusyText =
    "Another driver or system operation is running. Wait for it to finish, then try again.";
inline constexpr std::string_view kLeaseBlockedPrefix =
    "System changes are blocked: the shared coordination lease is busy or unavailable (Windows ";
inline constexpr std::string_view kSiblingUnverifiedPrefix =
    "The registered PC Morrowby installation could not be verified: ";

// The SID text that builds the events' security descriptor.
inline constexpr std::size_t kMaxSidUnits = 256;
// The token's user information is this many bytes at least and at most.
inline constexpr std::size_t kMinTokenUserBytes = 16;
inline constexpr std::size_t kMaxTokenUserBytes = 65'536;

// Marks an executable of the suite as speaking the shared mutation protocol:
// the tag, then two little-endian 32-bit numbers, both 1.
inline constexpr std::string_view kMutationCapabilityTag = "QORVEX-MUTATE-V1";
inline constexpr std::array<std::uint8_t, 24> kMutationCapability = [] {
  std::array<std::uint8_t, 24> record{};
  for (std::size_t i = 0; i < kMutationCapabilityTag.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(kMutationCapabilityTag[i]);
  }
  record[16] = 1;
  record[20] = 1;
  return record;
}();

// The PE header limits the capability check holds a sibling's image to.
inline constexpr std::uint32_t kMinPeHeaderOffset = 64;
inline constexpr std::uint32_t kMaxPeHeaderOffset = 1'048'576;
inline constexpr std::uint16_t kMaxSections = 96;
inline constexpr std::uint16_t kMinOptionalHeaderBytes = 112;
inline constexpr std::uint16_t kMaxOptionalHeaderBytes = 4'096;
inline constexpr std::uint32_t kMaxCapabilitySectionBytes = 4'096;

// An open executable read only by exact reads at absolute offsets; a read
// that cannot be filled (a file too short included) fails with its text.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual Result<void> read_exact(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// Whether an executable carries this program's capability record in its one
// `.qorvex` section.
Result<void> check_companion_mutation_capability(const ImageReader& image);

// What a system-mutation lease needs to know of the sibling application. The
// registration, installation and signature checks live with the companion
// registration and are handed in.
class SiblingInstallation {
 public:
  virtual ~SiblingInstallation() = default;
  // The sibling's registered executable, or nothing when it is not registered.
  virtual Result<std::optional<std::filesystem::path>> registered_sibling() = 0;
  // The protected-installation and signature check; the answer keeps the
  // sibling's folders and executable locked until it is dropped.
  virtual Result<std::shared_ptr<const void>> assert_protected_installation(const std::filesystem::path& path) = 0;
  virtual Result<std::unique_ptr<ImageReader>> open_executable(const std::filesystem::path& path) = 0;
};

// One reference to the lease of the thread that acquired it; the lease is
// released with its last reference. References stay on that thread.
class OperationLease {
 public:
  struct State;
  explicit OperationLease(std::shared_ptr<State> state);

  // Whether the suite-wide system-mutation event is part of it.
  bool system_mutation() const;
  // The held events in creation order.
  std::vector<const platform::NamedEvent*> events() const;

 private:
  friend void keep_operation_lease_until_exit(OperationLease lease);
  std::shared_ptr<State> state_;
};

// Takes the lease, or joins the live lease of this thread. A nested
// acquisition for a system mutation is refused as busy while the thread's
// live lease was taken without one: joining it would let a system change run
// without the suite-wide event and the sibling's checks.
Result<OperationLease> acquire_operation_lease(bool system_mutation, SiblingInstallation& sibling);

// Gives up the reference without closing anything: the lease stays held until
// the process ends, and this thread holds no current lease any more.
void keep_operation_lease_until_exit(OperationLease lease);

// The calling thread's live lease, if any.
std::optional<OperationLease> current_operation_lease();

// Gives the child about to start the lease's events; fails with the transfer
// text when one of them is no longer open.
Result<void> hand_over_operation_lease(platform::ChildProgram& program, const OperationLease& lease);

// Starts the child; when the calling thread holds a live lease the child
// inherits its events from its first instruction on and keeps the lease busy
// until it ends, even after this process lets go.
Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program);

// The lease as the driver service takes it for its mutating scripts.
class LeaseCoordination final : public windows_services::OperationCoordination {
 public:
  explicit LeaseCoordination(SiblingInstallation& sibling) : sibling_(sibling) {}
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override;
  Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program) override;

 private:
  SiblingInstallation& sibling_;
};

}  // namespace quillet::broker
