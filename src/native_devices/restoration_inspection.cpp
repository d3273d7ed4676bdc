/*
 * Compares a present device with two recorded driver states, the one after an installation and the
 * one before it. Both entry points open the device in a private set, find the previous INF's
 * package, build a driver list limited to that INF and read its nodes through one shared reader.
 * inspect_recorded_device fails at the first mismatch and returns the open set, the chosen node
 * and the package handles together. inspect_candidates_for_recorded_inf gathers candidates and
 * blockers into plain data and lets everything it opened go. The live state read at opening is the
 * reference for both, and both observe the device again before they succeed with a staged package.
 */
#include "native_devices/restoration_inspection.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "candidates/driver_version.h"
#include "hardware_queries/target_matching.h"
#include "json/record.h"
#include "native_devices/recorded_device.h"
#include "native_devices/recorded_states.h"
#include "native_devices/restoration_support.h"
#include "native_devices/wide_text.h"

namespace quillet::native_devices {
namespace {

// CM_PROB_FAILED_START, CM_PROB_REGISTRY and CM_PROB_FAILED_POST_START, besides no problem.
constexpr std::array<std::uint32_t, 4> kAcceptedProblemCodes{0, 10, 19, 43};

// Splits the packed value into four 16-bit parts, highest first, without zero padding. For
// example, 0x001F000F00650A96 gives "31.15.101.2710".
std::string format_node_version(std::uint64_t packed) {
  return std::to_string((packed >> 48) & 0xFFFF) + "." + std::to_string((packed >> 32) & 0xFFFF) + "." +
         std::to_string((packed >> 16) & 0xFFFF) + "." + std::to_string(packed & 0xFFFF);
}

// Gives hardware IDs one normal form, so that two readings can be compared as plain vectors
// whatever their order or letter case. Lowering has to come before sorting, or IDs that differ
// only in case could sort differently. Duplicates stay, so a changed count also shows as a
// difference.
std::vector<std::string> lower_sorted(std::vector<std::string> ids) {
  for (std::string& id : ids) id = base::ascii_lower(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Stricter than same_recorded_driver_state, which the "already at the previous driver" checks use
// alone. Here the same driver with another problem code counts as a change.
bool same_state_and_problem(const model::DriverState& first, const model::DriverState& second) {
  return same_recorded_driver_state(first, second) && first.problem_code == second.problem_code;
}

bool has_control_character(std::string_view text) {
  // U+0000 to U+001F and U+007F to U+009F; the latter are two UTF-8 bytes from C2 80 to C2 9F.
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control character
    // in the comparison below.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return true;
  }
  return false;
}

// The order of the conditions matters: each optional is tested before it is read, and the UTF-8
// check runs before has_control_character, which relies on it. The provider limit counts bytes,
// not characters.
bool complete_record(const model::DriverState& state) {
  return state.inf && is_oem_inf_name(*state.inf) && state.version &&
         candidates::parse_driver_version(*state.version) && state.provider && !state.provider->empty() &&
         state.provider->size() <= kMaxRecordedProviderBytes && base::is_valid_utf8(*state.provider) &&
         !has_control_character(*state.provider);
}

// The device opened in a private set of its own, with its live state.
struct OpenedDevice {
  platform::DeviceInfoSet set;
  // Belongs to the set above and has to travel with it; inspect_recorded_device hands both on
  // together.
  platform::DeviceInfoData data{};
  // The snapshot taken at opening, against which later observations are compared.
  model::DriverState live{};
};

// Finds the device twice, by node lookup and by opening it in the new set, and accepts it only if
// both agree. The live state is read last, through the set that the caller goes on using.
Result<OpenedDevice> open_recorded_device(const model::DriverState& post_install) {
  const auto node = platform::locate_device_node(post_install.device_id);
  if (!node) {
    return fail(ErrorKind::not_found, kNotInDeviceTreeText);
  }
  auto set = platform::DeviceInfoSet::create_empty();
  if (!set) {
    return fail(windows_error(kCannotCreateInspectionSetText, set.error()));
  }
  OpenedDevice opened{std::move(*set)};
  if (const std::uint32_t error = opened.set.open_device(post_install.device_id, opened.data);
      error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotOpenRecordedDeviceText, error));
  }
  // The ID was resolved twice, so a device that was removed and enumerated anew in between can
  // show up as a different node.
  if (opened.data.dev_inst != *node) {
    return fail(kDeviceChangedDuringInspectionText);
  }
  auto live = observe_device_identity(opened.set, opened.data);
  if (!live) {
    return fail(live.error());
  }
  // Instance IDs are compared without regard to ASCII case, as in check_recovery_record_pair, so a
  // different spelling alone is no mismatch.
  if (!base::equal_ignore_ascii_case(live->device_id, post_install.device_id)) {
    return fail(kDifferentInstanceText);
  }
  opened.live = std::move(*live);
  return opened;
}

// The device's compatible driver list restricted to the recorded INF; the
// caller destroys it with the set.
Result<void> build_recorded_candidate_list(OpenedDevice& opened, const std::filesystem::path& recorded_inf) {
  // The present parameters are read first and then amended, so that settings this function does
  // not touch are written back unchanged.
  platform::DeviceInstallParams params;
  if (const std::uint32_t error = opened.set.get_install_params(opened.data, params);
      error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotPrepareInspectionText, error));
  }
  auto units = to_wide(recorded_inf.string());
  if (!units) {
    return fail(kRecordedInfPathInvalidText);
  }
  // The extra unit is the terminating null. A path of exactly kMaxPathUnits units is therefore
  // refused, and the copy below cannot overrun driver_path.
  if (units->size() + 1 > platform::kMaxPathUnits) {
    return fail(kRecordedInfPathLimitText);
  }
  // With this flag Windows takes the driver path as one INF file instead of a folder to search.
  params.flags |= platform::kDiEnumSingleInf;
  // Lets the list include drivers that their INF excludes from selection, which would otherwise be
  // missing without an error.
  params.flags_ex |= platform::kDiFlagsExAllowExcludedDrivers;
  // Clears whatever path was there before, so the shorter copy that follows is null-terminated and
  // has no old tail.
  params.driver_path.fill(u'\0');
  std::copy(units->begin(), units->end(), params.driver_path.begin());
  if (const std::uint32_t error = opened.set.set_install_params(opened.data, params);
      error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotRestrictInspectionText, error));
  }
  // Must follow set_install_params, since the list is built from the parameters in force at that
  // moment.
  if (const std::uint32_t error = opened.set.build_compatible_driver_list(opened.data);
      error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotInspectCandidatesText, error));
  }
  return {};
}

