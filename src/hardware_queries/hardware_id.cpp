#include "hardware_queries/hardware_id.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "base/white_space.h"
#include "hardware_queries/storage_model_ids.h"

namespace quillet::hardware_queries {
namespace {

using namespace std::string_view_literals;

// No form has more parts (the Intel audio controller form with its DIF and UIF
// prefix); splitting stops there so that an ID with a long '&' list costs one
// pass and still fails every form.
constexpr std::size_t kMaxFormParts = 8;
// The printer model forms and the software-component forms are shorter than
// any other hardware ID Windows reports for them.
constexpr std::size_t kMaxPrinterIdLength = 80;
constexpr std::size_t kMaxSoftwareComponentIdLength = 100;

constexpr std::uint16_t kElanCollectionRank = 380;
constexpr std::uint16_t kAmdLogRank = 300;
constexpr std::uint16_t kMonitorRank = 300;
constexpr std::uint16_t kFtdiSerialRank = 300;

// Identities Windows creates for system, virtual, composite and root devices,
// in byte order for a binary search.
constexpr std::array<std::string_view, 44> kReservedIdentities{
    "ACPIAPIC"sv,
    "ACPI\\FIXEDBUTTON"sv,
    "ACPI_HAL\\UEFI"sv,
    "HID_DEVICE"sv,
    "HID_DEVICE_SYSTEM_CONSUMER"sv,
    "HID_DEVICE_SYSTEM_CONTROL"sv,
    "HID_DEVICE_SYSTEM_GAME"sv,
    "HID_DEVICE_SYSTEM_KEYBOARD"sv,
    "HID_DEVICE_SYSTEM_MOUSE"sv,
    "MMDEVAPI\\AUDIOENDPOINTS"sv,
    "MS_AGILEVPNMINIPORT"sv,
    "MS_L2TPMINIPORT"sv,
    "MS_NDISWANBH"sv,
    "MS_NDISWANIP"sv,
    "MS_NDISWANIPV6"sv,
    "MS_NDISWANNBFIN"sv,
    "MS_NDISWANNBFOUT"sv,
    "MS_PPPOEMINIPORT"sv,
    "MS_PPTPMINIPORT"sv,
    "MS_SSTPMINIPORT"sv,
    "PRINTENUM\\LOCALPRINTQUEUE"sv,
    "PRINTENUM\\PRINTERCONNECTION"sv,
    "ROOT\\BASICDISPLAY"sv,
    "ROOT\\BASICRENDER"sv,
    "ROOT\\COMPOSITEBUS"sv,
    "ROOT\\HVSERVICE"sv,
    "ROOT\\KDNIC"sv,
    "ROOT\\MSSMBIOS"sv,
    "ROOT\\NDISVIRTUALBUS"sv,
    "ROOT\\RDPBUS"sv,
    "ROOT\\SPACEPORT"sv,
    "ROOT\\STORVSP"sv,
    "ROOT\\SWENUM"sv,
    "ROOT\\UMBUS"sv,
    "ROOT\\VDRVROOT"sv,
    "ROOT\\VID"sv,
    "ROOT\\VMBUS"sv,
    "ROOT\\VOLMGR"sv,
    "ROOT\\VPCIVSP"sv,
    "STORAGE\\VOLUME"sv,
    "STORAGE\\VOLUMESNAPSHOT"sv,
    "SW\\{96E080C7-143C-11D1-B40F-00A0C9223196}"sv,
    "VMS_VSMP"sv,
    "{8E7BD593-6E6C-4C52-86A6-77175494DD8E}\\MSVHDHBA"sv,
};
static_assert(std::ranges::is_sorted(kReservedIdentities));

// Shorter first, equal lengths in byte order: most IDs are then told apart from
// every reserved one by their length alone, without comparing any text.
constexpr bool shorter_or_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}
constexpr std::array<std::string_view, kReservedIdentities.size()> kReservedByLength = [] {
  auto sorted = kReservedIdentities;
  std::ranges::sort(sorted, shorter_or_before);
  return sorted;
}();
constexpr std::size_t kLongestReservedIdentity = kReservedByLength.back().size();
// Where the reserved identities of each length begin in kReservedByLength, and
// past the last length where they end: an ID is compared only with those of its
// own length, a handful at most, without the mispredicted steps of a search.
constexpr std::array<std::uint8_t, kLongestReservedIdentity + 2> kReservedLengthStarts = [] {
  std::array<std::uint8_t, kLongestReservedIdentity + 2> starts{};
  std::size_t at = 0;
  for (std::size_t length = 0; length < starts.size(); ++length) {
    while (at < kReservedByLength.size() && kReservedByLength[at].size() < length) ++at;
    starts[length] = static_cast<std::uint8_t>(at);
  }
  return starts;
}();

// Text is read a word at a time throughout; the first byte is the low one.
static_assert(std::endian::native == std::endian::little, "the first byte is the low one of a word");

// The first eight bytes of each reserved identity, in kReservedByLength's order:
// an ID of a reserved length is compared whole only with those it begins like,
// seldom any, rather than through a call to compare memory with each.
static_assert(kReservedByLength.front().size() >= sizeof(std::uint64_t));
constexpr std::array<std::uint64_t, kReservedByLength.size()> kReservedHeads = [] {
  std::array<std::uint64_t, kReservedByLength.size()> heads{};
  for (std::size_t at = 0; at < heads.size(); ++at) {
    for (std::size_t i = 0; i < sizeof(std::uint64_t); ++i) {
      heads[at] |= std::uint64_t{static_cast<unsigned char>(kReservedByLength[at][i])} << (8 * i);
    }
  }
  return heads;
}();

bool is_reserved_identity(std::string_view normalized) {
  if (normalized.size() > kLongestReservedIdentity) return false;
  const std::size_t end = kReservedLengthStarts[normalized.size() + 1];
  std::size_t at = kReservedLengthStarts[normalized.size()];
  if (at == end) return false;
  // Long enough for the word, as some reserved identity has its length.
  std::uint64_t head = 0;
  std::memcpy(&head, normalized.data(), sizeof head);
  for (; at < end; ++at) {
    if (kReservedHeads[at] == head && kReservedByLength[at] == normalized) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kUsbRootInstances{"ROOT_HUB"sv, "ROOT_HUB20"sv, "ROOT_HUB30"sv,
                                                            "COMPOSITE"sv};

constexpr std::array<std::string_view, 32> kFtdiSerialProducts{
    "6001"sv, "6010"sv, "6011"sv, "6014"sv, "6015"sv, "6031"sv, "6032"sv, "6033"sv, "6034"sv, "6035"sv, "6036"sv,
    "6037"sv, "6038"sv, "6039"sv, "603A"sv, "6040"sv, "6041"sv, "6042"sv, "6043"sv, "6044"sv, "6045"sv, "6047"sv,
    "6048"sv, "6049"sv, "604A"sv, "604B"sv, "604C"sv, "604D"sv, "604E"sv, "604F"sv, "7BE8"sv, "7BE9"sv,
};

struct IntelAudioLink {
  std::string_view link_type;
  std::string_view device_type;
  std::string_view device;
};
constexpr std::array<IntelAudioLink, 4> kIntelAudioLinks{{
    {"LINKTYPE_06"sv, "DEVTYPE_06"sv, "DEV_AE50"sv},
    {"LINKTYPE_02"sv, "DEVTYPE_00"sv, "DEV_AE20"sv},
    {"LINKTYPE_02"sv, "DEVTYPE_01"sv, "DEV_AE20"sv},
    {"LINKTYPE_03"sv, "DEVTYPE_03"sv, "DEV_AE33"sv},
}};

constexpr std::array<std::string_view, 2> kIntelAudioFixedInstances{
    "LINKTYPE_03&DEVTYPE_04&VEN_8086&DEV_AE34&SUBSYS_00000000"sv,
    "LINKTYPE_03&DEVTYPE_04&VEN_8086&DEV_AE34&SUBSYS_00000001"sv,
};

struct SoftwareComponentInstance {
  std::string_view instance;
  std::uint8_t code;
};
constexpr std::array<SoftwareComponentInstance, 12> kSoftwareComponentInstances{{
    {"AMDWIN-25.10"sv, 2},
    {"AMDFDANS-1.0.0"sv, 2},
    {"VEN_MSFT&AUDIO_EFFECTPACK_VOICECLARITY"sv, 3},
    {"VEN_MSFT&AUDIO_EFFECTPACK_VOICECLARITY_V2"sv, 3},
    {"VEN_10EC&ASIO_ID_0001"sv, 4},
    {"VEN_10EC&OVID_0002"sv, 4},
    {"VEN_10EC&AID_0001"sv, 4},
    {"VEN_10EC&HID_0001"sv, 4},
    {"VEN_10EC&SID_0001"sv, 4},
    {"VEN_10EC&AID_0011"sv, 5},
    {"VEN_10EC&AID_0012"sv, 5},
    {"VEN_10EC&AID_0013"sv, 5},
}};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& table) {
  return std::ranges::find(table, text) != table.end();
}

char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }
bool is_identifier_char(char c) { return is_digit(c) || is_upper_letter(c); }

bool all_hex(std::string_view text) { return std::ranges::all_of(text, is_hex); }

// Words of text, for folding, finding separators, comparing with literals and
// checking runs of digits.

template <typename Word>
constexpr Word kOnesOf = static_cast<Word>(0x0101'0101'0101'0101);
template <typename Word>
constexpr Word kHighBitsOf = kOnesOf<Word> * 0x80;
constexpr std::uint64_t kOnes = kOnesOf<std::uint64_t>;
constexpr std::uint64_t kHighBits = kHighBitsOf<std::uint64_t>;

// With the high bits clear, adding to each byte never carries into the next:
// the high bit of each byte of the sum tells whether its low seven bits are at
// least `c` (at most 0x80).
template <typename Word>
constexpr Word at_least(Word low7, unsigned char c) {
  return low7 + kOnesOf<Word> * (0x80 - c);
}

// The high bit of each byte of `word` that is `c`, where no byte has its high
// bit set, as in folded text. Exact, unlike the subtracting test, whose borrow
// can mark the byte above a match.
constexpr std::uint64_t ascii_bytes_equal(std::uint64_t word, char c) {
  const std::uint64_t differ = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(differ + kOnes * 0x7F) & kHighBits;
}

// Every byte of `word` is 0-9 or A-F.
template <typename Word>
[[gnu::always_inline]] inline bool word_is_hex(Word word) {
  const Word low7 = word & ~kHighBitsOf<Word>;
  const Word digit = at_least(low7, '0') & ~at_least(low7, '9' + 1);
  const Word letter = at_least(low7, 'A') & ~at_least(low7, 'F' + 1);
  return ((digit | letter) & ~word & kHighBitsOf<Word>) == kHighBitsOf<Word>;
}

template <typename Word>
[[gnu::always_inline]] inline Word load(const char* text) {
  Word word;
  std::memcpy(&word, text, sizeof word);
  return word;
}

// `count` bytes of digits, checked at once in the narrowest word that holds
// them, padded with a digit. Always inlined, as the count is then a constant
// and the digits one or two loads.
[[gnu::always_inline]] inline bool is_hex_run(const char* digits, std::size_t count) {
  if (count <= sizeof(std::uint32_t)) {
    std::uint32_t word = kOnesOf<std::uint32_t> * '0';
    std::memcpy(&word, digits, count);
    return word_is_hex(word);
  }
  if (count <= sizeof(std::uint64_t)) {
    std::uint64_t word = kOnes * '0';
    std::memcpy(&word, digits, count);
    return word_is_hex(word);
  }
  return all_hex({digits, count});
}

// The first and the last Word of `count` bytes, overlapping when need be.
template <typename Word>
[[gnu::always_inline]] inline bool same_ends(const char* left, const char* right, std::size_t count) {
  const std::size_t last = count - sizeof(Word);
  return load<Word>(left) == load<Word>(right) && load<Word>(left + last) == load<Word>(right + last);
}

// The first `count` bytes of `left` and `right` are the same. Always inlined
// with `right` a literal: its bytes are then constants, and the comparison a
// load or two of the widest word that fits rather than a call to compare
// memory, which the odd lengths would otherwise get.
[[gnu::always_inline]] inline bool same_bytes(const char* left, const char* right, std::size_t count) {
  if (count >= sizeof(std::uint64_t)) {
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < count; at += sizeof(std::uint64_t)) {
      if (load<std::uint64_t>(left + at) != load<std::uint64_t>(right + at)) return false;
    }
    return same_ends<std::uint64_t>(left, right, count);
  }
  if (count >= sizeof(std::uint32_t)) return same_ends<std::uint32_t>(left, right, count);
  if (count >= sizeof(std::uint16_t)) return same_ends<std::uint16_t>(left, right, count);
  return count == 0 || *left == *right;
}

// `text` begins with `prefix`. Always inlined, so that the prefix is a constant.
[[gnu::always_inline]] inline bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_bytes(text.data(), prefix.data(), prefix.size());
}

