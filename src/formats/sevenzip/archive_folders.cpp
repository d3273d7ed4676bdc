/*
 * Parses one folder's coder graph from the directory cursor and checks coder settings before
 * decoding. The folder reader takes the coders first, then the bindings between them, then the
 * packed inputs, and this order is the order of the bytes, so no step can move. A dictionary total
 * and a set of method names are carried from coder to coder. The separate decoder check applies
 * tighter limits to a single coder, and the range helper adds stream offsets without wrapping.
 */
#include "formats/sevenzip/archive_directory.h"

#include <algorithm>
#include <array>
#include <limits>

#include "formats/sevenzip/archive_directory_texts.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/encoded_header.h"
#include "formats/sevenzip/header_cursor_texts.h"

namespace quillet::formats::sevenzip {

namespace {

// The flag byte packs the id length with the option bits: 0x23 means a three-byte id followed by
// properties, with one input and one output.
constexpr std::uint8_t kCoderFlagReservedBits = 0xC0;
constexpr std::uint8_t kCoderFlagComplex = 0x10;
constexpr std::uint8_t kCoderFlagProperties = 0x20;
constexpr std::uint8_t kFolderCoderIdLengthMask = 0x0F;
constexpr std::uint8_t kMaxCoderIdBytes = 8;
constexpr std::size_t kFolderLzmaPropertyBytes = 5;
constexpr std::uint64_t kFolderBcj2Inputs = 4;

struct MethodRow {
  std::string_view id;
  std::string_view method;
  std::uint64_t inputs;
};

// Ids are compared as whole byte strings. Copy's id is a single zero byte, so it needs the
// explicit length: a view built from the bare literal would stop at the zero and be empty.
constexpr std::array kMethods{
    MethodRow{std::string_view("\x00", 1), "Copy", 1},
    MethodRow{"\x03\x01\x01", "LZMA", 1},
    MethodRow{"\x21", "LZMA2", 1},
    MethodRow{"\x03\x03\x01\x03", "BCJ-x86", 1},
    MethodRow{"\x03\x03\x01\x1B", "BCJ2", kFolderBcj2Inputs},
};

// The method row and the dictionary counted against the policy, or the codec refusal.
Result<std::pair<const MethodRow*, std::uint64_t>> identify_method(std::string_view id, std::string_view properties) {
  const auto row = std::ranges::find(kMethods, id, &MethodRow::id);
  if (row == kMethods.end()) return fail(kUnsupportedCodecText);
  if (row->method == "LZMA") {
    const auto fields = base::FixedRecord<LzmaPropertiesLayout::kBytes>::at(base::ByteView(properties));
    if (properties.size() != kFolderLzmaPropertyBytes || !fields ||
        (*fields)[LzmaPropertiesLayout::model] > kMaxLzmaPropertiesByte) {
      return fail(kUnsupportedCodecText);
    }
    // A smaller declared dictionary is counted as 4,096 bytes here, not refused;
    // check_decoder_properties refuses it.
    const std::uint64_t dictionary = std::max((*fields)[LzmaPropertiesLayout::dictionary], kMinLzmaDictionaryBytes);
    return std::pair{&*row, dictionary};
  }
  if (row->method == "LZMA2") {
    if (properties.size() != 1 || static_cast<std::uint8_t>(properties[0]) > kMaxLzma2PolicyByte) {
      return fail(kUnsupportedCodecText);
    }
    // Bytes 29 to 39 pass this test, but in LZMA2 they mean more than 64 MiB, so read_coder
    // refuses them with the policy text.
    return std::pair{&*row, lzma2_dictionary(static_cast<std::uint8_t>(properties[0]))};
  }
  if (!properties.empty()) return fail(kUnsupportedCodecText);
  return std::pair{&*row, std::uint64_t{0}};
}

// Reads one coder and adds its dictionary to the folder's running total. Both the total and the
// method set change only once the coder has passed its checks, though names stay in the set if a
// later coder or binding fails.
Result<FolderCoder> read_coder(DirectoryCursor& cursor, std::uint64_t& folder_dictionaries, MethodNameSet& methods) {
  auto flags = read_header_byte(cursor);
  if (!flags) return fail(flags.error());
  const std::uint8_t id_length = *flags & kFolderCoderIdLengthMask;
  if ((*flags & kCoderFlagReservedBits) != 0 || id_length == 0 || id_length > kMaxCoderIdBytes) {
    return fail(kCoderFlagsText);
  }
  auto id = read_header_bytes(cursor, id_length);
  if (!id) return fail(id.error());
  FolderCoder coder;
  if ((*flags & kCoderFlagComplex) != 0) {
    auto inputs = read_bounded_count(cursor, kMaxCoderStreams);
    if (!inputs) return fail(inputs.error());
    auto outputs = read_bounded_count(cursor, kMaxCoderStreams);
    if (!outputs) return fail(outputs.error());
    if (*inputs == 0 || *outputs == 0) return fail(kEmptyCoderStreamsText);
    coder.inputs = *inputs;
    coder.outputs = *outputs;
  }
  if ((*flags & kCoderFlagProperties) != 0) {
    auto size = read_bounded_count(cursor, kMaxCoderPropertyBytes);
    if (!size) return fail(size.error());
    auto properties = read_header_bytes(cursor, *size);
    if (!properties) return fail(properties.error());
    coder.properties = std::string(*properties);
  }
  auto method = identify_method(*id, coder.properties);
  if (!method) return fail(method.error());
  const auto [row, dictionary] = *method;
  // The subtraction cannot wrap, because the running total never passes the folder limit. After
  // four 64 MiB coders the remainder is 0, so a fifth LZMA coder is refused while a Copy coder,
  // counted as 0, still fits.
  if (coder.outputs != 1 || dictionary > kMaxCoderDictionaryBytes ||
      dictionary > kMaxFolderCoderDictionaryBytes - folder_dictionaries || coder.inputs != row->inputs) {
    return fail(kCoderPolicyText);
  }
  folder_dictionaries += dictionary;
  coder.method = std::string(row->method);
  methods.insert(coder.method);
  return coder;
}

// Kahn's algorithm over the coders, edges running from the coder that owns an
// output to the coder that owns the input it is bound to.
bool acyclic(const std::vector<std::vector<std::size_t>>& feeds) {
  std::vector<std::size_t> incoming(feeds.size(), 0);
  for (const auto& targets : feeds) {
    for (const std::size_t target : targets) ++incoming[target];
  }
  std::vector<std::size_t> stack;
  for (std::size_t coder = 0; coder < feeds.size(); ++coder) {
    if (incoming[coder] == 0) stack.push_back(coder);
  }
  if (stack.empty()) return false;
  std::size_t taken = 0;
  while (!stack.empty()) {
    const std::size_t coder = stack.back();
    stack.pop_back();
    ++taken;
    for (const std::size_t target : feeds[coder]) {
      if (--incoming[target] == 0) stack.push_back(target);
    }
  }
  // Coders on a cycle never drop to zero incoming edges, so they are never taken. With coder 0
  // alone and coders 1 and 2 feeding each other, only 1 of 3 is taken.
  return taken == feeds.size();
}

}  // namespace

// Fills the coders, bindings, packed indices and main output. The pack streams, unpack sizes and
// checksum stay empty, and unpack_size() throws until the sizes are filled in.
Result<ArchiveFolder> read_folder_coder_chain(DirectoryCursor& cursor, MethodNameSet& methods) {
  auto coder_count = read_bounded_count(cursor, kMaxFolderCoders);
  if (!coder_count) return fail(coder_count.error());
  if (*coder_count == 0) return fail(kEmptyFolderText);

  ArchiveFolder folder;
  std::vector<std::size_t> input_owner;
  std::uint64_t folder_dictionaries = 0;
  for (std::uint64_t index = 0; index < *coder_count; ++index) {
    auto coder = read_coder(cursor, folder_dictionaries, methods);
    if (!coder) return fail(coder.error());
    // Each count is at most 8 and there are at most 8 coders, so the list stays small.
    input_owner.insert(input_owner.end(), coder->inputs, static_cast<std::size_t>(index));
    folder.coders.push_back(std::move(*coder));
  }
  const std::uint64_t total_inputs = input_owner.size();
  if (total_inputs > kMaxFolderInputs) return fail(kStreamGraphText);

  std::vector<bool> input_bound(total_inputs, false);
  // Each accepted coder has exactly one output, so an output index is also its coder's index.
  std::vector<bool> output_bound(*coder_count, false);
  std::vector<std::vector<std::size_t>> feeds(*coder_count);
  // One binding fewer than there are coders leaves exactly one output unbound.
  for (std::uint64_t pair = 0; pair + 1 < *coder_count; ++pair) {
    auto input = read_header_number(cursor);
    if (!input) return fail(input.error());
    auto output = read_header_number(cursor);
    if (!output) return fail(output.error());
    // This must come before the lookups below, whose indexing is unchecked.
    if (*input >= total_inputs || *output >= *coder_count) return fail(kDirectoryCountText);
    if (input_bound[*input] || output_bound[*output]) return fail(kDuplicateBindingText);
    input_bound[*input] = true;
    output_bound[*output] = true;
    feeds[*output].push_back(input_owner[*input]);
    folder.bindings.push_back(StreamBinding{*input, *output});
  }
  if (!acyclic(feeds)) return fail(kCyclicGraphText);

  // At least 1, since each coder has an input and there is one binding fewer than coders. A BCJ2
  // coder with three LZMA coders has 7 inputs and 3 bindings, so 4 packed streams.
  const std::uint64_t packed_count = total_inputs - folder.bindings.size();
  if (packed_count == 1) {
    // A single packed stream has no index in the header; it is the one input left unbound.
    const auto unused = std::ranges::find(input_bound, false);
    folder.packed_stream_indices.push_back(static_cast<std::uint64_t>(unused - input_bound.begin()));
  } else {
    std::vector<bool> listed(total_inputs, false);
    for (std::uint64_t stream = 0; stream < packed_count; ++stream) {
      auto input = read_header_number(cursor);
      if (!input) return fail(input.error());
      if (*input >= total_inputs) return fail(kDirectoryCountText);
      if (input_bound[*input] || listed[*input]) return fail(kPackedBindingText);
      listed[*input] = true;
      folder.packed_stream_indices.push_back(*input);
    }
  }
  // The bound outputs are distinct, so the search finds the one left over, whose bytes are the
  // folder's result.
  folder.main_output = static_cast<std::uint64_t>(std::ranges::find(output_bound, false) - output_bound.begin());
  return folder;
}

Result<DecoderProperties> check_decoder_properties(std::string_view method, std::string_view properties,
                                                   const DecoderTexts& texts) {
  DecoderProperties checked;
  std::uint64_t dictionary = 0;
  if (method == "LZMA2" && properties.size() == 1 && static_cast<std::uint8_t>(properties[0]) <= kMaxDecodedLzma2Byte) {
    checked.kind = DecoderKind::Lzma2;
    dictionary = lzma2_dictionary(static_cast<std::uint8_t>(properties[0]));
  } else if (const auto lzma = base::FixedRecord<LzmaPropertiesLayout::kBytes>::at(base::ByteView(properties));
             method == "LZMA" && properties.size() == kFolderLzmaPropertyBytes && lzma) {
    const std::uint8_t byte = (*lzma)[LzmaPropertiesLayout::model];
    // The byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2, a literal sum of 3 that
    // passes.
    const unsigned literal_context = byte % 9U;
    const unsigned literal_position = (byte / 9U) % 5U;
    if (byte > kMaxLzmaPropertiesByte || literal_context + literal_position > kMaxLzmaLiteralBits) {
      return fail(texts.properties);
    }
    checked.kind = DecoderKind::Lzma;
    checked.lzma_properties = byte;
    dictionary = (*lzma)[LzmaPropertiesLayout::dictionary];
    if (dictionary < kMinLzmaDictionaryBytes) return fail(texts.dictionary);
  } else {
    return fail(texts.properties);
  }
  // A dictionary of 4,100 bytes leaves 4 over a multiple of 16 and is refused. The 64 MiB bound
  // also lets the cast below keep the full value.
  if (dictionary > kMaxCoderDictionaryBytes || dictionary % kDecodedDictionaryAlignment != 0) {
    return fail(texts.dictionary);
  }
  checked.dictionary_size = static_cast<std::uint32_t>(dictionary);
  return checked;
}

Result<std::uint64_t> checked_stream_range(std::uint64_t start, std::uint64_t length, std::uint64_t bound,
                                           std::string_view refusal) {
  // Comparing with the room left above start keeps the sum from wrapping to a small value that
  // would pass the bound. A range ending exactly at the bound is accepted.
  if (length > std::numeric_limits<std::uint64_t>::max() - start || start + length > bound) return fail(refusal);
  return start + length;
}

}  // namespace quillet::formats::sevenzip