// Calls `each` with every node of the list, at most 256 of them.
template <class EachNode>
Result<void> for_each_candidate_node(const OpenedDevice& opened, EachNode&& each) {
  // Has no end condition of its own: the loop ends when Windows reports no more items, on an
  // error, on the limit, or when the callback fails.
  for (std::uint32_t index = 0;; ++index) {
    platform::DriverInfoData node;
    if (const std::uint32_t error = opened.set.enum_compatible_driver(opened.data, index, node);
        error != platform::kErrorSuccess) {
      if (error == platform::kErrorNoMoreItems) return {};
      return fail(windows_error(kCannotEnumerateCandidatesText, error));
    }
    // Checked after the node was fetched, so a list of exactly 256 nodes still succeeds: index 256
    // then reports no more items. Only a 257th node reaches this failure, and the callback never
    // sees it.
    if (index == kMaxRecordedInfNodes) {
      return fail(kCandidateLimitText);
    }
    if (auto handled = each(node); !handled) {
      return handled;
    }
  }
}

// The recorded INF's path in the INF folder and its Driver Store copy, which
// must publish that very INF again; nothing when the package is not staged.
Result<std::optional<std::filesystem::path>> locate_recorded_package(const std::filesystem::path& recorded_inf) {
  auto location = resolve_driver_store_location(recorded_inf);
  // An error and an empty location both go back unchanged, so callers have to test the result
  // first and then the optional inside it.
  if (!location || !*location) {
    return location;
  }
  // Maps the Driver Store copy back to a published INF. If the trip does not end at the starting
  // path, the two do not describe one package and the location is not used.
  auto published = resolve_published_inf(**location);
  if (!published) {
    return fail(published.error());
  }
  if (!same_path_text(published->string(), recorded_inf.string())) {
    return fail(kInconsistentMappingText);
  }
  return location;
}

}  // namespace

RecordedDeviceInspection::~RecordedDeviceInspection() {
  if (set) {
    // The driver list belongs to the set, so it has to be destroyed while the set is still open.
    set->destroy_compatible_driver_list(device);
    set.reset();
  }
}