// `text` from `from` on, where `from` is known to be within it: a substring
// without the check and the call that std::string_view::substr makes.
std::string_view tail(std::string_view text, std::size_t from) { return {text.data() + from, text.size() - from}; }

// `text` is `prefix` followed by exactly `digits` hexadecimal digits. Always
// inlined, as the classifier calls it several times for every ID and the
// prefix and digit count are then constants.
[[gnu::always_inline]] inline bool is_prefixed_hex(std::string_view text, std::string_view prefix, std::size_t digits) {
  return text.size() == prefix.size() + digits && same_bytes(text.data(), prefix.data(), prefix.size()) &&
         is_hex_run(text.data() + prefix.size(), digits);
}

// `text` is exactly `literal`. Always inlined, so that the literal's length is
// a constant and most texts are told apart by their length alone, without a call.
[[gnu::always_inline]] inline bool is_text(std::string_view text, std::string_view literal) {
  return text.size() == literal.size() && same_bytes(text.data(), literal.data(), literal.size());
}

// Four digits that name a real PCI or HD-audio vendor.
[[gnu::always_inline]] inline bool is_real_vendor(const char* digits) {
  return !same_bytes(digits, "0000", 4) && !same_bytes(digits, "FFFF", 4);
}

// 3 or 4 identifier characters followed by 4 hexadecimal digits (PNP0A08, ACPI000E).
bool is_acpi_id(std::string_view text) {
  if (text.size() != 7 && text.size() != 8) return false;
  const std::size_t head = text.size() - 4;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(head), is_identifier_char) &&
         is_hex_run(text.data() + head, 4);
}

