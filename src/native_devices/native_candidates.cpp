/*
 * Asks SetupAPI, without installing anything, which driver node of one INF fits a reviewed device,
 * and returns that node's hardware ID or an empty list. The portable check on the device and the
 * INF summary comes first; then the device is opened in an empty set, compared with the review,
 * and given a driver list built from that INF alone. Each node is inspected against the INF
 * summary, and the device is compared again afterwards, so a change during the walk is caught. A
 * plain mismatch gives an empty result, while malformed, changed or ambiguous data is a failure.
 * Reviewed ID lists must be in the form parse_reviewed_device_identities() returns.
 */
#include "native_devices/native_candidates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/utf8.h"
#include "candidates/driver_version.h"
#include "candidates/provider_words.h"
#include "hardware_queries/query_planner.h"
#include "hardware_queries/target_matching.h"
#include "native_devices/recorded_device.h"
#include "native_devices/recorded_states.h"
#include "native_devices/wide_text.h"

namespace quillet::native_devices {
namespace {

// Classes whose drivers are only ever reviewed, never confirmed natively.
constexpr std::array<std::string_view, 4> kReviewOnlyClasses{"firmware", "extension", "softwarecomponent",
                                                             "audioprocessingobject"};

// The four 16-bit parts packed as SetupAPI reports a node's version.
std::uint64_t packed_version(const candidates::DriverVersion& version) {
  std::uint64_t packed = 0;
  for (const std::uint16_t part : version) {
    packed = (packed << 16) | part;
  }
  return packed;
}

// The fixed fields of a driver detail before its hardware and compatible IDs.
struct DriverDetailFields {
  static constexpr std::size_t kBytes = platform::kDriverDetailHardwareIdAt;
  // Offset and length both count 16-bit units, and the offset starts from the hardware ID, not
  // from the start of the detail.
  static constexpr base::RecordField<kBytes, std::uint32_t> compat_offset{platform::kDriverDetailCompatIdsOffsetAt};
  static constexpr base::RecordField<kBytes, std::uint32_t> compat_length{platform::kDriverDetailCompatIdsLengthAt};
};

// A fixed wide field of the detail, `units` long, starting at byte `at`.
std::vector<char16_t> detail_field(std::span<const std::byte> bytes, std::size_t at, std::size_t units) {
  // `at` is in bytes but `units` is not, hence the doubling. subspan() checks no range, so the
  // caller must already know that the bytes are there.
  return wide_units(bytes.subspan(at, units * 2));
}

bool is_section_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNativeSectionBytes && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Folds ASCII letters only; other characters have to match exactly.
bool text_equal(std::string_view text, std::string_view expected) {
  return base::equal_ignore_ascii_case(text, expected);
}

// Destroys the driver list of the device, once built, when the inspection ends.
class CompatibleListGuard {
 public:
  // Keeps references, so the set and the device data must outlive the guard; declaring it after
  // both ensures that.
  CompatibleListGuard(platform::DeviceInfoSet& set, const platform::DeviceInfoData& data) : set_(set), data_(data) {}
  // A copy would destroy the same list a second time.
  CompatibleListGuard(const CompatibleListGuard&) = delete;
  CompatibleListGuard& operator=(const CompatibleListGuard&) = delete;
  ~CompatibleListGuard() {
    if (built_) set_.destroy_compatible_driver_list(data_);
  }
  // To be called only after the list was built; until then the destructor does nothing.
  void built() { built_ = true; }

