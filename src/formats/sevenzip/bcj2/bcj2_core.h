#pragma once

// The BCJ2 decoder of the 7z format. The x86 branch converter splits a file
// into four streams: the main bytes, the absolute targets of CALL (0xE8) and of
// JMP and Jcc (0xE9, 0x0F 0x8x) instructions, and a range-coded bit per branch
// opcode saying whether its target was converted. The decoder works on input
// windows and an output buffer that the caller owns and can stop and resume at
// any byte, so any input costs the same fixed memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillet::formats::sevenzip::bcj2 {

inline constexpr std::size_t kMainStream = 0;
inline constexpr std::size_t kCallStream = 1;
inline constexpr std::size_t kJumpStream = 2;
inline constexpr std::size_t kRangeCoderStream = 3;
inline constexpr std::size_t kWindowBytes = 65'536;
// Main, call, jump and range-coder windows, in that order.
inline constexpr std::size_t kWindowsBytes = 4 * kWindowBytes;
// One for conditional jumps, one for 0xE9 and one per previous byte for 0xE8.
inline constexpr std::size_t kBranchProbabilities = 258;

// What the decoder waits for: the stream it needs input from, the bytes of a
// converted address written so far, an output buffer full while main input
// remains, or nothing.
enum DecoderWait : std::uint32_t {
  kWaitMain = 0,
  kWaitCall = 1,
  kWaitJump = 2,
  kWaitRangeCoder = 3,
  kAddressBytesWritten0 = 4,
  kOutputFull = 8,
  kReady = 9,
};

struct DecoderState {
  // Offsets into the windows; the bytes in [position, limit) are fed but not consumed.
  std::array<std::size_t, 4> position{};
  std::array<std::size_t, 4> limit{};
  std::size_t output_position = 0;
  std::uint32_t state = kReady;
  // Output bytes produced so far, wrapping; turns absolute targets back into relative ones.
  std::uint32_t ip = 0;
  // Pending bytes of a converted address; the last one also holds the previous output byte.
  std::array<std::uint8_t, 4> temp{};
  // 0 to 5 while the range coder's first five bytes are read.
  std::uint32_t range = 0;
  std::uint32_t code = 0;
  std::array<std::uint16_t, kBranchProbabilities> probabilities{};
};

// Windows at their starts and empty, every probability at one half.
DecoderState initial_decoder_state();

// Runs until the decoder needs input, the output reaches `output_limit`, or the
// input is malformed (false). `windows` is the buffer the positions index. The
// output below `output_limit` but past the new output position may hold bytes
// that a later call writes over.
bool decode(DecoderState& state, std::span<const std::uint8_t> windows, std::span<std::uint8_t> output,
            std::size_t output_limit);

}  // namespace quillet::formats::sevenzip::bcj2
