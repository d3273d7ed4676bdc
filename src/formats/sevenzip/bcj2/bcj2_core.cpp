#include "formats/sevenzip/bcj2/bcj2_core.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace quillet::formats::sevenzip::bcj2 {

namespace {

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

bool is_marker(std::uint8_t previous, std::uint8_t byte) {
  return byte == kCall || byte == kJump ||
         (previous == kTwoByteOpcode && (byte & kConditionalJumpMask) == kConditionalJump);
}

// Sixteen bytes, compared a lane at a time by the compiler's vector extension.
using Block = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockBytes = sizeof(Block);

Block load_block(const std::uint8_t* at) {
  Block block;
  std::memcpy(&block, at, kBlockBytes);
  return block;
}

// The index of the first lane of `hits` that is not zero, if any.
std::optional<std::size_t> first_hit(const Block& hits) {
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &hits, kBlockBytes);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::uint64_t& half : halves) half = std::byteswap(half);
  }
  if (halves[0] != 0) return static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
  return std::nullopt;
}

// Copies main[0, count) to `out` up to and including the first branch opcode,
// given the byte before main[0], and returns that opcode's index, or count when
// there is none. Machine code is scanned and copied sixteen bytes at a time, so
// bytes after the opcode, up to out[count), may be written too: the decoder
// writes over them before its output is used. Testing every byte alone against
// its predecessor was most of the decoder's time.
std::size_t copy_to_branch(const std::uint8_t* main, std::uint8_t* out, std::size_t count, std::uint8_t previous) {
  // The first byte alone, so that every block after it finds its predecessors in main.
  out[0] = main[0];
  if (is_marker(previous, main[0])) return 0;
  std::size_t index = 1;
  for (; index + kBlockBytes <= count; index += kBlockBytes) {
    const Block bytes = load_block(main + index);
    const Block before = load_block(main + index - 1);
    std::memcpy(out + index, main + index, kBlockBytes);
    // 0xE8 and 0xE9 differ only in the lowest bit.
    const Block hits = reinterpret_cast<Block>((bytes & 0xFEU) == kCall) |
                       (reinterpret_cast<Block>((bytes & kConditionalJumpMask) == kConditionalJump) &
                        reinterpret_cast<Block>(before == kTwoByteOpcode));
    if (const auto hit = first_hit(hits)) return index + *hit;
  }
  for (; index < count; ++index) {
    out[index] = main[index];
    if (is_marker(main[index - 1], main[index])) return index;
  }
  return count;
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
      while (s_.state < kOutputFull) {
        if (room() == 0) return true;
        output_[s_.output_position++] = s_.temp[s_.state - kAddressBytesWritten0];
        ++s_.state;
      }
    } else if (s_.state == kWaitCall || s_.state == kWaitJump) {
      resume_address = true;
    }

    return decode_runs(resume_address);
  }

 private:
  std::size_t room() const { return limit_ - s_.output_position; }
  std::size_t available(std::size_t stream) const { return s_.limit[stream] - s_.position[stream]; }
  std::uint8_t take(std::size_t stream) { return windows_[s_.position[stream]++]; }

  bool start_range_coder() {
    s_.state = kReady;
    while (s_.range < kRangeCoderStartBytes) {
      if (available(kRangeCoderStream) == 0) {
        s_.state = kWaitRangeCoder;
        return true;
      }
      s_.code = (s_.code << 8U) | take(kRangeCoderStream);
      ++s_.range;
      // The encoder's first byte is always zero.
      if (s_.range == 1 && s_.code != 0) return false;
    }
    if (s_.code == kInvalidStartCode) return false;
    s_.range = 0xFFFFFFFF;
    return true;
  }

  // The steady state: main bytes up to the next branch opcode, its bit, and
  // the converted address when the bit says so, again and again. The hot
  // fields live in locals while it runs, since a store through the output
  // could otherwise alias any of them.
  bool decode_runs(bool resume_address) {
    const std::uint8_t* const windows = windows_.data();
    std::uint8_t* const out = output_.data();
    std::size_t out_position = s_.output_position;
    std::size_t main_position = s_.position[kMainStream];
    const std::size_t main_limit = s_.limit[kMainStream];
    std::size_t coder_position = s_.position[kRangeCoderStream];
    const std::size_t coder_limit = s_.limit[kRangeCoderStream];
    std::uint32_t range = s_.range;
    std::uint32_t code = s_.code;
    std::uint32_t ip = s_.ip;
    // The last byte written: the opcode whose address comes next, or the byte before main's next.
    std::uint8_t previous = s_.temp[3];
    std::uint32_t state = kReady;
    bool address_stopped = false;
    bool malformed = false;

    while (true) {
      if (!resume_address) {
        if (range < kTopValue) {
          if (coder_position == coder_limit) {
            state = kWaitRangeCoder;
            break;
          }
          range <<= 8U;
          code = (code << 8U) | windows[coder_position++];
        }
        std::size_t count = main_limit - main_position;
        if (count == 0) {
          state = kWaitMain;
          break;
        }
        count = std::min(count, limit_ - out_position);
        if (count == 0) {
          state = kOutputFull;
          break;
        }
        const std::uint8_t* main = windows + main_position;
        const std::size_t run = copy_to_branch(main, out + out_position, count, previous);
        const bool found = run < count;
        const std::size_t copied = found ? run + 1 : run;
        out_position += copied;
        main_position += copied;
        ip += static_cast<std::uint32_t>(copied);
        if (!found) {
          previous = main[run - 1];
          state = main_position == main_limit ? kWaitMain : kOutputFull;
          break;
        }
        const std::uint8_t branch = main[run];
        const std::uint8_t before = run == 0 ? previous : main[run - 1];
        previous = branch;
        const std::size_t index = branch == kCall   ? kCallProbabilities + before
                                  : branch == kJump ? kJumpProbability
                                                    : kConditionalJumpProbability;
        std::uint16_t& probability = s_.probabilities[index];
        const std::uint32_t bound = (range >> kProbabilityBits) * probability;
        if (code < bound) {
          range = bound;
          probability = static_cast<std::uint16_t>(probability + ((kProbabilityOne - probability) >> kMoveBits));
          continue;
        }
        range -= bound;
        code -= bound;
        probability = static_cast<std::uint16_t>(probability - (probability >> kMoveBits));
      }
      resume_address = false;

      // The converted target of the branch whose opcode is `previous`.
      const std::size_t stream = previous == kCall ? kCallStream : kJumpStream;
      const std::size_t left = s_.limit[stream] - s_.position[stream];
      if (left == 0) {
        state = static_cast<std::uint32_t>(stream);
        address_stopped = true;
        break;
      }
      if (left < kCoreAddressBytes) {
        malformed = true;
        break;
      }
      const std::uint8_t* const address = windows + s_.position[stream];
      s_.position[stream] += kCoreAddressBytes;
      std::uint32_t target = 0;
      for (std::size_t i = 0; i < kCoreAddressBytes; ++i) target = (target << 8U) | address[i];
      ip += kCoreAddressBytes;
      const std::uint32_t relative = target - ip;
      std::array<std::uint8_t, kCoreAddressBytes> bytes{};
      for (std::size_t i = 0; i < kCoreAddressBytes; ++i) bytes[i] = static_cast<std::uint8_t>(relative >> (8U * i));
      const std::size_t room = limit_ - out_position;
      if (room >= kCoreAddressBytes) {
        std::memcpy(out + out_position, bytes.data(), kCoreAddressBytes);
        out_position += kCoreAddressBytes;
        previous = bytes[3];
        continue;
      }
      std::memcpy(out + out_position, bytes.data(), room);
      out_position += room;
      previous = bytes[3];
      s_.temp = bytes;
      state = kAddressBytesWritten0 + static_cast<std::uint32_t>(room);
      address_stopped = true;
      break;
    }

    if (address_stopped && range < kTopValue && coder_position < coder_limit) {
      range <<= 8U;
      code = (code << 8U) | windows[coder_position++];
    }
    s_.output_position = out_position;
    s_.position[kMainStream] = main_position;
    s_.position[kRangeCoderStream] = coder_position;
    s_.range = range;
    s_.code = code;
    s_.ip = ip;
    s_.temp[3] = previous;
    if (!malformed) s_.state = state;
    return !malformed;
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

bool decode(DecoderState& state, std::span<const std::uint8_t> windows, std::span<std::uint8_t> output,
            std::size_t output_limit) {
  return Decoder(state, windows, output, output_limit).run();
}

}  // namespace quillet::formats::sevenzip::bcj2