bool is_acpi_vendor(std::string_view text) {
  return (text.size() == 3 || text.size() == 4) && std::ranges::all_of(text, is_identifier_char);
}

using IdBuffer = FoldedIdBuffer;

// Eight characters at a time, as the classifier checks and folds every ID it is
// given: folds the a-z of `word` to A-Z in place, and answers a word whose high
// bit of each byte is set where that byte is not visible ASCII (0x21 to 0x7E);
// its other bits mean nothing.
std::uint64_t fold_ascii_word(std::uint64_t& word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t invisible = word | ~at_least(low7, 0x21) | at_least(low7, 0x7F);
  const std::uint64_t lower_case = at_least(low7, 'a') & ~at_least(low7, 'z' + 1) & kHighBits;
  // The high bit moved down to 0x20, the bit that tells a-z from A-Z.
  word ^= lower_case >> 2;
  return invisible;
}

// The letter that pads a folded ID's last word: it is no separator, so the
// classifier may search whole words of the buffer for them.
constexpr std::uint64_t kFoldPadding = kOnes * 'A';

// The length, character and upper-casing steps of the classifier, for the
// parsers that may be handed raw text; the folded copy lives in `buffer`.
// Checking and folding share one pass over the ID.
std::optional<std::string_view> fold_whole_id(std::string_view id, std::size_t max_length, IdBuffer& buffer) {
  if (id.empty() || id.size() > std::min(max_length, kMaxHardwareIdLength)) return std::nullopt;
  // Invisible bytes are gathered and refused once at the end rather than word by
  // word, as nearly every ID has none: the buffer then holds a refused ID's
  // bytes too, which are never read.
  std::uint64_t invisible = 0;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= id.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, id.data() + i, sizeof word);
    invisible |= fold_ascii_word(word);
    std::memcpy(buffer.data() + i, &word, sizeof word);
  }
  // The last few bytes are folded as one word too, padded with a visible letter.
  // They are read without a call to copy memory: after a whole word, as the word
  // that ends the ID, shifted down; in an ID shorter than a word, one at a time.
  // The whole word is stored, so that every word of the buffer up to the ID's
  // end may be read whole.
  static_assert(kMaxHardwareIdLength % sizeof(std::uint64_t) == 0);
  if (const std::size_t rest = id.size() - i; rest > 0) {
    std::uint64_t word = kFoldPadding;
    if (i > 0) {
      std::uint64_t last = 0;
      std::memcpy(&last, id.data() + id.size() - sizeof last, sizeof last);
      word = (word >> (8 * rest) << (8 * rest)) | last >> (8 * (sizeof word - rest));
    } else {
      for (std::size_t k = 0; k < rest; ++k) {
        const std::size_t shift = 8 * k;
        word = (word & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{static_cast<unsigned char>(id[k])} << shift;
      }
    }
    invisible |= fold_ascii_word(word);
    std::memcpy(buffer.data() + i, &word, sizeof word);
  }
  if ((invisible & kHighBits) != 0) return std::nullopt;
  return std::string_view(buffer.data(), id.size());
}