// Compares records only and does not touch the device. The problem code is required to be zero for
// the previous state alone; the post-install state may carry one, and check_recorded_device_state
// later limits which codes are accepted.
Result<void> check_recovery_record_pair(const model::DriverState& post_install, const model::DriverState& previous) {
  if (!is_device_instance_identity(post_install.device_id) ||
      !base::equal_ignore_ascii_case(post_install.device_id, previous.device_id)) {
    return fail(kDifferentInstanceRecordText);
  }
  if (!complete_record(post_install) || !complete_record(previous)) {
    return fail(kIncompleteRecordText);
  }
  if (previous.problem_code != 0) {
    return fail(kUnhealthyPreviousText);
  }
  return {};
}

// Works on its arguments alone and asks Windows nothing. Blockers are added in a fixed order and
// do not exclude each other, and the list is never empty because six of them are added every time.
RecordedCandidateReport assess_recovery_device(const model::DriverState& post_install,
                                               const model::DriverState& previous, const model::DriverState& live,
                                               bool package_staged, std::vector<model::NativeCandidate> candidates) {
  RecordedCandidateReport report;
  model::RecoveryDevice& device = report.device;
  device.device_id = post_install.device_id;
  device.current_version = live.version;
  device.previous_version = previous.version;
  // Taken here because the vector is moved into the report at the end.
  device.candidate_count = candidates.size();
  device.current_matches_recorded = same_state_and_problem(live, post_install);
  // A candidate counts only if it is the recorded driver and was also matched through one of the
  // device's own hardware IDs. Zero and more than one each lead to their own blocker below.
  const auto exact = std::count_if(candidates.begin(), candidates.end(), [](const model::NativeCandidate& candidate) {
    return candidate.matches_recorded_target && candidate.matches_exact_hardware_id;
  });
  using model::RecoveryBlocker;
  if (!device.current_matches_recorded) device.blockers.push_back(RecoveryBlocker::CurrentDriverChanged);
  // Can appear together with CurrentDriverChanged, for instance when the device has gone back to
  // the previous driver since the installation was recorded.
  if (same_recorded_driver_state(live, previous)) device.blockers.push_back(RecoveryBlocker::AlreadyAtRecordedTarget);
  // The caller passes no candidates in this case, so NoExactRecordedCandidate follows as well.
  if (!package_staged) device.blockers.push_back(RecoveryBlocker::TargetPackageNotStaged);
  if (exact == 0) device.blockers.push_back(RecoveryBlocker::NoExactRecordedCandidate);
  if (exact > 1) device.blockers.push_back(RecoveryBlocker::AmbiguousRecordedCandidate);
  for (const RecoveryBlocker always :
       {RecoveryBlocker::PackageAuthenticationRequired, RecoveryBlocker::PackageEffectsReviewRequired,
        RecoveryBlocker::RecordedBackupIdentityRequired, RecoveryBlocker::CurrentWindowsPolicyReviewRequired,
        RecoveryBlocker::ProtectedRecoveryPlanRequired, RecoveryBlocker::RecoveryExecutionNotEnabled}) {
    device.blockers.push_back(always);
  }
  report.candidates = std::move(candidates);
  return report;
}

