/*
 * Merges four input windows into one output buffer while turning absolute branch targets back into
 * relative ones. Each round of run() copies main bytes through the next branch opcode, decodes one
 * adaptive bit and, if the bit says the target was converted, takes a big-endian address and
 * writes it relative and little-endian. All progress sits in DecoderState, so decode() can stop
 * for input or room and go on at the same byte. The caller reads the state to learn which stream
 * to refill or that the output is full.
 */
#include "formats/sevenzip/bcj2_core.h"

#include <algorithm>
#include <cstring>

namespace quillet::formats::bcj2 {

namespace {

// Until the range coder has started, range counts the start bytes read. Later values cannot be
// mistaken for that count: probabilities stay within 31 to 2017, so the smallest range after a
// decision is (2^24 >> 11) * 31 = 253,952.
constexpr std::uint32_t kRangeCoderStartBytes = 5;
constexpr std::uint32_t kTopValue = 1U << 24U;
constexpr unsigned kProbabilityBits = 11;
constexpr std::uint32_t kProbabilityOne = 1U << kProbabilityBits;
constexpr unsigned kMoveBits = 5;
constexpr std::uint16_t kInitialProbability = kProbabilityOne / 2;
constexpr std::uint32_t kInvalidStartCode = 0xFFFFFFFF;
constexpr std::size_t kConditionalJumpProbability = 0;
constexpr std::size_t kJumpProbability = 1;
constexpr std::size_t kCallProbabilities = 2;
constexpr std::uint8_t kCall = 0xE8;
constexpr std::uint8_t kJump = 0xE9;
constexpr std::uint8_t kTwoByteOpcode = 0x0F;
constexpr std::uint8_t kConditionalJumpMask = 0xF0;
constexpr std::uint8_t kConditionalJump = 0x80;
constexpr std::size_t kCoreAddressBytes = 4;

// A byte 0x80 to 0x8F counts just after 0x0F, so 0x0F 0x84 is a marker and 0x84 after another byte
// is not.
bool is_marker(std::uint8_t previous, std::uint8_t byte) {
  return byte == kCall || byte == kJump ||
         (previous == kTwoByteOpcode && (byte & kConditionalJumpMask) == kConditionalJump);
}

class Decoder {
 public:
  Decoder(DecoderState& s, std::span<const std::uint8_t> windows, std::span<std::uint8_t> output, std::size_t limit)
      : s_(s), windows_(windows), output_(output), limit_(limit) {}

  bool run() {
    bool resume_address = false;
    if (s_.range <= kRangeCoderStartBytes) {
      if (!start_range_coder()) return false;
      if (s_.state == kWaitRangeCoder) return true;
    } else if (s_.state >= kAddressBytesWritten0 && s_.state < kOutputFull) {
      // Finishes an address cut off by a full output. State 5 means one byte is out, so temp[1] to
      // temp[3] follow, and temp[3] then serves as the previous byte.
      while (s_.state < kOutputFull) {
        if (room() == 0) return true;
        output_[s_.output_position++] = s_.temp[s_.state - kAddressBytesWritten0];
        ++s_.state;
      }
    } else if (s_.state == kWaitCall || s_.state == kWaitJump) {
      // The bit for this branch was decoded before the stop; decoding another would put the range
      // coder out of step.
      resume_address = true;
    }

    while (true) {
      if (resume_address) {
        s_.state = kReady;
        resume_address = false;
      } else {
        // Here continue starts the next round, while break leaves just the switch and goes on to
        // write_address().
        switch (copy_to_marker()) {
          case Copy::Wait: return true;
          case Copy::Plain: continue;
          case Copy::Branch: break;
        }
      }
      switch (write_address()) {
        case Address::Written: continue;
        case Address::Stopped: break;
        case Address::Malformed: return false;
      }
      break;
    }
    // The stop came after a decision that may have left range short. If no byte is there yet,
    // copy_to_marker() asks for it on a later call.
    if (s_.range < kTopValue && available(kRangeCoderStream) > 0) normalise();
    return true;
  }

 private:
  enum class Copy { Wait, Plain, Branch };
  enum class Address { Written, Stopped, Malformed };

  std::size_t room() const { return limit_ - s_.output_position; }
  std::size_t available(std::size_t stream) const { return s_.limit[stream] - s_.position[stream]; }
  std::uint8_t take(std::size_t stream) { return windows_[s_.position[stream]++]; }

  // Needs an available byte. One is enough, as even 253,952 becomes 65,011,712, which is above
  // 2^24.
  void normalise() {
    s_.range <<= 8U;
    s_.code = (s_.code << 8U) | take(kRangeCoderStream);
  }

  bool start_range_coder() {
    s_.state = kReady;
    while (s_.range < kRangeCoderStartBytes) {
      if (available(kRangeCoderStream) == 0) {
        s_.state = kWaitRangeCoder;
        return true;
      }
      // Five bytes pass through 32 bits, so the first is shifted out and has to be checked as soon
      // as it is read.
      s_.code = (s_.code << 8U) | take(kRangeCoderStream);
      ++s_.range;
      // The encoder's first byte is always zero.
      if (s_.range == 1 && s_.code != 0) return false;
    }
    // Decoding relies on code being below range, which is set to 0xFFFFFFFF next; normalising and
    // both outcomes of a decision preserve that.
    if (s_.code == kInvalidStartCode) return false;
    s_.range = 0xFFFFFFFF;
    return true;
  }

