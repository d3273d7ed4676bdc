#include "hardware_queries/query_planner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "hardware_queries/intel_npu.h"
#include "json/record.h"

namespace quillet::hardware_queries {
namespace {

using namespace std::string_view_literals;
using model::CatalogRoute;
using model::RouteNote;
using model::RouteStatus;

constexpr std::string_view kPlanningCancelled = "Hardware query planning cancelled";
constexpr std::string_view kPlannerLimitsInvalid = "Hardware query inventory or planner limits are invalid";
constexpr std::string_view kAggregateBoundExceeded = "Hardware identity input exceeds its aggregate bound";

constexpr std::size_t kMaxPlannedDevices = 20'000;
constexpr std::size_t kMaxOsLength = 256;
constexpr std::size_t kMaxArchitectureLength = 32;
constexpr std::size_t kMaxClassLength = 128;
// Total bytes of the hardware and compatible IDs of one inventory (16 MiB).
constexpr std::uint64_t kMaxIdentityBytes = 16'777'216;
// Devices whose instance identity is this long are not searched by compatible IDs.
constexpr std::size_t kMaxEligibilityDeviceIdLength = 199;
// The provider-word comparison refuses longer display texts.
constexpr std::size_t kMaxProviderLength = 512;
constexpr std::uint32_t kProblemNoDriver = 28;

constexpr std::array<std::string_view, 22> kSearchableClasses{
    "net"sv,
    "hdc"sv,
    "usb"sv,
    "media"sv,
    "mouse"sv,
    "image"sv,
    "ports"sv,
    "system"sv,
    "camera"sv,
    "sensor"sv,
    "sdhost"sv,
    "display"sv,
    "monitor"sv,
    "printer"sv,
    "hidclass"sv,
    "keyboard"sv,
    "bluetooth"sv,
    "biometric"sv,
    "diskdrive"sv,
    "scsiadapter"sv,
    "securitydevices"sv,
    "computeaccelerator"sv,
};

constexpr std::size_t kLongestSearchableClass =
    std::ranges::max(kSearchableClasses, {}, &std::string_view::size).size();

constexpr std::string_view kAmdHdAudioClassId = "PCI\\VEN_1002&CC_040300";
constexpr std::string_view kAmdPciDevicePrefix = "PCI\\VEN_1002&DEV_";

char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Counts the characters of valid UTF-8 and the bytes of anything else. A text
// of no more bytes than the limit has no more characters either, so most are
// settled by their size alone.
bool exceeds_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return false;
  return (base::is_valid_utf8(text) ? base::count_scalar_values(text) : text.size()) > limit;
}

bool is_cancelled(const std::atomic<bool>& cancelled) { return cancelled.load(std::memory_order_relaxed); }

bool lists_id(IdList ids, std::string_view id) { return next_id_equal_ignore_case(ids, id); }

template <std::size_t N>
bool all_ids_among(IdList ids, const std::array<std::string_view, N>& allowed) {
  return std::ranges::all_of(ids, [&](const std::string& id) {
    return std::ranges::any_of(allowed, [&](std::string_view a) { return ids_equal_ignore_case(id, a); });
  });
}

// "{" 8-4-4-4-12 hexadecimal digits "}".
bool is_braced_guid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool hyphen_position = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen_position ? text[i] != '-' : !base::is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

// The provider's words are exactly "AMD", ignoring ASCII case; a provider that
// is missing or not a displayable text never is.
bool provider_is_amd(const std::optional<std::string>& provider) {
  if (!provider || provider->size() > kMaxProviderLength) return false;
  const std::string_view text = *provider;
  const bool has_control = std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  // U+0080 to U+009F are C1 controls, written 0xC2 0x80 to 0xC2 0x9F.
  bool has_c1_control = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    has_c1_control = has_c1_control || (lead == 0xC2 && next >= 0x80 && next <= 0x9F);
  }
  if (has_control || has_c1_control) return false;
  return base::words_equal_ignore_ascii_case(text, "AMD");
}

bool is_os_managed_system_device(const model::Device& device, std::string_view inf) {
  if (!device.compatible_ids.empty()) return false;
  const IdList hardware_ids = device.hardware_ids;
  if (ids_equal_ignore_case(inf, "acpi.inf")) {
    constexpr std::array<std::string_view, 2> kAllowed{"*PNP0C08"sv, "ACPI_HAL\\PNP0C08"sv};
    return lists_id(hardware_ids, "*PNP0C08") && all_ids_among(hardware_ids, kAllowed);
  }
  if (ids_equal_ignore_case(inf, "machine.inf")) {
    constexpr std::array<std::string_view, 2> kAllowed{"ACPI\\FixedButton"sv, "*FixedButton"sv};
    return lists_id(hardware_ids, "ACPI\\FixedButton") && all_ids_among(hardware_ids, kAllowed);
  }
  return false;
}