// Reads one node in two calls, first for the size and then for the data, and checks its origin
// before filling in the candidate. An error here is not a reason to skip the node: both callers
// end the enumeration and pass the error on.
Result<model::NativeCandidate> read_compatible_driver_details(const platform::DeviceInfoSet& set,
                                                              const platform::DeviceInfoData& device,
                                                              const platform::DriverInfoData& node,
                                                              const model::DriverState& previous,
                                                              const std::filesystem::path& recorded_inf,
                                                              std::span<const std::string> live_hardware_ids) {
  std::uint32_t size = 0;
  // With an empty buffer the expected answer is "insufficient buffer" and the needed size.
  // Anything else, even success, is refused, and the size must cover the fixed structure and stay
  // within 65,536 bytes before memory is allocated for it.
  const std::uint32_t sized = set.get_driver_detail(device, node, {}, size);
  if (sized != platform::kErrorInsufficientBuffer || size < platform::kDriverDetailSize ||
      size > kMaxRecordedDetailBytes) {
    return fail(windows_error(kCannotSizeDetailsText, sized));
  }
  AlignedBuffer buffer(size);
  const std::uint32_t detail_size = platform::kDriverDetailSize;
  // Windows expects the structure to begin with its own fixed size, not the size of the larger
  // buffer, and rejects the call otherwise.
  std::memcpy(buffer.bytes().data(), &detail_size, sizeof detail_size);
  std::uint32_t returned = 0;
  const std::uint32_t read = set.get_driver_detail(device, node, buffer.bytes(), returned);
  if (read != platform::kErrorSuccess || returned > size) {
    return fail(windows_error(kCannotReadDetailsText, read));
  }
  // The view reaches at least to the end of the fixed structure, even if fewer bytes were
  // reported. It stays inside the buffer, because size was checked to be no smaller than
  // detail_size and no smaller than returned.
  const std::span<const std::byte> bytes = std::as_const(buffer).bytes().first(std::max(returned, detail_size));
  // Offsets are in bytes but lengths are in UTF-16 units, hence the doubling.
  const auto field = [&](std::size_t at, std::size_t units) { return wide_units(bytes.subspan(at, units * 2)); };

  auto inf_file = read_driver_text(field(platform::kDriverDetailInfFileNameAt, platform::kMaxPathUnits));
  if (!inf_file) {
    return fail(inf_file.error());
  }
  auto published = resolve_published_inf(*inf_file);
  if (!published) {
    return fail(published.error());
  }
  // The node's INF is first mapped to its published path, so that both sides of the comparison are
  // paths of the same kind.
  if (!same_path_text(published->string(), recorded_inf.string())) {
    return fail(kCandidateFromOtherPackageText);
  }
  if (returned < kMinRecordedIdentityDetailBytes) {
    return fail(kOmittedHardwareIdText);
  }
  // The hardware ID is the variable tail of the structure, so its extent comes from the number of
  // bytes returned and not from a fixed length.
  auto hardware_id = read_driver_text(
      field(platform::kDriverDetailHardwareIdAt, (returned - platform::kDriverDetailHardwareIdAt) / 2));
  if (!hardware_id) {
    return fail(hardware_id.error());
  }
  platform::DriverInstallParams params;
  if (const std::uint32_t error = set.get_driver_install_params(device, node, params);
      error != platform::kErrorSuccess) {
    return fail(windows_error(kCannotReadRankingText, error));
  }
  model::NativeCandidate candidate;
  candidate.published_inf = published->filename().string();
  if (!base::is_valid_utf8(candidate.published_inf)) {
    return fail(kInvalidPublishedNameText);
  }
  candidate.version = format_node_version(node.driver_version);
  for (const auto& [text, units] : {std::pair{&candidate.provider, std::span<const char16_t>(node.provider_name)},
                                    std::pair{&candidate.description, std::span<const char16_t>(node.description)}}) {
    auto read_text = read_driver_text(units);
    if (!read_text) {
      return fail(read_text.error());
    }
    *text = std::move(*read_text);
  }
  auto section = read_driver_text(field(platform::kDriverDetailSectionNameAt, platform::kMaxNameUnits));
  if (!section) {
    return fail(section.error());
  }
  candidate.section = std::move(*section);
  candidate.hardware_id = std::move(*hardware_id);
  candidate.rank = params.rank;
  candidate.install_flags = params.flags;
  // Must come after the fields above are filled in, because the comparison reads the candidate
  // itself.
  candidate.matches_recorded_target = matches_recorded_target(candidate, previous);
  // An empty ID never counts as exact. A node that Windows offers through a compatible ID alone
  // stays in the results with this flag false.
  hardware_queries::IdList remaining = live_hardware_ids;
  candidate.matches_exact_hardware_id =
      !candidate.hardware_id.empty() && hardware_queries::next_id_equal_ignore_case(remaining, candidate.hardware_id);
  return candidate;
}

Result<catalog_readers::CatalogSignature> inspect_native_candidate_files(const std::filesystem::path& driver_store_inf,
                                                                         std::string_view section,
                                                                         const RestorationServices& services) {
  auto staged = services.resolve_driver_store_inf(driver_store_inf, section);
  if (!staged) {
    return fail(staged.error());
  }
  // Only the signature leaves the function; the handles are let go with the local result.
  // inspect_recorded_device calls the service directly because it has to keep them.
  return std::move(staged->signature);
}