class SplitParts {
 public:
  // The last kept part holds the rest of an over-long list, which no form accepts.
  explicit SplitParts(std::string_view instance) {
    while (!full()) {
      const std::size_t amp = instance.find('&');
      if (amp == std::string_view::npos) break;
      add(instance.substr(0, amp));
      instance.remove_prefix(amp + 1);
    }
    add(instance);
  }
  // Empty, for the classifier, which finds the parts itself.
  SplitParts() {}
  SplitParts(const SplitParts&) = delete;
  SplitParts& operator=(const SplitParts&) = delete;

  // Once full, the next part added is the last: the rest of the instance.
  bool full() const { return count_ == kMaxFormParts; }
  void add(std::string_view part) { std::construct_at(&parts_[count_++], part); }
  IdParts view() const { return IdParts(parts_, count_); }

 private:
  // Only the first `count_` are made, each as it is found: one ID is split for
  // every classification, and clearing every part first would cost more than
  // finding most of them.
  union {
    std::string_view parts_[kMaxFormParts + 1];
  };
  std::size_t count_ = 0;
};

struct EnumeratorAndInstance {
  std::string_view enumerator;
  std::string_view instance;
};

// Exactly one backslash splits the ID.
std::optional<EnumeratorAndInstance> split_single_backslash(std::string_view id) {
  const std::size_t slash = id.find('\\');
  if (slash == std::string_view::npos || id.find('\\', slash + 1) != std::string_view::npos) return std::nullopt;
  return EnumeratorAndInstance{id.substr(0, slash), id.substr(slash + 1)};
}

// VID_, PID_ and the optional REV_, MI_ and (for HID) COL parts, each optional
// part pinning the model further.
std::optional<std::uint16_t> rank_vid_pid_parts(IdParts parts, bool allow_collection) {
  if (parts.size() < 2 || !is_prefixed_hex(parts[0], "VID_", 4) || !is_prefixed_hex(parts[1], "PID_", 4)) {
    return std::nullopt;
  }
  std::uint16_t rank = 300;
  std::size_t next = 2;
  if (next < parts.size() && is_prefixed_hex(parts[next], "REV_", 4)) {
    rank += 20;
    ++next;
  }
  if (next < parts.size() && is_prefixed_hex(parts[next], "MI_", 2)) {
    rank += 40;
    ++next;
  }
  if (allow_collection && next < parts.size() && is_prefixed_hex(parts[next], "COL", 2)) {
    rank += 80;
    ++next;
  }
  if (next != parts.size()) return std::nullopt;
  return rank;
}

// HDAUDIO (and the four-part INTELAUDIO) function forms with function 01.
std::optional<std::uint16_t> rank_function_one_audio(IdParts parts) {
  if (parts.size() < 3 || parts.size() > 5 || !is_text(parts[0], "FUNC_01") || !is_prefixed_hex(parts[1], "VEN_", 4) ||
      !is_real_vendor(parts[1].data() + 4) || !is_prefixed_hex(parts[2], "DEV_", 4)) {
    return std::nullopt;
  }
  if (parts.size() == 3) return 300;
  if (!is_prefixed_hex(parts[3], "SUBSYS_", 8)) return std::nullopt;
  if (parts.size() == 4) return 500;
  if (!is_prefixed_hex(parts[4], "REV_", 4)) return std::nullopt;
  return 600;
}

std::optional<std::uint8_t> software_component_code(std::string_view folded) {
  if (folded.size() > kMaxSoftwareComponentIdLength || !folded.starts_with("SWC\\")) return std::nullopt;
  const std::string_view instance = folded.substr(4);
  for (const auto& fixed : kSoftwareComponentInstances) {
    if (instance == fixed.instance) return fixed.code;
  }
  const bool underscored = instance.starts_with("VID_");
  const std::string_view separator = underscored ? "_" : "";
  const auto is_field = [&](std::string_view part, std::string_view name) {
    return part.size() == name.size() + separator.size() + 4 && part.starts_with(name) &&
           part.substr(name.size()).starts_with(separator) && all_hex(part.substr(name.size() + separator.size()));
  };
  const SplitParts split(instance);
  const IdParts parts = split.view();
  if (parts.size() < 2 || parts.size() > 3 || !is_field(parts[0], "VID") || !is_field(parts[1], "PID")) {
    return std::nullopt;
  }
  if (parts.size() == 2) return 0;
  if (!is_field(parts[2], "SID")) return std::nullopt;
  return 1;
}