bool is_os_managed_computer(const model::Device& device, std::string_view inf) {
  constexpr std::string_view kComputerPrefix = "COMPUTER\\";
  constexpr std::array<std::string_view, 3> kAllowed{"COMPUTER\\Generic"sv, "SWD\\GenericRaw"sv, "SWD\\Generic"sv};
  const auto is_computer_id = [&](const std::string& id) {
    return id.size() == kComputerPrefix.size() + 38 &&
           ids_equal_ignore_case(std::string_view(id).substr(0, kComputerPrefix.size()), kComputerPrefix) &&
           is_braced_guid(std::string_view(id).substr(kComputerPrefix.size()));
  };
  return ids_equal_ignore_case(inf, "compdev.inf") && lists_id(device.compatible_ids, "COMPUTER\\Generic") &&
         all_ids_among(device.compatible_ids, kAllowed) && !device.hardware_ids.empty() &&
         std::ranges::all_of(device.hardware_ids, is_computer_id);
}

bool is_os_managed_print_queue(const model::Device& device, std::string_view inf) {
  constexpr std::string_view kLocalQueue = "PRINTENUM\\LocalPrintQueue";
  constexpr std::string_view kPrintEnumPrefix = "PRINTENUM\\";
  constexpr std::array<std::string_view, 3> kAllowed{"GenPrintQueue"sv, "SWD\\GenericRaw"sv, "SWD\\Generic"sv};
  const IdList hardware_ids = device.hardware_ids;
  // A queue is listed both bare and under PRINTENUM.
  const auto is_queue_id = [&](const std::string& id) {
    if (ids_equal_ignore_case(id, kLocalQueue)) return true;
    std::string_view bare = id;
    if (bare.size() >= kPrintEnumPrefix.size() &&
        ids_equal_ignore_case(bare.substr(0, kPrintEnumPrefix.size()), kPrintEnumPrefix)) {
      bare.remove_prefix(kPrintEnumPrefix.size());
    }
    if (!is_braced_guid(bare) && !ids_equal_ignore_case(bare, "MICROSOFTMICROSOFT_S7D14")) return false;
    return lists_id(hardware_ids, bare) && lists_id(hardware_ids, std::string(kPrintEnumPrefix) + std::string(bare));
  };
  return ids_equal_ignore_case(inf, "printqueue.inf") && lists_id(hardware_ids, kLocalQueue) &&
         all_ids_among(device.compatible_ids, kAllowed) && std::ranges::all_of(hardware_ids, is_queue_id);
}

bool is_os_managed_software_device(const model::Device& device, std::string_view inf) {
  constexpr std::array<std::string_view, 2> kAllowed{"SWD\\Generic"sv, "SWD\\GenericRaw"sv};
  return device.hardware_ids.empty() && ids_equal_ignore_case(inf, "c_swdevice.inf") && device.id.size() >= 4 &&
         ids_equal_ignore_case(std::string_view(device.id).substr(0, 4), "SWD\\") &&
         lists_id(device.compatible_ids, "SWD\\GenericRaw") && all_ids_among(device.compatible_ids, kAllowed);
}

// The notes a route gathers, one bit each: a note is kept once however often
// it applies, and the bits listed from the lowest give the order a route lists
// its notes in, so gathering costs no search and listing no sort.
class RouteNotes {
 public:
  void add(RouteNote note) { bits_ |= bit(note); }
  bool has(RouteNote note) const { return (bits_ & bit(note)) != 0; }

  // Replaces `notes`, allocating it once at its final size.
  void list_into(std::vector<RouteNote>& notes) const {
    notes.clear();
    notes.reserve(static_cast<std::size_t>(std::popcount(bits_)));
    for (std::uint32_t rest = bits_; rest != 0; rest &= rest - 1) {
      notes.push_back(static_cast<RouteNote>(std::countr_zero(rest)));
    }
  }

 private:
  static std::uint32_t bit(RouteNote note) { return std::uint32_t{1} << static_cast<unsigned>(note); }
  static_assert(static_cast<unsigned>(RouteNote::DeviceDataExceedsLimit) < 32, "one bit a note, the last one too");

  std::uint32_t bits_ = 0;
};

void settle(CatalogRoute& route, RouteNotes& notes, RouteStatus status, RouteNote note) {
  route.status = status;
  notes.add(note);
}

std::uint8_t architecture_code(std::string_view architecture) {
  const std::string lower = base::ascii_lower(architecture);
  if (lower == "x64" || lower == "amd64") return static_cast<std::uint8_t>(ArchitectureCode::x64);
  if (lower == "x86") return static_cast<std::uint8_t>(ArchitectureCode::x86);
  if (lower == "arm64") return static_cast<std::uint8_t>(ArchitectureCode::arm64);
  return static_cast<std::uint8_t>(ArchitectureCode::other);
}

// Numbers texts in the order they are added, sized once for the most texts it
// will hold so that it never grows. It only views the texts, which must outlive
// it. Only looked up, never walked, so its order cannot reach the plan.
class TextNumbers {
 public:
  explicit TextNumbers(std::size_t most_texts) : slots_(std::bit_ceil(most_texts * kSlotsPerText + 1)) {
    texts_.reserve(most_texts);
  }