namespace {

// The previous driver's published INF, held up to its folder, and its package in the Driver Store.
struct RecordedPackage {
  std::filesystem::path inf{};
  InfHold hold{};
  std::filesystem::path driver_store_inf{};
};

// Takes the hold on the INF before looking up its package, so the mapping is read while the hold
// is in place. If a later step fails, the hold is dropped on return.
Result<RecordedPackage> hold_recorded_package(const model::DriverState& previous, const RestorationServices& services) {
  if (!previous.inf) {
    return fail(kRecordedInfMissingText);
  }
  auto recorded_inf = inf_path_in_system_directory(*previous.inf);
  if (!recorded_inf) {
    return fail(recorded_inf.error());
  }
  if (!recorded_inf->has_parent_path()) {
    return fail(kMissingInfDirectoryText);
  }
  // The INF's own folder is the boundary, so the hold reaches no higher than that.
  auto hold = services.check_trusted_boundary(*recorded_inf, recorded_inf->parent_path());
  if (!hold) {
    return fail(hold.error());
  }
  auto driver_store_inf = locate_recorded_package(*recorded_inf);
  if (!driver_store_inf) {
    return fail(driver_store_inf.error());
  }
  // Here an unstaged package is an error, whereas inspect_candidates_for_recorded_inf reports it
  // as a blocker.
  if (!*driver_store_inf) {
    return fail(kNoLongerStagedText);
  }
  return RecordedPackage{std::move(*recorded_inf), std::move(*hold), std::move(**driver_store_inf)};
}

// The one node of the device's candidate list that is the recorded driver for an exact hardware ID.
struct ExactCandidate {
  model::NativeCandidate candidate{};
  // Kept beside the candidate because Windows identifies a driver by this node, not by the text
  // read from it.
  platform::DriverInfoData node{};
};

// On success the driver list is left in the set on purpose, because the returned node belongs to
// it. The caller moves the set into the inspection, whose destructor destroys the list.
Result<ExactCandidate> find_exact_candidate(OpenedDevice& opened, const model::DriverState& previous,
                                            const std::filesystem::path& recorded_inf,
                                            const std::vector<std::string>& hardware_ids) {
  if (auto built = build_recorded_candidate_list(opened, recorded_inf); !built) {
    return fail(built.error());
  }
  std::optional<model::NativeCandidate> exact;
  platform::DriverInfoData exact_node;
  auto enumerated = for_each_candidate_node(opened, [&](const platform::DriverInfoData& node) -> Result<void> {
    auto candidate =
        read_compatible_driver_details(opened.set, opened.data, node, previous, recorded_inf, hardware_ids);
    if (!candidate) {
      return fail(candidate.error());
    }
    if (candidate->matches_recorded_target && candidate->matches_exact_hardware_id) {
      // A second match ends the search at once. Taking the first would make the choice depend on
      // enumeration order.
      if (exact) {
        return fail(kMoreThanOneExactText);
      }
      exact = std::move(*candidate);
      exact_node = node;
    }
    return {};
  });
  if (!enumerated) {
    return fail(enumerated.error());
  }
  if (!exact) {
    return fail(kNoExactCandidateText);
  }
  return ExactCandidate{std::move(*exact), exact_node};
}

// The package of the driver the device has now, which the restoration exports
// first, so it must be in the Driver Store and authenticated.
Result<StagedPackageInspection> inspect_current_package(const OpenedDevice& opened,
                                                        const RestorationServices& services) {
  if (!opened.live.inf) {
    return fail(kMissingCurrentInfText);
  }
  auto current_inf = inf_path_in_system_directory(*opened.live.inf);
  if (!current_inf) {
    return fail(current_inf.error());
  }
  auto current_location = resolve_driver_store_location(*current_inf);
  if (!current_location) {
    return fail(current_location.error());
  }
  if (!*current_location) {
    return fail(kCurrentNotExportableText);
  }
  // Comes from the device's own property, because the driver list in the set covers only the
  // previous INF and need not contain the current driver.
  auto current_section = read_recorded_device_text(opened.set, opened.data, platform::DeviceProperty::DriverInfSection);
  if (!current_section) {
    return fail(current_section.error());
  }
  auto current = services.resolve_driver_store_inf(**current_location, *current_section);
  if (!current) {
    return fail(current.error());
  }
  if (!current->signature.authenticated) {
    return fail(kCurrentNotAuthenticatedText);
  }
  // Returned whole, so that the package handles stay open for the caller.
  return current;
}

}  // namespace