 private:
  platform::DeviceInfoSet& set_;
  const platform::DeviceInfoData& data_;
  bool built_ = false;
};

// One node's hardware ID when it agrees with the reading, nothing when it does
// not match the device, or the failure.
Result<std::optional<std::string>> inspect_node(const platform::DeviceInfoSet& set,
                                                const platform::DeviceInfoData& data,
                                                const platform::DriverInfoData& node,
                                                const std::filesystem::path& canonical_inf,
                                                const catalog_readers::InfSummary& inf, std::uint64_t expected_version,
                                                ReviewedIds hardware_ids, ReviewedIds compatible_ids) {
  // The first call passes no buffer and is expected to fail with the needed size. Any other
  // result, or a size outside the bounds, ends the inspection before memory is reserved.
  std::uint32_t size = 0;
  const std::uint32_t sized = set.get_driver_detail(data, node, {}, size);
  if (sized != platform::kErrorInsufficientBuffer || size < platform::kDriverDetailSize ||
      size > kMaxNativeDetailBytes) {
    return fail(kCannotBoundDetailText);
  }
  AlignedBuffer buffer(size);
  const std::uint32_t detail_size = platform::kDriverDetailSize;
  // SetupAPI expects the size of the fixed structure in the first field, not the size of the
  // larger buffer.
  std::memcpy(buffer.bytes().data(), &detail_size, sizeof detail_size);
  std::uint32_t returned = 0;
  // The detail is fetched in a second call and may differ from the one measured, so the returned
  // size is checked against both the buffer and the fixed structure.
  if (set.get_driver_detail(data, node, buffer.bytes(), returned) != platform::kErrorSuccess || returned > size ||
      returned < platform::kDriverDetailSize) {
    return fail(kDetailChangedText);
  }
  // Later reads see just the bytes the call reported, not the unused end of the buffer.
  const std::span<const std::byte> bytes = std::as_const(buffer).bytes().first(returned);

  auto inf_file =
      read_native_text_field(detail_field(bytes, platform::kDriverDetailInfFileNameAt, platform::kMaxPathUnits));
  if (!inf_file) {
    return fail(inf_file.error());
  }
  // Both paths go through the same resolution before they are compared, so two spellings of one
  // file do not count as different INFs.
  auto node_inf = platform::resolve_final_path(*inf_file);
  if (!node_inf) {
    return fail(kCannotResolveNativeInfText);
  }
  // The list was limited to one INF, so a node from elsewhere fails the whole inspection and is
  // not skipped.
  if (*node_inf != canonical_inf) {
    return fail(kNodeFromAnotherInfText);
  }

  if (returned < kMinNativeIdentityDetailBytes || returned % 2 != 0) {
    return fail(kInvalidIdentityBoundsText);
  }
  // What follows the fixed fields is one run of 16-bit units: the hardware ID, its terminator,
  // then the compatible IDs. The size checks above keep the subtraction from wrapping.
  const std::size_t area_units = (returned - platform::kDriverDetailHardwareIdAt) / 2;
  const std::vector<char16_t> area = detail_field(bytes, platform::kDriverDetailHardwareIdAt, area_units);
  auto hardware_id = read_native_text_field(area);
  if (!hardware_id) {
    return fail(hardware_id.error());
  }
  const auto fields = base::FixedRecord<DriverDetailFields::kBytes>::at(base::ByteView(bytes));
  if (!fields) {
    return fail(kInvalidIdentityBoundsText);
  }
  const std::uint32_t compat_offset = (*fields)[DriverDetailFields::compat_offset];
  const std::uint32_t compat_length = (*fields)[DriverDetailFields::compat_length];
  // Testing the offset first keeps the subtraction from wrapping, and no sum of two untested
  // values is formed. With 40 units, offset 30 and length 12, 10 units remain and the node is
  // refused.
  if (compat_offset > area_units || area_units - compat_offset < compat_length) {
    return fail(kInvalidCompatibleBoundsText);
  }
  // A present list must start right after the hardware ID's terminator and end in a zero unit: an
  // ID of 20 units requires offset 21. A length of zero means no list, and testing it first also
  // keeps the index of the last unit valid.
  if (compat_length != 0) {
    const std::size_t hardware_units =
        static_cast<std::size_t>(std::find(area.begin(), area.end(), u'\0') - area.begin());
    if (hardware_units + 1 != compat_offset || area[compat_offset + compat_length - 1] != u'\0') {
      return fail(kMalformedCompatibleListText);
    }
  }

  auto section =
      read_native_text_field(detail_field(bytes, platform::kDriverDetailSectionNameAt, platform::kMaxNameUnits));
  if (!section) {
    return fail(section.error());
  }
  // The section name is only a condition here; it is not part of the result.
  if (!is_section_name(*section)) {
    return fail(kUnsupportedSectionText);
  }
  platform::DriverInstallParams params;
  if (set.get_driver_install_params(data, node, params) != platform::kErrorSuccess) {
    return fail(kCannotReadNodeFlagsText);
  }
  // This comes after the structural checks, so a malformed node fails the inspection even if it is
  // for another device. It comes before the provider and version checks, so a node that does not
  // match may differ there and is simply passed over.
  if (!match_native_target_by_class(*hardware_id, hardware_ids, compatible_ids, inf)) {
    return std::optional<std::string>();
  }
  auto provider = read_native_text_field(node.provider_name);
  if (!provider) {
    return fail(provider.error());
  }
  // A node that matches the device but contradicts the INF summary, or carries any blocked flag,
  // is an error and not a mismatch, because the reading of the INF and the system's view then
  // disagree.
  if (node.driver_version != expected_version || !text_equal(*provider, inf.provider) ||
      (params.flags & kBlockedNodeFlags) != 0) {
    return fail(kNodeDisagreesText);
  }
  // Upper case is also the form of the reviewed ID lists.
  return std::optional<std::string>(base::ascii_upper(*hardware_id));
}

}  // namespace

Result<void> native_inspection_cancelled_error(const std::atomic<bool>& cancel) {
  // Relaxed order is enough, as the flag guards no other data; a request missed here is seen at a
  // later check.
  if (cancel.load(std::memory_order_relaxed)) {
    return fail(ErrorKind::cancelled, kNativeCancelledText);
  }
  return {};
}

// Brings a list into the one form the rest relies on: upper case, sorted, without duplicates. An
// empty list is valid and stays empty.
Result<std::vector<std::string>> parse_reviewed_device_identities(const std::vector<std::string>& ids) {
  if (ids.size() > kMaxReviewedIdentities) {
    return fail(kInvalidReviewedIdListText);
  }
  std::vector<std::string> normal;
  normal.reserve(ids.size());
  for (const std::string& id : ids) {
    // The range 0x21 to 0x7E is visible ASCII, so an ID with a space, a control character or a
    // byte above 0x7E refuses the whole list.
    if (id.empty() || id.size() > kMaxReviewedIdentityBytes ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
      return fail(kInvalidReviewedIdListText);
    }
    normal.push_back(base::ascii_upper(id));
  }
  // Sorting puts equal IDs side by side for the next test and lets two lists be compared element
  // by element. Because case is folded earlier, two IDs that differ only in case are duplicates.
  std::sort(normal.begin(), normal.end());
  if (std::adjacent_find(normal.begin(), normal.end()) != normal.end()) {
    return fail(kDuplicateDeviceIdentityText);
  }
  return normal;
}

bool match_native_target_by_class(std::string_view target, ReviewedIds hardware_ids, ReviewedIds compatible_ids,
                                  const catalog_readers::InfSummary& inf) {
  // The general comparison applies to any class. The two audio comparisons are tried only for
  // their setup class, the second one also only when the provider is AMD, so they cannot widen
  // matches for other drivers.
  const bool matched =
      hardware_queries::device_matches_target_ids(target, hardware_ids, compatible_ids) ||
      (text_equal(inf.setup_class, "media") &&
       hardware_queries::device_matches_audio_target_ids(target, hardware_ids, compatible_ids)) ||
      (text_equal(inf.setup_class, "system") &&
       candidates::words_equal_ignore_case(inf.provider, "AMD") == candidates::WordsComparison::Equal &&
       hardware_queries::has_amd_hd_audio_class_id(target, hardware_ids, compatible_ids));
  // Whichever comparison matched, the INF itself must list the target. For targets taken from
  // `model_ids` this holds already; it matters for hardware IDs that come from a driver node.
  return matched && std::any_of(inf.model_ids.begin(), inf.model_ids.end(),
                                [&](const std::string& id) { return text_equal(id, target); });
}

// Ordinary disagreements come first and return false; from the identity checks on, bad input is a
// failure. An INF that is ruled out early therefore does not report a malformed ID list.
Result<bool> check_inf_compatibility_identity(const model::Device& device, const catalog_readers::InfSummary& inf) {
  if (!device.present || device.problem_code != 0) {
    return false;
  }
  if (!text_equal(device.device_class, inf.setup_class)) {
    return false;
  }
  if (candidates::words_equal_ignore_case(device.provider, inf.provider) != candidates::WordsComparison::Equal) {
    return false;
  }
  // A device without a recorded version ends up like one whose version does not parse: nothing can
  // be shown to be newer, so the answer is false.
  const auto installed =
      device.driver_version ? candidates::parse_driver_version(*device.driver_version) : std::nullopt;
  const auto offered = candidates::parse_driver_version(inf.driver_version);
  // The offer must be strictly newer; an equal version does not qualify.
  if (!installed || !offered || !(*offered > *installed)) {
    return false;
  }
  // std::find compares exactly and the listed classes are in lower case, so the class is lowered
  // first.
  const std::string lower_class = base::ascii_lower(inf.setup_class);
  if (std::find(kReviewOnlyClasses.begin(), kReviewOnlyClasses.end(), lower_class) != kReviewOnlyClasses.end()) {
    return false;
  }
  if (inf.model_ids.size() > kMaxInfTargetIds || !is_device_instance_identity(device.id)) {
    return fail(kInvalidReviewedNativeIdentityText);
  }
  auto hardware_ids = parse_reviewed_device_identities(device.hardware_ids);
  if (!hardware_ids) {
    return fail(hardware_ids.error());
  }
  auto compatible_ids = parse_reviewed_device_identities(device.compatible_ids);
  if (!compatible_ids) {
    return fail(compatible_ids.error());
  }
  return std::any_of(inf.model_ids.begin(), inf.model_ids.end(), [&](const std::string& target) {
    return match_native_target_by_class(target, *hardware_ids, *compatible_ids, inf);
  });
}

// Entry point that runs the portable check before any SetupAPI work and then hands over normalized
// ID lists.
Result<std::vector<std::string>> inspect_native_compatibility(const std::filesystem::path& authenticated_inf,
                                                              const model::Device& device,
                                                              const catalog_readers::InfSummary& inf,
                                                              const std::atomic<bool>& cancel) {
  if (auto cancelled = native_inspection_cancelled_error(cancel); !cancelled) {
    return fail(cancelled.error());
  }
  auto qualifies = check_inf_compatibility_identity(device, inf);
  if (!qualifies) {
    return fail(qualifies.error());
  }
  // An empty list is the same answer as a walk in which no node matched, so callers cannot tell
  // the two apart.
  if (!*qualifies) {
    return std::vector<std::string>();
  }
  const std::string path = authenticated_inf.string();
  // The path is later copied into a fixed, zero-terminated field, where an embedded zero would cut
  // it short and name another file.
  if (!authenticated_inf.is_absolute() || !base::is_valid_utf8(path) || path.find('\0') != std::string::npos) {
    return fail(kInvalidAuthenticatedInfPathText);
  }
  // The check above returns only a yes or no, so the lists are normalized again here for the
  // comparisons that need them sorted.
  auto hardware_ids = parse_reviewed_device_identities(device.hardware_ids);
  if (!hardware_ids) {
    return fail(hardware_ids.error());
  }
  auto compatible_ids = parse_reviewed_device_identities(device.compatible_ids);
  if (!compatible_ids) {
    return fail(compatible_ids.error());
  }
  return inspect_native_driver_candidates(authenticated_inf, device, inf, cancel, *hardware_ids, *compatible_ids);
}

// Expects both ID lists already normalized; unsorted or lower-case lists would make the device
// comparison report a change.
Result<std::vector<std::string>> inspect_native_driver_candidates(
    const std::filesystem::path& authenticated_inf, const model::Device& device, const catalog_readers::InfSummary& inf,
    const std::atomic<bool>& cancel, ReviewedIds hardware_ids, ReviewedIds compatible_ids) {
  const auto version = candidates::parse_driver_version(inf.driver_version);
  if (!version) {
    return fail(kInvalidReviewedInfVersionText);
  }
  const std::uint64_t expected_version = packed_version(*version);
  auto canonical_inf = platform::resolve_final_path(authenticated_inf);
  if (!canonical_inf) {
    return fail(kCannotResolveAuthenticatedInfText);
  }
  auto set = platform::DeviceInfoSet::create_empty();
  if (!set) {
    return fail(kCannotCreateReadOnlySetText);
  }
  platform::DeviceInfoData data;
  if (set->open_device(device.id, data) != platform::kErrorSuccess) {
    return fail(kCannotOpenReviewedDeviceText);
  }
  // Settles that the opened device is still the reviewed one before a driver list is built for it.
  if (auto located = locate_native_device(*set, data, device, hardware_ids, compatible_ids); !located) {
    return fail(located.error());
  }
  // A copy, so that a class altered while the list is built shows up in the comparison below.
  const platform::Guid class_guid = data.class_guid;
  platform::DeviceInstallParams params;
  // The current parameters are read first so that the write below changes just one flag and the
  // driver path.
  if (set->get_install_params(data, params) != platform::kErrorSuccess) {
    return fail(kCannotReadInspectionParametersText);
  }
  auto path_units = to_wide(authenticated_inf.string());
  if (!path_units) {
    return fail(kInvalidAuthenticatedInfPathText);
  }
  // One unit is kept for the terminator, so a path of exactly kMaxPathUnits units is already too
  // long.
  if (path_units->size() + 1 > platform::kMaxPathUnits) {
    return fail(kInfPathNativeLimitText);
  }
  // With this flag SetupAPI takes the driver path as one INF file and not as a directory to
  // search.
  params.flags |= platform::kDiEnumSingleInf;
  // Clearing the field first removes any earlier path and leaves zeros after the new one, which
  // terminate it.
  params.driver_path.fill(u'\0');
  std::copy(path_units->begin(), path_units->end(), params.driver_path.begin());
  if (auto cancelled = native_inspection_cancelled_error(cancel); !cancelled) {
    return fail(cancelled.error());
  }
  // Stands before the build so that each return after built() releases the list.
  CompatibleListGuard list(*set, data);
  if (set->set_install_params(data, params) != platform::kErrorSuccess) {
    return fail(kCannotInspectNodesText);
  }
  if (set->build_compatible_driver_list(data) != platform::kErrorSuccess) {
    return fail(kCannotInspectNodesText);
  }
  list.built();
  if (data.class_guid != class_guid) {
    return fail(kClassChangedText);
  }
  std::vector<std::string> agreeing;
  for (std::uint32_t index = 0;; ++index) {
    if (auto cancelled = native_inspection_cancelled_error(cancel); !cancelled) {
      return fail(cancelled.error());
    }
    platform::DriverInfoData node;
    if (const std::uint32_t error = set->enum_compatible_driver(data, index, node); error != platform::kErrorSuccess) {
      if (error == platform::kErrorNoMoreItems) break;
      return fail(kCannotEnumerateNodesText);
    }
    // Tested after a successful read, so exactly kMaxNativeDriverNodes nodes are accepted: the
    // next read then reports the end and the loop stops before reaching this line.
    if (index == kMaxNativeDriverNodes) {
      return fail(kTooManyNodesText);
    }
    auto agreed = inspect_node(*set, data, node, *canonical_inf, inf, expected_version, hardware_ids, compatible_ids);
    if (!agreed) {
      return fail(agreed.error());
    }
    // An empty value is a node for other hardware and adds nothing.
    if (*agreed) agreeing.push_back(std::move(**agreed));
  }
  if (auto cancelled = native_inspection_cancelled_error(cancel); !cancelled) {
    return fail(cancelled.error());
  }
  // Building and walking the list takes time, so the device is compared with the review once more
  // before the result counts.
  if (auto located = locate_native_device(*set, data, device, hardware_ids, compatible_ids); !located) {
    return fail(located.error());
  }
  // Equal hardware IDs are not merged: two agreeing nodes are ambiguous even if they name the same
  // ID, so a success holds at most one entry.
  if (agreeing.size() > 1) {
    return fail(kAmbiguousNodesText);
  }
  return agreeing;
}

// Compares the live device with the review in steps: device node, instance ID and class, both ID
// lists, then the recorded driver state. The first difference or unreadable value is a failure.
Result<void> locate_native_device(const platform::DeviceInfoSet& set, const platform::DeviceInfoData& data,
                                  const model::Device& device, ReviewedIds hardware_ids, ReviewedIds compatible_ids) {
  const auto node = platform::locate_device_node(device.id);
  // The instance ID is looked up independently of the set, and both routes must lead to the same
  // node.
  if (!node || *node != data.dev_inst) {
    return fail(kReviewedIdentityChangedText);
  }
  for (const auto& [property, expected] : {std::pair{platform::DeviceProperty::InstanceId, &device.id},
                                           std::pair{platform::DeviceProperty::Class, &device.device_class}}) {
    auto units = read_native_device_property(set, data, property, platform::kPropertyTypeString);
    if (!units) {
      return fail(units.error());
    }
    auto text = read_native_text_field(*units);
    if (!text) {
      return fail(text.error());
    }
    if (!text_equal(*text, *expected)) {
      return fail(kReviewedIdentityChangedText);
    }
  }
  for (const auto& [property, expected] : {std::pair{platform::DeviceProperty::HardwareIds, hardware_ids},
                                           std::pair{platform::DeviceProperty::CompatibleIds, compatible_ids}}) {
    auto ids = read_native_identity_list(set, data, property);
    if (!ids) {
      return fail(ids.error());
    }
    // Both sides are sorted, so a new order of IDs is no change, while an added or missing one is;
    // this form of std::equal also compares the lengths.
    if (!std::equal(ids->begin(), ids->end(), expected.begin(), expected.end())) {
      return fail(kReviewedIdentityChangedText);
    }
  }
  const model::DriverState reviewed{.device_id = device.id,
                                    .inf = device.inf,
                                    .version = device.driver_version,
                                    .provider = device.provider,
                                    .problem_code = device.problem_code};
  auto live = check_recorded_device_identity(reviewed);
  if (!live) {
    return fail(live.error());
  }
  if (!same_recorded_driver_state(reviewed, *live) || reviewed.problem_code != live->problem_code) {
    return fail(kReviewedDriverChangedText);
  }
  return {};
}

Result<std::vector<char16_t>> read_native_device_property(const platform::DeviceInfoSet& set,
                                                          const platform::DeviceInfoData& data,
                                                          platform::DeviceProperty property, std::uint32_t type) {
  std::uint32_t first_type = 0;
  std::uint32_t size = 0;
  // A property of size zero is refused too, so a success has at least one unit. The type seen here
  // is not used; the one that comes with the data is tested below.
  if (set.get_property(data, property, first_type, {}, size) != platform::kErrorInsufficientBuffer || size == 0 ||
      size > kMaxNativePropertyBytes || size % 2 != 0) {
    return fail(kCannotBoundPropertyText);
  }
  AlignedBuffer buffer(size);
  std::uint32_t read_type = 0;
  std::uint32_t read_size = 0;
  // The value may have changed since it was measured. A shorter one is accepted if its type and
  // even size are right, and only the bytes read are returned.
  if (set.get_property(data, property, read_type, buffer.bytes(), read_size) != platform::kErrorSuccess ||
      read_type != type || read_size == 0 || read_size > size || read_size % 2 != 0) {
    return fail(kNativePropertyChangedText);
  }
  return wide_units(std::as_const(buffer).bytes().first(read_size));
}

Result<std::vector<std::string>> read_native_identity_list(const platform::DeviceInfoSet& set,
                                                           const platform::DeviceInfoData& data,
                                                           platform::DeviceProperty property) {
  auto units = read_native_device_property(set, data, property, platform::kPropertyTypeStringList);
  if (!units) {
    return fail(units.error());
  }
  // A string list ends with the last text's terminator and one more zero. Testing the length first
  // keeps the index `size() - 2` from wrapping.
  if (units->size() < 2 || units->back() != u'\0' || (*units)[units->size() - 2] != u'\0') {
    return fail(kUnterminatedIdentityListText);
  }
  std::vector<std::string> ids;
  std::span<const char16_t> rest(*units);
  for (;;) {
    auto text = read_native_text_field(rest);
    if (!text) {
      return fail(text.error());
    }
    if (text->empty()) {
      // An empty text marks the end, so only zeros may follow. For the units A, 0, B, 0, 0 the
      // loop reads "A", then "B", then stops; in A, 0, 0, B, 0, 0 the second B is refused.
      if (std::any_of(rest.begin(), rest.end(), [](char16_t unit) { return unit != u'\0'; })) {
        return fail(kMalformedIdentityListText);
      }
      break;
    }
    if (ids.size() == kMaxReviewedIdentities) {
      return fail(kExcessiveIdentityListText);
    }
    // The text was read successfully, so its terminator exists and the step past it stays in
    // range. The double zero at the end leaves at least one unit for the next turn.
    rest = rest.subspan(static_cast<std::size_t>(std::find(rest.begin(), rest.end(), u'\0') - rest.begin()) + 1);
    ids.push_back(std::move(*text));
  }
  // The same normalization as for the reviewed lists makes the two comparable, and it also refuses
  // duplicates from the system.
  return parse_reviewed_device_identities(ids);
}

// Takes the text up to the first zero unit. A field without one is refused and not read as full,
// and text that does not convert gets its own message.
Result<std::string> read_native_text_field(std::span<const char16_t> field) {
  auto text = read_wide_field(field);
  if (!text) {
    return fail(text.error() == WideTextFault::Unterminated ? kUnterminatedNativeFieldText : kInvalidNativeUnicodeText);
  }
  return std::move(*text);
}

}  // namespace quillet::native_devices