  // Eight bytes at a time, each step mixing the high bits down; the final mix
  // spreads the few hexadecimal digits in which IDs differ over the low bits
  // that pick the slot.
  static std::uint64_t hash_of(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E37'79B9'7F4A'7C15;
    constexpr std::uint64_t kFinalMultiplier = 0xFF51'AFD7'ED55'8CCD;
    std::uint64_t hash = text.size();
    const auto mix = [&hash](std::uint64_t word) {
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    };
    // Whole words by a copy of constant size, which compiles to one load; the
    // last few bytes into the low end of a word, as a copy of their own length
    // would put them, rather than by a call to copy memory: after a whole word
    // as the word that ends the text, shifted down, else one at a time.
    static_assert(std::endian::native == std::endian::little, "the first byte is the low one of a word");
    const std::string_view whole = text;
    while (text.size() >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data(), sizeof word);
      text.remove_prefix(sizeof word);
      mix(word);
    }
    if (!text.empty() && whole.size() > sizeof(std::uint64_t)) {
      std::uint64_t last = 0;
      std::memcpy(&last, whole.data() + whole.size() - sizeof last, sizeof last);
      mix(last >> (8 * (sizeof last - text.size())));
    } else if (!text.empty()) {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
      }
      mix(word);
    }
    hash ^= hash >> 33;
    hash *= kFinalMultiplier;
    hash ^= hash >> 33;
    return hash;
  }

  // The number of `text`, whose hash is `hash`, or none when it was never added.
  std::optional<std::uint32_t> find(std::string_view text, std::uint64_t hash) const {
    const Slot& slot = slots_[free_or_matching_slot(text, hash)];
    if (slot.number_after == 0) return std::nullopt;
    return slot.number_after - 1;
  }

  // The number of `text`, the next unused one when the text is new.
  std::uint32_t number_of(std::string_view text, std::uint64_t hash) {
    Slot& slot = slots_[free_or_matching_slot(text, hash)];
    if (slot.number_after == 0) {
      texts_.push_back(text);
      slot = {static_cast<std::uint32_t>(texts_.size()), tag_of(hash)};
    }
    return slot.number_after - 1;
  }

 private:
  // At most half the slots are used, which keeps the probe sequences short.
  static constexpr std::size_t kSlotsPerText = 2;

  struct Slot {
    // The text's number plus one; 0 marks a free slot.
    std::uint32_t number_after = 0;
    // The high half of the text's hash, which spares comparing most texts that differ.
    std::uint32_t tag = 0;
  };

  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  std::size_t free_or_matching_slot(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number_after == 0 || (slot.tag == tag_of(hash) && texts_[slot.number_after - 1] == text)) return at;
    }
  }

  std::vector<std::string_view> texts_;
  std::vector<Slot> slots_;
};

// The plan's own copy of a folded ID, which outlives the buffer it was folded in.
std::string_view arena_copy(std::string_view text, std::pmr::memory_resource& arena) {
  char* const copy = static_cast<char*>(arena.allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

// The text in ASCII upper case: the text itself when it has no lower-case
// letter, as most IDs have none, else a folded copy from `arena`.
std::string_view upper_case_text(std::string_view text, std::pmr::memory_resource& arena) {
  if (std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; })) return text;
  char* const folded = static_cast<char*>(arena.allocate(text.size(), 1));
  std::ranges::transform(text, folded, to_ascii_upper);
  return {folded, text.size()};
}

// A searchable ID of one device, folded to upper case. The texts of one plan
// share one arena, in device order, which keeps those read together close.
struct EligibleId {
  std::string_view text;
  std::uint64_t hash = 0;
  std::uint16_t rank = 0;
  IdentityKind kind = IdentityKind::pci;
};

// The searchable IDs of every device, one device after another in inventory
// order, so that the whole plan keeps them in one block.
struct EligibleIdLists {
  std::vector<EligibleId> ids;
  // Where each device's IDs end in `ids`; a device's IDs begin where the previous one's end.
  std::vector<std::size_t> ends;
  std::pmr::monotonic_buffer_resource texts;

  std::span<const EligibleId> of(std::size_t device) const {
    const std::size_t begin = device == 0 ? 0 : ends[device - 1];
    return std::span<const EligibleId>(ids).subspan(begin, ends[device] - begin);
  }
};

// Most specific first; equal ranks in byte order so the plan never depends on
// input order. The rank follows from the text, so equal texts end up adjacent.
struct Specificity {
  std::uint16_t rank;
  std::string_view text;
};
// Function objects rather than functions, so that the sorts of every device's
// few IDs compare them inline instead of through pointers.
constexpr auto specificity = [](const EligibleId& id) { return Specificity{id.rank, id.text}; };
constexpr auto more_specific = [](const Specificity& a, const Specificity& b) {
  return a.rank != b.rank ? a.rank > b.rank : a.text < b.text;
};

// The compatible IDs of a device that may be searched in place of its own,
// in list order, each once whatever its case. Only the first `count` entries
// are read; the positions are not cleared, as this is built for every device
// and most select none.
struct SearchEligibleIds {
  // Positions in the device's compatible IDs.
  std::array<std::uint8_t, kMaxDeviceIdsPerList> positions;
  // The rank of each ID, valid where its bit in `ranked` is set, when a rule ranked it already.
  std::array<HardwareIdRank, kMaxDeviceIdsPerList> ranks;
  std::uint64_t ranked = 0;
  std::size_t count = 0;