HardwareIdRank outcome_only(HardwareIdOutcome outcome) { return {outcome, 0, IdentityKind::pci}; }

}  // namespace

std::string to_ascii_uppercase_string(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), to_upper);
  return out;
}

std::optional<std::uint16_t> parse_pci_identity(IdParts parts) {
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  if (!is_prefixed_hex(parts[0], "VEN_", 4) || !is_real_vendor(parts[0].data() + 4)) return std::nullopt;
  // The AMD HD-audio controller class is the one vendor-and-class form.
  if (parts.size() == 2 && is_text(parts[0], "VEN_1002") && is_text(parts[1], "CC_040300")) return 50;
  if (!is_prefixed_hex(parts[1], "DEV_", 4)) return std::nullopt;
  if (parts.size() == 2) return 300;
  if (parts.size() == 4) {
    if (is_prefixed_hex(parts[2], "SUBSYS_", 8) && is_prefixed_hex(parts[3], "REV_", 2)) return 600;
    return std::nullopt;
  }
  const std::string_view third = parts[2];
  if (is_prefixed_hex(third, "SUBSYS_", 8)) return 500;
  if (is_prefixed_hex(third, "REV_", 2)) return 400;
  if (is_prefixed_hex(third, "CC_", 6)) return 200;
  if (is_prefixed_hex(third, "CC_", 4)) return 100;
  return std::nullopt;
}

std::optional<std::uint16_t> parse_usb_identity(IdParts parts) {
  // Only the USB 3 root hub names its vendor and product, without underscores.
  if (!parts.empty() && is_text(parts[0], "ROOT_HUB30")) {
    if (parts.size() < 3 || parts.size() > 4 || !is_prefixed_hex(parts[1], "VID", 4) ||
        !is_prefixed_hex(parts[2], "PID", 4)) {
      return std::nullopt;
    }
    if (parts.size() == 3) return 300;
    if (!is_prefixed_hex(parts[3], "REV", 4)) return std::nullopt;
    return 320;
  }
  return rank_vid_pid_parts(parts, false);
}

std::optional<std::uint16_t> parse_hid_identity(IdParts parts) {
  if (const auto rank = rank_vid_pid_parts(parts, true)) return rank;
  if (parts.size() < 2 || parts.size() > 4 || !is_prefixed_hex(parts.back(), "COL", 2)) return std::nullopt;
  const IdParts model = parts.first(parts.size() - 1);
  if (model.size() == 3 && !is_prefixed_hex(model[2], "REV_", 4)) return std::nullopt;
  const AcpiIdentity acpi = parse_acpi_identity(model);
  if (acpi.status != AcpiStatus::ok) return std::nullopt;
  return static_cast<std::uint16_t>(acpi.rank + 80);
}

AcpiIdentity parse_acpi_identity(IdParts parts) {
  constexpr AcpiIdentity kInvalid{AcpiStatus::invalid, 0};
  if (parts.empty() || parts.size() > 4) return kInvalid;
  if (parts.size() == 1) {
    const std::string_view only = parts[0];
    if (has_prefix(only, "VEN_") || !is_acpi_id(only)) return kInvalid;
    return {has_prefix(only, "PNP") ? AcpiStatus::excluded : AcpiStatus::ok, 100};
  }
  if (!has_prefix(parts[0], "VEN_") || !is_acpi_vendor(tail(parts[0], 4)) || !is_prefixed_hex(parts[1], "DEV_", 4)) {
    return kInvalid;
  }
  const auto is_subsystem = [](std::string_view part) {
    return has_prefix(part, "SUBSYS_") && is_acpi_id(tail(part, 7));
  };
  std::uint16_t rank = 300;
  if (parts.size() == 3) {
    if (is_subsystem(parts[2])) {
      rank = 500;
    } else if (is_prefixed_hex(parts[2], "REV_", 4)) {
      rank = 400;
    } else {
      return kInvalid;
    }
  } else if (parts.size() == 4) {
    if (!is_subsystem(parts[2]) || !is_prefixed_hex(parts[3], "REV_", 4)) return kInvalid;
    rank = 600;
  }
  // Plug and Play's own vendor names devices that Windows' inbox drivers serve.
  return {is_text(tail(parts[0], 4), "PNP") ? AcpiStatus::excluded : AcpiStatus::ok, rank};
}

std::optional<std::uint16_t> parse_hdaudio_identity(IdParts parts) {
  if (parts.size() < 4 || parts.size() > 5 || !is_prefixed_hex(parts[0], "FUNC_", 2) ||
      !is_prefixed_hex(parts[1], "VEN_", 4) || !is_real_vendor(parts[1].data() + 4) ||
      !is_prefixed_hex(parts[2], "DEV_", 4) || !is_prefixed_hex(parts[3], "SUBSYS_", 8)) {
    return std::nullopt;
  }
  if (parts.size() == 4) return 500;
  if (!is_prefixed_hex(parts[4], "REV_", 4)) return std::nullopt;
  return 600;
}