// Each step relies on those before it: the record pair is checked before its fields are used, the
// hold comes before the candidate search, and the INF section needed to inspect the package is
// known only from the exact candidate. The first failure is returned, so a missing candidate is
// reported before a changed driver.
Result<RecordedDeviceInspection> inspect_recorded_device(const model::DriverState& post_install,
                                                         const model::DriverState& previous,
                                                         const RestorationServices& services) {
  if (auto pair = check_recovery_record_pair(post_install, previous); !pair) {
    return fail(pair.error());
  }
  // Whatever is opened below is released by scope when a step fails.
  auto opened = open_recorded_device(post_install);
  if (!opened) {
    return fail(opened.error());
  }
  auto recorded = hold_recorded_package(previous, services);
  if (!recorded) {
    return fail(recorded.error());
  }
  auto hardware_ids = read_recorded_device_properties(opened->set, opened->data);
  if (!hardware_ids) {
    return fail(hardware_ids.error());
  }
  auto exact = find_exact_candidate(*opened, previous, recorded->inf, *hardware_ids);
  if (!exact) {
    return fail(exact.error());
  }
  if (!same_state_and_problem(opened->live, post_install)) {
    return fail(kCurrentDriverMismatchText);
  }
  // Still reachable after the check above, namely when both records describe the same driver.
  if (same_recorded_driver_state(opened->live, previous)) {
    return fail(kAlreadyRestoredText);
  }
  auto staged = services.resolve_driver_store_inf(recorded->driver_store_inf, exact->candidate.section);
  if (!staged) {
    return fail(staged.error());
  }
  // Compares the published INF with the staged package while the hold and the package handles are
  // both open.
  if (auto verified = services.verify_published_inf_copy(*staged, recorded->hold, recorded->driver_store_inf);
      !verified) {
    return fail(verified.error());
  }
  if (auto supported = check_restoration_support(opened->set, opened->data, opened->live, previous, staged->signature);
      !supported) {
    return fail(supported.error());
  }
  auto current = inspect_current_package(*opened, services);
  if (!current) {
    return fail(current.error());
  }
  RecordedDeviceInspection inspection;
  inspection.live = opened->live;
  inspection.previous = previous;
  inspection.exact = std::move(exact->candidate);
  inspection.hardware_ids = lower_sorted(std::move(*hardware_ids));
  inspection.staged_package = std::move(*staged);
  inspection.current_package = std::move(*current);
  inspection.inf_hold = std::move(recorded->hold);
  inspection.device = opened->data;
  inspection.node = exact->node;
  // The driver list moves along with the set, which keeps the node stored above usable. From here
  // on the destructor of the inspection is in charge of both.
  inspection.set.emplace(std::move(opened->set));
  // The package checks take time, so the device is examined once more before the result is handed
  // out. This is also where an unaccepted problem code is first refused.
  if (auto checked = check_recorded_device_state(inspection); !checked) {
    return fail(checked.error());
  }
  return inspection;
}

// Changes nothing in the inspection, so it can be repeated before each later step. It compares
// fresh readings with the stored snapshot, not with the original post-install record.
Result<void> check_recorded_device_state(const RecordedDeviceInspection& inspection) {
  // Tests the stored code; the comparison further down then requires the present code to equal it.
  // A device stored with code 10 that now reports 0 passes here but fails there as changed.
  if (std::find(kAcceptedProblemCodes.begin(), kAcceptedProblemCodes.end(), inspection.live.problem_code) ==
      kAcceptedProblemCodes.end()) {
    return fail(kUnsupportedProblemStateText);
  }
  const auto node = platform::locate_device_node(inspection.live.device_id);
  // A missing node, an inspection without a set and a different node all give the same answer, and
  // the set is known to exist for the lines below.
  if (!node || !inspection.set || *node != inspection.device.dev_inst) {
    return fail(kRemovedDuringReviewText);
  }
  auto hardware_ids = read_recorded_device_properties(*inspection.set, inspection.device);
  if (!hardware_ids) {
    return fail(hardware_ids.error());
  }
  if (lower_sorted(std::move(*hardware_ids)) != inspection.hardware_ids) {
    return fail(kHardwareIdentityChangedText);
  }
  auto observed = observe_device_identity(*inspection.set, inspection.device);
  if (!observed) {
    return fail(observed.error());
  }
  if (!same_state_and_problem(*observed, inspection.live)) {
    return fail(kCurrentDriverChangedText);
  }
  return check_restoration_support(*inspection.set, inspection.device, inspection.live, inspection.previous,
                                   inspection.staged_package.signature);
}