  std::optional<HardwareIdRank> rank(std::size_t i) const {
    if ((ranked >> i & 1) == 0) return std::nullopt;
    return ranks[i];
  }
};
static_assert(kMaxDeviceIdsPerList <= 64, "one bit of `ranked` a selected ID");

// Every compatible-ID rule asks for one of these lengths before anything else,
// so an ID of any other length is passed over without reading its text.
bool has_compatible_rule_length(std::size_t length) {
  return length == kPciModelTargetLength || length == kPciRevisionTargetLength || length == kAudioModelTargetLength ||
         length == kAmdHdAudioClassId.size();
}

// `hardware_ranks[i]` is the rank of the device's i-th hardware ID; they are
// read only once the lists are known to be within their limits.
// `printable_identity` is is_printable_device_text(device.id), which the
// planner has found already. `selected` is filled anew.
void search_eligible_ids(const model::Device& device, bool printable_identity,
                         std::span<const HardwareIdRank> hardware_ranks, SearchEligibleIds& selected) {
  selected.count = 0;
  selected.ranked = 0;
  if (!device.present) return;
  const bool unknown_without_driver = device_is_unknown_without_driver(device);
  if (!unknown_without_driver && device.problem_code != 0) return;
  if (!printable_identity || device.id.size() > kMaxEligibilityDeviceIdLength) return;
  const IdList hardware_ids = device.hardware_ids;
  const IdList compatible_ids = device.compatible_ids;
  // Every rule below refuses lists beyond their limits; they are checked once here rather than by each rule.
  if (!device_id_lists_within_limits(hardware_ids, compatible_ids)) return;
  // Lowered on the stack, as this runs for every device: a class longer than
  // every searchable one is none of them, and is left empty, which none is either.
  std::array<char, kLongestSearchableClass> lowered_class;
  std::string_view device_class;
  if (device.device_class.size() <= lowered_class.size()) {
    std::ranges::transform(device.device_class, lowered_class.begin(), [](char c) { return base::ascii_lower(c); });
    device_class = std::string_view(lowered_class.data(), device.device_class.size());
  }
  if (!unknown_without_driver && std::ranges::find(kSearchableClasses, device_class) == kSearchableClasses.end()) {
    return;
  }
  // An NPU is searched only by one of its own model IDs.
  const bool compute_accelerator = device_class == "computeaccelerator";
  const bool amd_system = device_class == "system" && provider_is_amd(device.provider);
  const bool audio_candidate = device_class == "media" || unknown_without_driver;

  for (std::size_t i = 0; i < compatible_ids.size(); ++i) {
    const std::string& id = compatible_ids[i];
    if (!has_compatible_rule_length(id.size())) continue;
    // Every test below ignores case, so an ID repeated in any case is tested
    // once: one ID listed 64 times would otherwise repeat the anchor search 64 times.
    const auto same_id = [&](const std::string& earlier) { return ids_equal_ignore_case(earlier, id); };
    if (std::ranges::any_of(compatible_ids.first(i), same_id)) continue;
    std::optional<HardwareIdRank> rank;
    const bool pci_model = device_matches_target_ids(id, hardware_ids, hardware_ranks, compatible_ids, rank) &&
                           (!compute_accelerator || is_intel_npu_pci_id(id));
    const bool amd_audio_class = amd_system && has_amd_hd_audio_class_id(id, hardware_ids, compatible_ids);
    const bool audio_model =
        audio_candidate && device_matches_audio_target_ids(id, hardware_ids, hardware_ranks, compatible_ids);
    if (pci_model || amd_audio_class || audio_model) {
      selected.positions[selected.count] = static_cast<std::uint8_t>(i);
      if (rank) {
        selected.ranks[selected.count] = *rank;
        selected.ranked |= std::uint64_t{1} << selected.count;
      }
      ++selected.count;
    }
  }
}

// What classifying one device's IDs works in, set up once for a plan rather
// than for each device: clearing it costs more than the work of most devices.
struct DeviceIdScratch {
  // Kept for the compatible-ID rules, which would otherwise rank the same IDs again.
  std::array<HardwareIdRank, kMaxDeviceIdsPerList> hardware_ranks;
  SearchEligibleIds compatible;
};