std::optional<std::uint16_t> rank_intel_audio_id(IdParts parts) {
  std::uint16_t bonus = 0;
  if (parts.size() >= 2 && is_text(parts[0], "DIF_0001") && is_text(parts[1], "UIF_0000")) {
    parts = parts.subspan(2);
    bonus = 100;
  }
  if (parts.size() < 5 || parts.size() > 6 || !is_prefixed_hex(parts[0], "CTLR_DEV_", 4) ||
      !is_text(parts[3], "VEN_8086")) {
    return std::nullopt;
  }
  const bool known_link = std::ranges::any_of(kIntelAudioLinks, [&](const IntelAudioLink& link) {
    return parts[1] == link.link_type && parts[2] == link.device_type && parts[4] == link.device;
  });
  if (!known_link) return std::nullopt;
  if (parts.size() == 5) return static_cast<std::uint16_t>(400 + bonus);
  if (!is_prefixed_hex(parts[5], "SUBSYS_", 8)) return std::nullopt;
  return static_cast<std::uint16_t>(600 + bonus);
}

namespace {

// The audio ranking of an ID already folded and split, for the classifier,
// which has done both before it gets here.
std::optional<std::uint16_t> rank_split_audio_id(std::string_view enumerator, std::string_view instance,
                                                 IdParts parts) {
  if (is_text(enumerator, "HDAUDIO")) return rank_function_one_audio(parts);
  if (!is_text(enumerator, "INTELAUDIO")) return std::nullopt;
  const std::string_view first = parts.front();
  if (has_prefix(first, "CTLR_DEV_") || has_prefix(first, "DIF_")) return rank_intel_audio_id(parts);
  if (is_one_of(instance, kIntelAudioFixedInstances)) return 600;
  if (parts.size() != 4) return std::nullopt;
  return rank_function_one_audio(parts);
}

}  // namespace

std::optional<std::uint16_t> rank_audio_hardware_id(std::string_view id) {
  IdBuffer buffer;
  const auto folded = fold_whole_id(id, kMaxHardwareIdLength, buffer);
  if (!folded) return std::nullopt;
  const auto split = split_single_backslash(*folded);
  if (!split) return std::nullopt;
  const SplitParts parts(split->instance);
  return rank_split_audio_id(split->enumerator, split->instance, parts.view());
}

std::optional<std::uint16_t> parse_bthenum_identity(std::string_view instance) {
  constexpr std::size_t kBaseUuidLength = 38;
  if (instance.size() < kBaseUuidLength || !instance.starts_with("{0000") || !all_hex(instance.substr(5, 4)) ||
      instance.substr(9, 29) != "-0000-1000-8000-00805F9B34FB}") {
    return std::nullopt;
  }
  const std::string_view rest = instance.substr(kBaseUuidLength);
  if (rest.size() == 22 && rest.starts_with("_VID&") && all_hex(rest.substr(5, 8)) && rest.substr(13, 5) == "_PID&" &&
      all_hex(rest.substr(18))) {
    return 400;
  }
  if (is_prefixed_hex(rest, "_LOCALMFG&", 4)) return 200;
  return std::nullopt;
}

bool is_ftdi_serial_id(std::string_view instance) {
  constexpr std::string_view kPrefix = "COMPORT&VID_0403&PID_";
  return is_prefixed_hex(instance, kPrefix, 4) && is_one_of(instance.substr(kPrefix.size()), kFtdiSerialProducts);
}

bool is_monitor_identity(std::string_view instance) {
  return instance.size() == 7 && std::all_of(instance.begin(), instance.begin() + 3, is_upper_letter) &&
         all_hex(instance.substr(3));
}