// The reporting counterpart of inspect_recorded_device. It takes no hold on the INF and does not
// inspect the current package; mismatches of driver or candidate become blockers, while failed
// Windows calls still end it with an error.
Result<RecordedCandidateReport> inspect_candidates_for_recorded_inf(const model::DriverState& post_install,
                                                                    const model::DriverState& previous,
                                                                    const RestorationServices& services) {
  auto opened = open_recorded_device(post_install);
  if (!opened) {
    return fail(opened.error());
  }
  if (!previous.inf) {
    return fail(kRecordedInfMissingText);
  }
  auto recorded_inf = inf_path_in_system_directory(*previous.inf);
  if (!recorded_inf) {
    return fail(recorded_inf.error());
  }
  auto driver_store_inf = locate_recorded_package(*recorded_inf);
  if (!driver_store_inf) {
    return fail(driver_store_inf.error());
  }
  if (!*driver_store_inf) {
    // Returns before the driver list is built, with both the unstaged and the no-candidate blocker
    // set.
    return assess_recovery_device(post_install, previous, opened->live, false, {});
  }
  auto hardware_ids = read_recorded_device_properties(opened->set, opened->data);
  if (!hardware_ids) {
    return fail(hardware_ids.error());
  }
  // Declared after opened and before the list is built, so every later return, including a failed
  // build, destroys the list while the set is still open.
  struct ListGuard {
    OpenedDevice& opened;
    ~ListGuard() { opened.set.destroy_compatible_driver_list(opened.data); }
  } list{*opened};
  if (auto built = build_recorded_candidate_list(*opened, *recorded_inf); !built) {
    return fail(built.error());
  }
  std::vector<model::NativeCandidate> candidates;
  auto enumerated = for_each_candidate_node(*opened, [&](const platform::DriverInfoData& node) -> Result<void> {
    auto candidate =
        read_compatible_driver_details(opened->set, opened->data, node, previous, *recorded_inf, *hardware_ids);
    if (!candidate) {
      return fail(candidate.error());
    }
    // Keeps each node, matching or not, unlike find_exact_candidate, so the report can show what
    // Windows offered.
    candidates.push_back(std::move(*candidate));
    return {};
  });
  if (!enumerated) {
    return fail(enumerated.error());
  }
  RecordedCandidateReport report =
      assess_recovery_device(post_install, previous, opened->live, true, std::move(candidates));
  const auto exact = std::find_if(report.candidates.begin(), report.candidates.end(), [](const auto& candidate) {
    return candidate.matches_recorded_target && candidate.matches_exact_hardware_id;
  });
  // Searches report.candidates because the local vector has been moved from. With two exact
  // candidates the iterator is valid but the count is 2, so no package is inspected on the
  // strength of the first.
  const bool single_exact =
      exact != report.candidates.end() &&
      std::count_if(report.candidates.begin(), report.candidates.end(), [](const auto& candidate) {
        return candidate.matches_recorded_target && candidate.matches_exact_hardware_id;
      }) == 1;
  if (report.device.current_matches_recorded && single_exact) {
    auto assessment = inspect_native_candidate_files(**driver_store_inf, exact->section, services);
    if (assessment) {
      if (assessment->authenticated) {
        // Of the six blockers that are added every time, only this one can be lifted here, so a
        // report still has blockers afterwards.
        std::erase(report.device.blockers, model::RecoveryBlocker::PackageAuthenticationRequired);
      }
      // Written out before the assessment is moved into the report below. If the text cannot be
      // taken back as JSON, the device entry stays without it, but the report still receives the
      // signature.
      auto written = json::WrittenJson::from_text(json::write(*assessment));
      if (written) report.device.package_assessment = std::move(*written);
      report.package_assessment = std::move(*assessment);
    } else {
      // A failed package inspection is recorded as text and does not discard the candidates
      // already gathered.
      report.device.package_assessment_error = assessment.error().text;
    }
  }
  // Observes the device again so that the report describes one state throughout. A change of
  // driver or problem code since opening makes the whole report an error, not a further blocker.
  auto again = observe_device_identity(opened->set, opened->data);
  if (!again) {
    return fail(again.error());
  }
  if (!same_state_and_problem(opened->live, *again)) {
    return fail(kDriverChangedDuringInspectionText);
  }
  return report;
}

}  // namespace quillet::native_devices