// Classifies the IDs of one device that reached the ID rules and appends its
// searchable ones to `lists`; answers false when cancelled.
bool classify_device_ids(const model::Device& device, CatalogRoute& route, RouteNotes& notes, EligibleIdLists& lists,
                         DeviceIdScratch& scratch, const std::atomic<bool>& cancelled) {
  std::vector<EligibleId>& eligible = lists.ids;
  const std::size_t first = eligible.size();
  const auto device_ids = [&] {
    return std::ranges::subrange(eligible.begin() + static_cast<std::ptrdiff_t>(first), eligible.end());
  };
  FoldedIdBuffer folded;
  std::array<HardwareIdRank, kMaxDeviceIdsPerList>& hardware_ranks = scratch.hardware_ranks;
  for (std::size_t i = 0; i < device.hardware_ids.size(); ++i) {
    const std::string& id = device.hardware_ids[i];
    if (is_cancelled(cancelled)) return false;
    const HardwareIdRank ranked = rank_hardware_id(id, folded);
    hardware_ranks[i] = ranked;
    switch (ranked.outcome) {
      case HardwareIdOutcome::excluded:
        ++route.os_managed_id_count;
        notes.add(RouteNote::ReservedWindowsIdentity);
        break;
      case HardwareIdOutcome::unsupported:
        ++route.rejected_hardware_id_count;
        notes.add(RouteNote::UnrecognizedIdentityFormat);
        break;
      case HardwareIdOutcome::invalid:
        ++route.rejected_hardware_id_count;
        notes.add(RouteNote::InvalidIdentityFormat);
        break;
      case HardwareIdOutcome::searchable:
        eligible.push_back(
            {arena_copy(std::string_view(folded.data(), id.size()), lists.texts), 0, ranked.rank, ranked.kind});
        break;
    }
  }
  // Hardware IDs equal but for case are searched once.
  std::ranges::sort(device_ids(), more_specific, specificity);
  const auto hardware_repeats = std::ranges::unique(device_ids(), {}, &EligibleId::text);
  eligible.erase(hardware_repeats.begin(), hardware_repeats.end());
  const std::size_t hardware_id_count = eligible.size() - first;
  // The compatible IDs come without repeats; those the device also lists as
  // hardware IDs are already eligible.
  const SearchEligibleIds& compatible = scratch.compatible;
  // Only a device with a printable identity reaches the ID rules.
  search_eligible_ids(device, true, std::span(hardware_ranks).first(device.hardware_ids.size()), scratch.compatible);
  for (std::size_t i = 0; i < compatible.count; ++i) {
    const std::string_view id = device.compatible_ids[compatible.positions[i]];
    if (is_cancelled(cancelled)) return false;
    const std::optional<HardwareIdRank> known = compatible.rank(i);
    // A searchable ID is short enough for the buffer, and only its folded text is kept.
    if (known) std::ranges::transform(id.substr(0, folded.size()), folded.begin(), to_ascii_upper);
    const HardwareIdRank ranked = known ? *known : rank_hardware_id(id, folded);
    if (ranked.outcome != HardwareIdOutcome::searchable) continue;
    const std::string_view folded_id(folded.data(), id.size());
    const std::span<const EligibleId> hardware_eligible(eligible.data() + first, hardware_id_count);
    if (std::ranges::binary_search(hardware_eligible, Specificity{ranked.rank, folded_id}, more_specific,
                                   specificity)) {
      continue;
    }
    const std::string_view text = arena_copy(folded_id, lists.texts);
    notes.add(ranked.kind == IdentityKind::pci ? RouteNote::AnchoredPciCompatibleModel
                                               : RouteNote::AnchoredAudioCompatibleModel);
    eligible.push_back({text, 0, ranked.rank, ranked.kind});
  }
  const std::size_t eligible_count = eligible.size() - first;
  if (eligible_count > hardware_id_count) std::ranges::sort(device_ids(), more_specific, specificity);
  route.eligible_hardware_id_count = eligible_count;
  // Hashed while the texts are still in cache.
  for (EligibleId& id : device_ids()) id.hash = TextNumbers::hash_of(id.text);
  if (eligible_count > 0) {
    route.status = RouteStatus::CatalogDeferred;
    if (!notes.has(RouteNote::AnchoredPciCompatibleModel) && !notes.has(RouteNote::AnchoredAudioCompatibleModel)) {
      notes.add(RouteNote::PrimaryHardwareIdsOnly);
    }
  } else if (route.rejected_hardware_id_count == 0 && route.os_managed_id_count > 0) {
    route.status = RouteStatus::OsManaged;
  } else {
    route.status = RouteStatus::UnsupportedHardwareIds;
  }
  return true;
}

}  // namespace

const json::EnumTable<IdentityKind>& json_texts(IdentityKind) {
  static const json::EnumTable<IdentityKind> table{
      {IdentityKind::pci, "pci"},
      {IdentityKind::usb, "usb"},
      {IdentityKind::audio, "audio"},
      {IdentityKind::acpi, "acpi"},
      {IdentityKind::hid, "hid"},
      {IdentityKind::bluetooth, "bluetooth"},
      {IdentityKind::monitor, "monitor"},
      {IdentityKind::amdLog, "amdLog"},
      {IdentityKind::softwareComponent, "softwareComponent"},
      {IdentityKind::ftdiSerial, "ftdiSerial"},
      {IdentityKind::printer, "printer"},
      {IdentityKind::storage, "storage"},
      {IdentityKind::sdio, "sdio"},
  };
  return table;
}