namespace {

// The forms judged on the whole ID, given it folded: the classifier has folded
// it already, and the public parsers below fold it first.

std::optional<std::uint16_t> rank_folded_ble_hid(std::string_view folded) {
  constexpr std::string_view kPrefix = "BTHLEDEVICE\\{00001812-0000-1000-8000-00805F9B34FB}_DEV_VID&";
  constexpr std::size_t kLength = 74;
  if (folded.size() != kLength || !folded.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = folded.substr(kPrefix.size());
  const std::string_view vendor = rest.substr(0, 6);
  if (!all_hex(vendor) || !(vendor.starts_with("01") || vendor.starts_with("02")) ||
      !is_prefixed_hex(rest.substr(6), "_PID&", 4)) {
    return std::nullopt;
  }
  return 400;
}

// The parts of an SD ID's instance.
std::optional<std::uint16_t> rank_sd_parts(IdParts parts) {
  if (parts.size() < 2 || parts.size() > 3 || !is_prefixed_hex(parts[0], "VID_", 4) ||
      !is_prefixed_hex(parts[1], "PID_", 4)) {
    return std::nullopt;
  }
  if (parts.size() == 2) return 300;
  const std::string_view function = parts[2];
  if (function.size() != 4 || !function.starts_with("FN_") || function[3] < '1' || function[3] > '7') {
    return std::nullopt;
  }
  return 400;
}

std::optional<std::uint16_t> rank_folded_printer(std::string_view folded) {
  if (folded.size() > kMaxPrinterIdLength) return std::nullopt;
  const auto split = split_single_backslash(folded);
  if (!split ||
      (split->enumerator != "LPTENUM" && split->enumerator != "USBPRINT" && split->enumerator != "WSDPRINT")) {
    return std::nullopt;
  }
  const std::string_view instance = split->instance;
  // A generic IEEE 1284 compatible ID names no model.
  if (instance.starts_with("1284_CID_")) return std::nullopt;
  if (instance.starts_with("VID_")) {
    if (split->enumerator != "WSDPRINT") return std::nullopt;
    const SplitParts vendor_split(instance);
    const IdParts parts = vendor_split.view();
    if (parts.size() < 2 || parts.size() > 3 || !is_prefixed_hex(parts[0], "VID_", 4) ||
        !is_prefixed_hex(parts[1], "PID_", 4)) {
      return std::nullopt;
    }
    if (parts.size() == 2) return 300;
    if (!is_prefixed_hex(parts[2], "REV_", 4)) return std::nullopt;
    return 400;
  }
  if (instance.size() < 5 || instance.size() > 24) return std::nullopt;
  const std::string_view model = instance.substr(0, instance.size() - 4);
  const bool model_chars =
      std::ranges::all_of(model, [](char c) { return is_identifier_char(c) || c == '_' || c == '-'; });
  if (!model_chars || !is_identifier_char(model.front()) || !std::ranges::any_of(model, is_upper_letter) ||
      !all_hex(instance.substr(model.size()))) {
    return std::nullopt;
  }
  return 500;
}

std::optional<std::string_view> folded_elan_collection_class(std::string_view folded) {
  if (folded.size() != 19 || !has_prefix(folded, "HID\\*ELAN") || !is_hex_run(folded.data() + 9, 4)) {
    return std::nullopt;
  }
  const std::string_view collection = tail(folded, 13);
  if (is_text(collection, "&COL01")) return "Mouse";
  if (is_text(collection, "&COL02") || is_text(collection, "&COL03")) return "HIDClass";
  return std::nullopt;
}

// A rule for folded IDs applied to raw text: an ID that does not fold answers none.
template <typename Rule>
auto on_folded(std::string_view id, Rule rule) -> decltype(rule(std::string_view{})) {
  IdBuffer buffer;
  const auto folded = fold_whole_id(id, kMaxHardwareIdLength, buffer);
  if (!folded) return std::nullopt;
  return rule(*folded);
}

}  // namespace

std::optional<std::uint16_t> parse_ble_hid_identity(std::string_view id) { return on_folded(id, rank_folded_ble_hid); }

std::optional<std::uint16_t> parse_sd_identity(std::string_view id) {
  return on_folded(id, [](std::string_view folded) -> std::optional<std::uint16_t> {
    if (!folded.starts_with("SD\\")) return std::nullopt;
    const SplitParts split(folded.substr(3));
    return rank_sd_parts(split.view());
  });
}

std::optional<std::uint16_t> parse_vid_pid_rev(std::string_view id) { return on_folded(id, rank_folded_printer); }

std::optional<std::uint8_t> classify_software_component_id(std::string_view id) {
  return on_folded(id, software_component_code);
}

std::optional<std::string_view> classify_elan_hid_collection(std::string_view id) {
  return on_folded(id, folded_elan_collection_class);
}

bool is_supported_software_component(std::string_view id, std::string_view setup_class) {
  const auto code = classify_software_component_id(id);
  if (!code) return false;
  const std::string_view trimmed = base::trim_white_space(setup_class);
  if (ids_equal_ignore_case(trimmed, "softwarecomponent")) return *code != 3;
  if (ids_equal_ignore_case(trimmed, "audioprocessingobject")) return *code != 2 && *code != 4;
  return false;
}

namespace {

// The classifier's rules for an ID that passed the length and character checks
// and is folded to upper case in the first `size` bytes of `buffer`.
HardwareIdRank rank_folded_id(const IdBuffer& buffer, std::size_t size) {
  const char* const text = buffer.data();
  const std::string_view normalized(text, size);
  if (is_reserved_identity(normalized)) return outcome_only(HardwareIdOutcome::excluded);
  // A HID usage-page compatible ID, and a bare Plug and Play compatible ID.
  const bool usage_page = size == 25 && is_prefixed_hex(std::string_view(text, 18), "HID_DEVICE_UP:", 4) &&
                          is_prefixed_hex(tail(normalized, 18), "_U:", 4);
  if (usage_page || is_prefixed_hex(normalized, "*PNP", 4)) return outcome_only(HardwareIdOutcome::excluded);

  // The backslash and the ampersands that split the instance are found in one
  // pass over the buffer's whole words, which fold_whole_id pads with letters,
  // rather than by a search of memory for each: most parts are a few bytes.
  std::size_t slash = std::string_view::npos;
  std::size_t part_begin = 0;
  SplitParts parts;
  for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
    const std::uint64_t word = load<std::uint64_t>(text + at);
    for (std::uint64_t marks = ascii_bytes_equal(word, '\\') | ascii_bytes_equal(word, '&'); marks != 0;
         marks &= marks - 1) {
      const std::size_t mark = at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      if (text[mark] == '\\') {
        if (slash != std::string_view::npos) return outcome_only(HardwareIdOutcome::invalid);
        slash = mark;
        part_begin = mark + 1;
      } else if (slash != std::string_view::npos && !parts.full()) {
        parts.add({text + part_begin, mark - part_begin});
        part_begin = mark + 1;
      }
    }
  }
  if (slash == std::string_view::npos) return outcome_only(HardwareIdOutcome::unsupported);
  if (slash + 1 == size) return outcome_only(HardwareIdOutcome::invalid);
  parts.add({text + part_begin, size - part_begin});
  const std::string_view enumerator(text, slash);
  const std::string_view instance = tail(normalized, slash + 1);