  // Copies main bytes up to and including the next branch opcode and decodes
  // whether that branch's target was converted.
  Copy copy_to_marker() {
    if (s_.range < kTopValue) {
      if (available(kRangeCoderStream) == 0) {
        s_.state = kWaitRangeCoder;
        return Copy::Wait;
      }
      normalise();
    }
    // Empty main input is reported ahead of a full output. The extractor's drain() passes a limit
    // of zero and recognises the end by kWaitMain.
    std::size_t count = available(kMainStream);
    if (count == 0) {
      s_.state = kWaitMain;
      return Copy::Wait;
    }
    count = std::min(count, room());
    if (count == 0) {
      s_.state = kOutputFull;
      return Copy::Wait;
    }
    const std::uint8_t* main = windows_.data() + s_.position[kMainStream];
    // Runs between branch opcodes are short in machine code, so copying while
    // scanning beats a separate copy call per run.
    std::uint8_t* out = output_.data() + s_.output_position;
    std::uint8_t previous = s_.temp[3];
    std::size_t run = 0;
    bool found = false;
    while (run < count) {
      const std::uint8_t byte = main[run];
      out[run] = byte;
      if (is_marker(previous, byte)) {
        found = true;
        break;
      }
      previous = byte;
      ++run;
    }
    const std::size_t copied = found ? run + 1 : run;
    s_.output_position += copied;
    s_.position[kMainStream] += copied;
    s_.ip += static_cast<std::uint32_t>(copied);
    if (!found) {
      s_.temp[3] = main[run - 1];
      s_.state = available(kMainStream) == 0 ? kWaitMain : kOutputFull;
      return Copy::Wait;
    }
    const std::uint8_t branch = main[run];
    // Must be read before temp[3] is overwritten; at run 0 the previous byte comes from an earlier
    // round or call. A call after 0x0F uses entry 2 + 15 = 17, and the highest entry is 257.
    const std::uint8_t before = run == 0 ? s_.temp[3] : main[run - 1];
    s_.temp[3] = branch;
    const std::size_t index = branch == kCall   ? kCallProbabilities + before
                              : branch == kJump ? kJumpProbability
                                                : kConditionalJumpProbability;
    std::uint16_t& probability = s_.probabilities[index];
    // With range 0xFFFFFFFF and probability 1024, bound is 2,097,151 * 1024 = 2,147,482,624. A
    // code below it means the target was not converted and raises the probability to 1056;
    // otherwise it was converted and the probability falls to 992.
    const std::uint32_t bound = (s_.range >> kProbabilityBits) * probability;
    if (s_.code < bound) {
      s_.range = bound;
      probability = static_cast<std::uint16_t>(probability + ((kProbabilityOne - probability) >> kMoveBits));
      return Copy::Plain;
    }
    s_.range -= bound;
    s_.code -= bound;
    probability = static_cast<std::uint16_t>(probability - (probability >> kMoveBits));
    return Copy::Branch;
  }

  // Writes the converted target of the branch whose opcode is the last byte of temp.
  Address write_address() {
    const std::size_t stream = s_.temp[3] == kCall ? kCallStream : kJumpStream;
    const std::size_t left = available(stream);
    if (left == 0) {
      s_.state = static_cast<std::uint32_t>(stream);
      return Address::Stopped;
    }
    // An address must lie within one window, because a refill replaces the window's contents.
    if (left < kCoreAddressBytes) return Address::Malformed;
    std::uint32_t target = 0;
    for (std::size_t i = 0; i < kCoreAddressBytes; ++i) target = (target << 8U) | take(stream);
    // Targets are relative to the byte after the address. For a call at output offset 0 with
    // target 0x1000, ip goes from 1 to 5 and the bytes are FB 0F 00 00.
    s_.ip += kCoreAddressBytes;
    const std::uint32_t relative = target - s_.ip;
    std::array<std::uint8_t, kCoreAddressBytes> bytes{};
    for (std::size_t i = 0; i < kCoreAddressBytes; ++i) bytes[i] = static_cast<std::uint8_t>(relative >> (8U * i));
    const std::size_t written = std::min(room(), kCoreAddressBytes);
    std::memcpy(output_.data() + s_.output_position, bytes.data(), written);
    s_.output_position += written;
    if (written < kCoreAddressBytes) {
      // ip already counts all four bytes, so resuming just copies. With room for one byte the
      // state becomes 5.
      s_.temp = bytes;
      s_.state = kAddressBytesWritten0 + static_cast<std::uint32_t>(written);
      return Address::Stopped;
    }
    s_.temp[3] = bytes[3];
    return Address::Written;
  }

  DecoderState& s_;
  std::span<const std::uint8_t> windows_;
  std::span<std::uint8_t> output_;
  std::size_t limit_;
};

}  // namespace

DecoderState initial_decoder_state() {
  DecoderState state;
  for (std::size_t stream = 0; stream < state.position.size(); ++stream) {
    state.position[stream] = stream * kWindowBytes;
    state.limit[stream] = stream * kWindowBytes;
  }
  state.probabilities.fill(kInitialProbability);
  return state;
}

// The Decoder lives for one call. A caller handing over a new buffer must reset output_position,
// which may not exceed output_limit or room() would wrap.
bool decode(DecoderState& state, std::span<const std::uint8_t> windows, std::span<std::uint8_t> output,
            std::size_t output_limit) {
  return Decoder(state, windows, output, output_limit).run();
}

}  // namespace quillet::formats::bcj2