const json::RecordTable<PlannedQuery> PlannedQuery::json_table{
    "PlannedQuery",
    json::Strict,
    json::field("id", &PlannedQuery::id),
    json::field("hardwareId", &PlannedQuery::hardware_id),
    json::field("deviceIndices", &PlannedQuery::device_indices),
    json::field("rank", &PlannedQuery::rank),
    json::field("kind", &PlannedQuery::kind)};

const json::RecordTable<HardwareQueryPlan> HardwareQueryPlan::json_table{
    "HardwareQueryPlan",
    json::Strict,
    json::field("os", &HardwareQueryPlan::os),
    json::field("build", &HardwareQueryPlan::build),
    json::field("architecture", &HardwareQueryPlan::architecture),
    json::field("routes", &HardwareQueryPlan::routes),
    json::field("queries", &HardwareQueryPlan::queries),
    json::field("scannedAt", &HardwareQueryPlan::scanned_at),
    json::field("presentDeviceCount", &HardwareQueryPlan::present_device_count),
    json::field("routedDeviceCount", &HardwareQueryPlan::routed_device_count),
    json::field("deferredDeviceCount", &HardwareQueryPlan::deferred_device_count),
    json::field("unroutedDeviceCount", &HardwareQueryPlan::unrouted_device_count),
    json::field("plannerVersion", &HardwareQueryPlan::planner_version),
    json::field("grammarVersion", &HardwareQueryPlan::grammar_version)};

std::string sha256_hex_text(std::string_view text) { return base::sha256_hex(text); }

bool device_is_unknown_without_driver(const model::Device& device) {
  if (device.problem_code != kProblemNoDriver || device.driver_version) return false;
  const std::string device_class = base::ascii_lower(base::trim_white_space(device.device_class));
  return device_class.empty() || device_class == "unknown" || device_class == "other";
}

bool has_amd_hd_audio_class_id(std::string_view id, IdList hardware_ids, IdList compatible_ids) {
  if (!ids_equal_ignore_case(id, kAmdHdAudioClassId) || !device_id_lists_within_limits(hardware_ids, compatible_ids) ||
      !lists_id(compatible_ids, id)) {
    return false;
  }
  return std::ranges::any_of(hardware_ids, [](const std::string& hardware_id) {
    const std::string upper = to_ascii_uppercase_string(hardware_id);
    if (!upper.starts_with(kAmdPciDevicePrefix)) return false;
    const HardwareIdClassification classified = classify_hardware_id(upper);
    return classified.outcome == HardwareIdOutcome::searchable && classified.searchable.kind == IdentityKind::pci &&
           classified.searchable.rank >= 400;
  });
}

std::vector<std::string> device_search_eligibility(const model::Device& device) {
  std::vector<std::string> selected;
  std::array<HardwareIdRank, kMaxDeviceIdsPerList> hardware_ranks;
  const std::size_t ranked_count = std::min(device.hardware_ids.size(), kMaxDeviceIdsPerList);
  for (std::size_t i = 0; i < ranked_count; ++i) hardware_ranks[i] = rank_hardware_id(device.hardware_ids[i]);
  SearchEligibleIds eligible;
  search_eligible_ids(device, is_printable_device_text(device.id), std::span(hardware_ranks).first(ranked_count),
                      eligible);
  for (std::size_t i = 0; i < eligible.count; ++i) {
    selected.push_back(to_ascii_uppercase_string(device.compatible_ids[eligible.positions[i]]));
  }
  std::ranges::sort(selected);
  return selected;
}

bool is_os_managed_device(const model::Device& device) {
  if (model::is_device_tree_root(device.id)) {
    return device.hardware_ids.empty() && device.compatible_ids.empty() &&
           (ids_equal_ignore_case(device.device_class, "system") ||
            ids_equal_ignore_case(device.device_class, "other"));
  }
  if (device.is_signed != true || device.hardware_ids.size() > kMaxDeviceIdsPerList ||
      device.compatible_ids.size() > kMaxDeviceIdsPerList || !device.provider || !device.inf ||
      !ids_equal_ignore_case(*device.provider, "microsoft")) {
    return false;
  }
  const std::string_view device_class = device.device_class;
  const std::string_view inf = *device.inf;
  if (ids_equal_ignore_case(device_class, "system")) return is_os_managed_system_device(device, inf);
  if (ids_equal_ignore_case(device_class, "computer")) return is_os_managed_computer(device, inf);
  if (ids_equal_ignore_case(device_class, "printqueue")) return is_os_managed_print_queue(device, inf);
  if (ids_equal_ignore_case(device_class, "softwaredevice")) return is_os_managed_software_device(device, inf);
  return false;
}