  const auto answer = [&](std::optional<std::uint16_t> rank, IdentityKind kind,
                          HardwareIdOutcome refusal = HardwareIdOutcome::invalid) {
    if (!rank) return outcome_only(refusal);
    return HardwareIdRank{HardwareIdOutcome::searchable, *rank, kind};
  };
  // The enumerators are told apart by their length first, as each length has
  // few of them.
  switch (enumerator.size()) {
    case 2:
      if (is_text(enumerator, "SD")) return answer(rank_sd_parts(parts.view()), IdentityKind::sdio);
      break;
    case 3:
      if (is_text(enumerator, "PCI")) return answer(parse_pci_identity(parts.view()), IdentityKind::pci);
      if (is_text(enumerator, "USB")) {
        if (is_one_of(instance, kUsbRootInstances)) return outcome_only(HardwareIdOutcome::excluded);
        return answer(parse_usb_identity(parts.view()), IdentityKind::usb);
      }
      if (is_text(enumerator, "HID")) {
        if (folded_elan_collection_class(normalized)) return answer(kElanCollectionRank, IdentityKind::hid);
        return answer(parse_hid_identity(parts.view()), IdentityKind::hid);
      }
      if (is_text(enumerator, "SWC")) {
        const auto code = software_component_code(normalized);
        if (!code) return outcome_only(HardwareIdOutcome::invalid);
        return answer(*code == 1 ? 400 : 300, IdentityKind::softwareComponent);
      }
      break;
    case 4:
      if (is_text(enumerator, "ACPI")) {
        const AcpiIdentity acpi = parse_acpi_identity(parts.view());
        if (acpi.status == AcpiStatus::excluded) return outcome_only(HardwareIdOutcome::excluded);
        if (acpi.status == AcpiStatus::invalid) return outcome_only(HardwareIdOutcome::invalid);
        return answer(acpi.rank, IdentityKind::acpi);
      }
      if (is_text(enumerator, "ROOT")) {
        return answer(is_text(instance, "AMDLOG") ? std::optional<std::uint16_t>(kAmdLogRank) : std::nullopt,
                      IdentityKind::amdLog, HardwareIdOutcome::unsupported);
      }
      if (is_text(enumerator, "SCSI")) return answer(check_storage_model_id(normalized), IdentityKind::storage);
      break;
    case 7:
      if (is_text(enumerator, "HDAUDIO")) {
        auto rank = parse_hdaudio_identity(parts.view());
        if (!rank) rank = rank_function_one_audio(parts.view());
        return answer(rank, IdentityKind::audio);
      }
      if (is_text(enumerator, "USBSTOR")) return answer(check_storage_model_id(normalized), IdentityKind::storage);
      if (is_text(enumerator, "BTHENUM")) return answer(parse_bthenum_identity(instance), IdentityKind::bluetooth);
      if (is_text(enumerator, "FTDIBUS")) {
        return answer(is_ftdi_serial_id(instance) ? std::optional<std::uint16_t>(kFtdiSerialRank) : std::nullopt,
                      IdentityKind::ftdiSerial, HardwareIdOutcome::unsupported);
      }
      if (is_text(enumerator, "MONITOR")) {
        return answer(is_monitor_identity(instance) ? std::optional<std::uint16_t>(kMonitorRank) : std::nullopt,
                      IdentityKind::monitor);
      }
      if (is_text(enumerator, "LPTENUM")) return answer(rank_folded_printer(normalized), IdentityKind::printer);
      break;
    case 8:
      if (is_text(enumerator, "USBPRINT") || is_text(enumerator, "WSDPRINT")) {
        return answer(rank_folded_printer(normalized), IdentityKind::printer);
      }
      break;
    case 10:
      if (is_text(enumerator, "INTELAUDIO")) {
        return answer(rank_split_audio_id(enumerator, instance, parts.view()), IdentityKind::audio);
      }
      break;
    case 11:
      if (is_text(enumerator, "BTHLEDEVICE")) return answer(rank_folded_ble_hid(normalized), IdentityKind::bluetooth);
      break;
    default: break;
  }
  return outcome_only(HardwareIdOutcome::unsupported);
}

}  // namespace

HardwareIdRank rank_hardware_id(std::string_view id, FoldedIdBuffer& folded) {
  const auto folded_id = fold_whole_id(id, kMaxHardwareIdLength, folded);
  if (!folded_id) return outcome_only(HardwareIdOutcome::invalid);
  return rank_folded_id(folded, folded_id->size());
}

HardwareIdRank rank_hardware_id(std::string_view id) {
  IdBuffer buffer;
  return rank_hardware_id(id, buffer);
}

HardwareIdClassification classify_hardware_id(std::string_view id) {
  IdBuffer buffer;
  const auto folded = fold_whole_id(id, kMaxHardwareIdLength, buffer);
  if (!folded) return {HardwareIdOutcome::invalid, {}};
  const HardwareIdRank ranked = rank_folded_id(buffer, folded->size());
  // Only a searchable ID keeps its folded text.
  if (ranked.outcome != HardwareIdOutcome::searchable) return {ranked.outcome, {}};
  return {ranked.outcome, SearchableId{std::string(*folded), ranked.rank, ranked.kind}};
}

}  // namespace quillet::hardware_queries