namespace {

// Which present devices share their identity with another, ignoring case.
struct PresentIdentities {
  explicit PresentIdentities(std::size_t devices) : numbers(devices), shared(devices, false), printable(devices) {
    first_device.reserve(devices);
  }
  // The folded copies of identities that have lower-case letters.
  std::pmr::monotonic_buffer_resource folded;
  TextNumbers numbers;
  // The first device found with each numbered identity.
  std::vector<std::size_t> first_device;
  std::vector<bool> shared;
  // is_printable_device_text of each device's identity, which every later rule asks first.
  std::vector<bool> printable;
  std::size_t listed_id_count = 0;
};

bool lists_within_count_limits(const model::Device& device) {
  return device.hardware_ids.size() <= kMaxDeviceIdsPerList && device.compatible_ids.size() <= kMaxDeviceIdsPerList;
}

// How many devices ahead the first pass asks for an identity's text.
constexpr std::size_t kIdentityPrefetchDistance = 8;

// First pass: how many IDs the lists within their limits hold, and which
// present identities are shared. It reads no hardware or compatible ID: the
// second pass, which reads them anyway, applies their aggregate bound, so that
// a large inventory is walked through memory once for them rather than twice.
Result<void> count_present_identities(const std::vector<model::Device>& devices, const std::atomic<bool>& cancelled,
                                      PresentIdentities& present) {
  for (std::size_t index = 0; index < devices.size(); ++index) {
    const model::Device& device = devices[index];
    // The identities' texts lie apart from the devices, where the processor
    // does not foresee the reads; asking for one some devices ahead overlaps
    // the waits for them, which would otherwise bound this pass.
    if (index + kIdentityPrefetchDistance < devices.size()) {
      __builtin_prefetch(devices[index + kIdentityPrefetchDistance].id.data());
    }
    if (is_cancelled(cancelled)) return fail(ErrorKind::cancelled, kPlanningCancelled);
    if (lists_within_count_limits(device)) {
      present.listed_id_count += device.hardware_ids.size() + device.compatible_ids.size();
    }
    present.printable[index] = is_printable_device_text(device.id);
    if (device.present && present.printable[index]) {
      const std::string_view identity = upper_case_text(device.id, present.folded);
      const std::uint32_t number = present.numbers.number_of(identity, TextNumbers::hash_of(identity));
      if (number == present.first_device.size()) {
        present.first_device.push_back(index);
      } else {
        present.shared[index] = true;
        present.shared[present.first_device[number]] = true;
      }
    }
  }
  return {};
}

// Adds the bytes of the device's IDs, when its lists are within their limits,
// to those of the devices before it; false once they exceed the aggregate bound.
bool count_identity_bytes(const model::Device& device, std::uint64_t& identity_bytes) {
  if (!lists_within_count_limits(device)) return true;
  for (const std::string& id : device.hardware_ids) identity_bytes += id.size();
  for (const std::string& id : device.compatible_ids) identity_bytes += id.size();
  return identity_bytes <= kMaxIdentityBytes;
}

Result<void> settle_routes(const std::vector<model::Device>& devices, const PresentIdentities& present,
                           const std::atomic<bool>& cancelled, HardwareQueryPlan& plan, EligibleIdLists& eligible,
                           std::vector<RouteNotes>& route_notes) {
  eligible.ids.reserve(present.listed_id_count);
  eligible.ends.reserve(devices.size());
  // Built in this pass rather than sized before it, so that each route is written once.
  plan.routes.reserve(devices.size());
  std::uint64_t identity_bytes = 0;
  DeviceIdScratch scratch;
  // Second pass: the first rule that applies settles each route.
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (is_cancelled(cancelled)) return fail(ErrorKind::cancelled, kPlanningCancelled);
    const model::Device& device = devices[index];
    if (!count_identity_bytes(device, identity_bytes)) return fail(std::string(kAggregateBoundExceeded));
    CatalogRoute& route = plan.routes.emplace_back();
    RouteNotes& notes = route_notes[index];
    route.inventory_index = index;
    route.present = device.present;
    if (!present.printable[index]) {
      if (device.present) {
        settle(route, notes, RouteStatus::InvalidDeviceData, RouteNote::DeviceIdentityAmbiguous);
      } else {
        route.status = RouteStatus::NonPresent;
      }
    } else {
      route.device_id = device.id;
      if (!device.present) {
        route.status = RouteStatus::NonPresent;
      } else if (present.shared[index]) {
        settle(route, notes, RouteStatus::InvalidDeviceData, RouteNote::DeviceIdentityAmbiguous);
      } else if (device.hardware_ids.size() > kMaxDeviceIdsPerList ||
                 device.compatible_ids.size() > kMaxDeviceIdsPerList ||
                 exceeds_characters(device.device_class, kMaxClassLength)) {
        settle(route, notes, RouteStatus::InvalidDeviceData, RouteNote::DeviceDataExceedsLimit);
      } else if (ids_equal_ignore_case(device.device_class, "processor")) {
        settle(route, notes, RouteStatus::ProcessorManaged, RouteNote::ProcessorUsesWindowsServicing);
      } else if (ids_equal_ignore_case(device.device_class, "firmware")) {
        settle(route, notes, RouteStatus::FirmwareManaged, RouteNote::FirmwareRequiresSeparateWorkflow);
      } else if (is_os_managed_device(device)) {
        settle(route, notes, RouteStatus::OsManaged, RouteNote::ReservedWindowsIdentity);
      } else if (device.hardware_ids.empty()) {
        settle(route, notes, RouteStatus::NoHardwareIds, RouteNote::MissingHardwareIds);
      } else if (!classify_device_ids(device, route, notes, eligible, scratch, cancelled)) {
        return fail(ErrorKind::cancelled, kPlanningCancelled);
      }
    }
    eligible.ends.push_back(eligible.ids.size());
  }
  return {};
}

// `deferred[i]` counts the IDs of device i left without a query; kept apart
// from the routes, which the levels below would otherwise walk once each.
Result<void> assign_queries(const EligibleIdLists& eligible, std::size_t query_limit,
                            const std::atomic<bool>& cancelled, HardwareQueryPlan& plan,
                            std::vector<std::uint32_t>& deferred) {
  // Levels give every device its best ID before any device its second, so a
  // full query list costs each device its least specific IDs first.
  const std::size_t device_count = eligible.ends.size();
  std::size_t depth = 0;
  for (std::size_t index = 0; index < device_count; ++index) depth = std::max(depth, eligible.of(index).size());
  plan.queries.reserve(std::min(query_limit, eligible.ids.size()));
  // A query's number is its position.
  TextNumbers query_numbers(plan.queries.capacity());
  // One hasher for every query of the plan, as setting one up costs more than hashing an ID.
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  const auto query_id = [&hasher](std::string_view text) {
    constexpr std::string_view kQueryIdPrefix = "hwq:";
    hasher.update(text);
    std::string id = hasher.finish_prefixed_hex(kQueryIdPrefix);
    hasher.restart();
    return id;
  };
  for (std::size_t level = 0; level < depth; ++level) {
    for (std::size_t index = 0; index < device_count; ++index) {
      if (is_cancelled(cancelled)) return fail(ErrorKind::cancelled, kPlanningCancelled);
      const std::span<const EligibleId> ids = eligible.of(index);
      if (ids.size() <= level) continue;
      const EligibleId& id = ids[level];
      std::optional<std::uint32_t> position = query_numbers.find(id.text, id.hash);
      if (!position) {
        if (plan.queries.size() >= query_limit) {
          ++deferred[index];
          continue;
        }
        position = query_numbers.number_of(id.text, id.hash);
        plan.queries.push_back(PlannedQuery{query_id(id.text), std::string(id.text), {}, id.rank, id.kind});
      }
      PlannedQuery& query = plan.queries[*position];
      query.device_indices.push_back(index);
      CatalogRoute& route = plan.routes[index];
      if (route.query_ids.empty()) route.query_ids.reserve(ids.size() - level);
      route.query_ids.push_back(query.id);
    }
  }
  return {};
}

// Routes with a query search the catalog; the plan counts its devices.
void count_routes(HardwareQueryPlan& plan, const std::vector<std::uint32_t>& deferred,
                  std::vector<RouteNotes>& route_notes) {
  for (std::size_t index = 0; index < plan.routes.size(); ++index) {
    CatalogRoute& route = plan.routes[index];
    RouteNotes& notes = route_notes[index];
    route.deferred_hardware_id_count = deferred[index];
    if (!route.query_ids.empty()) route.status = RouteStatus::CatalogSearch;
    if (route.deferred_hardware_id_count > 0) notes.add(RouteNote::QueryCapacityReached);
    notes.list_into(route.notes);
    if (!route.present) continue;
    ++plan.present_device_count;
    if (route.status == RouteStatus::CatalogSearch) ++plan.routed_device_count;
    if (route.deferred_hardware_id_count > 0) ++plan.deferred_device_count;
  }
}

}  // namespace

Result<HardwareQueryPlan> plan_catalog_queries(const model::Inventory& inventory, std::size_t query_limit,
                                               const std::atomic<bool>& cancelled) {
  if (is_cancelled(cancelled)) return fail(ErrorKind::cancelled, kPlanningCancelled);
  const std::vector<model::Device>& devices = inventory.devices;
  const model::Machine& machine = inventory.machine;
  if (query_limit > kMaxCatalogQueries || devices.size() > kMaxPlannedDevices ||
      exceeds_characters(machine.os, kMaxOsLength) ||
      exceeds_characters(machine.architecture, kMaxArchitectureLength)) {
    return fail(std::string(kPlannerLimitsInvalid));
  }
  PresentIdentities present(devices.size());
  if (auto counted = count_present_identities(devices, cancelled, present); !counted) return fail(counted.error());

  HardwareQueryPlan plan;
  plan.os = machine.os;
  plan.build = machine.build;
  plan.architecture = architecture_code(machine.architecture);
  plan.scanned_at = inventory.scanned_at;
  EligibleIdLists eligible;
  std::vector<RouteNotes> route_notes(devices.size());
  if (auto settled = settle_routes(devices, present, cancelled, plan, eligible, route_notes); !settled) {
    return fail(settled.error());
  }
  std::vector<std::uint32_t> deferred(devices.size(), 0);
  if (auto assigned = assign_queries(eligible, query_limit, cancelled, plan, deferred); !assigned) {
    return fail(assigned.error());
  }
  count_routes(plan, deferred, route_notes);
  plan.unrouted_device_count = plan.present_device_count - plan.routed_device_count;
  return plan;
}

}  // namespace quillet::hardware_queries
