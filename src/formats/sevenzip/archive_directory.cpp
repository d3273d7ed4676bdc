/*
 * Parses the 7z directory that describes an archive's packed streams, folders, substreams and
 * files, and refuses what falls outside a narrow shape. One cursor moves forward through the
 * header, so the readers must run in the format's order: packed streams, folders, substreams, then
 * files. Each folder takes its share of the packed streams, the substreams divide each folder's
 * unpacked output, and the files that have data are paired with the substreams in order. When the
 * directory is itself compressed, a separate reader returns what is needed to find and decode its
 * single packed stream.
 */
#include "formats/sevenzip/archive_directory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "base/ascii.h"
#include "base/device_names.h"
#include "base/utf16.h"
#include "formats/sevenzip/archive_directory_texts.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/encoded_header.h"
#include "formats/sevenzip/header_cursor_texts.h"

namespace quillet::formats::sevenzip {

namespace {

constexpr std::string_view kOneDirectoryStreamText = "Only one encoded-directory stream is supported.";
constexpr std::string_view kPackedDirectoryLimitText = "The packed directory exceeds its inspection limit.";
constexpr std::string_view kOneDirectoryFolderText = "Only one encoded-directory folder is supported.";
constexpr std::string_view kDirectoryGraphText = "Encoded-directory codec graphs are unsupported.";
constexpr std::string_view kEmptyPackStreamsText = "Empty package streams.";
constexpr std::string_view kPackedOffsetText = "Packed offset overflow";
constexpr std::string_view kEmptyFoldersText = "Empty package folders.";
constexpr std::string_view kPackedCountsText = "Package packed-stream counts differ.";
constexpr std::string_view kExpandedStreamText = "Package expanded stream exceeds its limit.";

constexpr std::uint8_t kIdHeader = 0x01;
constexpr std::uint8_t kIdMainStreams = 0x04;
constexpr std::uint8_t kIdFilesInfo = 0x05;
constexpr std::uint8_t kIdPackInfo = 0x06;
constexpr std::uint8_t kIdUnpackInfo = 0x07;
constexpr std::uint8_t kIdSubstreams = 0x08;
constexpr std::uint8_t kIdSize = 0x09;
constexpr std::uint8_t kIdFolder = 0x0B;
constexpr std::uint8_t kIdUnpackSize = 0x0C;
constexpr std::uint8_t kIdSubstreamCount = 0x0D;
constexpr std::uint8_t kIdEmptyStream = 0x0E;
constexpr std::uint8_t kIdEmptyFile = 0x0F;
constexpr std::uint8_t kIdName = 0x11;
constexpr std::uint8_t kIdCreated = 0x12;
constexpr std::uint8_t kIdAccessed = 0x13;
constexpr std::uint8_t kIdModified = 0x14;
constexpr std::uint8_t kIdAttributes = 0x15;
constexpr std::uint8_t kIdDummy = 0x19;
constexpr std::uint8_t kIdEncodedHeader = 0x17;
constexpr std::uint8_t kNotExternal = 0x00;

// The high four bits must be 2, a simple coder that carries properties; the low four bits give the
// length of the coder id. So 0x23 announces a three-byte id, as LZMA has, and 0x21 a one-byte id,
// as LZMA2 has.
constexpr std::uint8_t kDescriptorFlagsFirst = 0x20;
constexpr std::uint8_t kDescriptorFlagsLast = 0x2F;
constexpr std::uint8_t kCoderIdLengthMask = 0x0F;
constexpr std::string_view kLzmaId = "\x03\x01\x01";
constexpr std::string_view kLzma2Id = "\x21";
constexpr std::size_t kFileTimeBytes = 8;

constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAllowedAttributes = 0x37;

// One file's data inside a folder's unpacked output. The folder is an index into the manifest's
// folders; offset and size count unpacked bytes, not packed ones.
struct Substream {
  std::uint64_t folder = 0;
  std::optional<std::uint32_t> crc{};
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What the files information declares, before it is paired with the substreams.
struct FilesProperties {
  std::uint64_t count = 0;
  std::vector<bool> empty_stream{};
  // Holds one bit for each file whose empty_stream bit is set, not one for each file, so it needs
  // an index of its own.
  std::vector<bool> empty_file{};
  std::vector<std::string> names{};
  // Stays empty when the attributes property is absent; otherwise it has one slot for each file,
  // and a file without a value keeps nullopt.
  std::vector<std::optional<std::uint32_t>> attributes{};
  bool has_empty_stream = false;
  bool has_empty_file = false;
  bool has_names = false;
};

// Reads UTF-16 units up to and including the zero unit that ends a name, which leaves the cursor
// at the next name. The result is the normalized path, so the names kept for the entries have
// passed the path rules.
Result<std::string> read_entry_name(DirectoryCursor& cursor) {
  std::u16string units;
  while (true) {
    auto pair = read_header_bytes(cursor, 2);
    if (!pair) return fail(pair.error());
    const auto unit = base::ByteView(*pair).u16(0);
    if (!unit) return fail(kTruncatedHeaderText);
    if (*unit == 0) break;
    // The terminator is tested first, so a name of exactly kMaxEntryNameUnits units is still
    // accepted; one more unit is refused.
    if (units.size() == kMaxEntryNameUnits) return fail(kNameBoundText);
    units.push_back(static_cast<char16_t>(*unit));
  }
  auto utf8 = base::decode_utf16(units);
  if (!utf8) return fail(kInvalidNameText);
  return normalize_entry_path(*utf8);
}

// Interprets one property from a cursor that holds only that property's bytes. Bytes left over are
// not checked here but by the caller.
Result<void> read_file_property(std::uint8_t id, DirectoryCursor& data, FilesProperties& files) {
  const std::uint64_t n = files.count;
  switch (id) {
    case kIdEmptyStream: {
      auto bits = read_bit_vector(data, n);
      if (!bits) return fail(bits.error());
      files.empty_stream = std::move(*bits);
      files.has_empty_stream = true;
      return {};
    }
    case kIdEmptyFile: {
      if (!files.has_empty_stream) return fail(kEmptyFileOrderText);
      // The vector's length depends on the empty-stream bits, which is why that property must come
      // first: with five files and the bits 0, 1, 0, 1, 0, two bits are read here.
      auto bits = read_bit_vector(data, static_cast<std::uint64_t>(std::ranges::count(files.empty_stream, true)));
      if (!bits) return fail(bits.error());
      files.empty_file = std::move(*bits);
      files.has_empty_file = true;
      return {};
    }
    case kIdName: {
      if (auto external = expect_property(data, kNotExternal); !external) return external;
      for (std::uint64_t i = 0; i < n; ++i) {
        auto name = read_entry_name(data);
        if (!name) return fail(name.error());
        files.names.push_back(std::move(*name));
      }
      files.has_names = true;
      return {};
    }
    case kIdCreated:
    case kIdAccessed:
    case kIdModified: {
      auto defined = read_defined_vector(data, n);
      if (!defined) return fail(defined.error());
      if (auto external = expect_property(data, kNotExternal); !external) return external;
      for (const bool present : *defined) {
        // A file without a time has no bytes here, so reading eight for it would shift the times
        // that follow. The times are read past and not kept.
        if (!present) continue;
        if (auto time = read_header_bytes(data, kFileTimeBytes); !time) return fail(time.error());
      }
      return {};
    }
    case kIdAttributes: {
      auto defined = read_defined_vector(data, n);
      if (!defined) return fail(defined.error());
      if (auto external = expect_property(data, kNotExternal); !external) return external;
      // The file count is at least 1, so this makes the vector non-empty even if no file has a
      // value; build_entries takes an empty vector to mean that the property was absent.
      files.attributes.assign(n, std::nullopt);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!(*defined)[i]) continue;
        auto value = read_header_u32(data);
        if (!value) return fail(value.error());
        // The normal attribute lies outside the mask, so it passes only alone: 0x80 is accepted,
        // while 0xA0 is refused.
        if (*value != kAttributeNormal && (*value & ~kAllowedAttributes) != 0) return fail(kAttributesText);
        files.attributes[i] = *value;
      }
      return {};
    }
    case kIdDummy: {
      while (!data.at_end()) {
        auto byte = read_header_byte(data);
        if (!byte) return fail(byte.error());
        if (*byte != 0) return fail(kNonzeroPaddingText);
      }
      return {};
    }
    default: return fail(kUnsupportedPropertyText);
  }
}

// Reads the file count, then properties until the end marker. Each one is an id, a size and that
// many bytes, and is parsed from its own slice so that it cannot run into the next.
Result<FilesProperties> read_files_properties(DirectoryCursor& cursor) {
  FilesProperties files;
  auto count = read_bounded_count(cursor, kMaxArchiveEntries);
  if (!count) return fail(count.error());
  if (*count == 0) return fail(kEmptyDirectoryText);
  files.count = *count;
  std::set<std::uint8_t> seen;
  while (true) {
    auto id = read_header_byte(cursor);
    if (!id) return fail(id.error());
    if (*id == kPropertyEnd) break;
    // Padding may occur more than once, other properties may not. A second empty-stream vector
    // read after the empty-file one could set more bits than empty_file holds, and build_entries
    // would then index past its end.
    if (*id != kIdDummy && !seen.insert(*id).second) return fail(kDuplicatePropertyText);
    auto size = read_bounded_count(cursor, kMaxArchivePropertyBytes);
    if (!size) return fail(size.error());
    auto slice = read_header_bytes(cursor, *size);
    if (!slice) return fail(slice.error());
    DirectoryCursor data(*slice);
    if (auto read = read_file_property(*id, data, files); !read) return fail(read.error());
    if (!data.at_end()) return fail(kTrailingPropertyText);
  }
  return files;
}

// Turns the files into entries and gives each file with data the next substream. With empty-stream
// bits 0, 1, 0 and two substreams, the first file takes substream 0, the second takes none and the
// third takes substream 1. Both lists must run out together, or the directory is refused.
Result<void> build_entries(const FilesProperties& files, const std::vector<Substream>& substreams,
                           ArchiveDirectory& manifest) {
  if (!files.has_names) return fail(kMissingNamesText);
  std::set<std::string> paths;
  std::set<std::string> directories;
  std::size_t next_substream = 0;
  std::size_t empty_index = 0;
  for (std::uint64_t i = 0; i < files.count; ++i) {
    const std::string& path = files.names[i];
    std::string lower = base::ascii_lower(path);
    // Paths are compared in lower case, so "Data/a.txt" and "data/A.txt" count as the same path
    // and are refused. The entry itself keeps its own spelling.
    if (!paths.insert(lower).second) return fail(kCaseAliasText);
    ArchiveEntry entry{path, 0, false};
    EntryStream stream{std::nullopt, std::nullopt, i, 0, 0};
    if (files.has_empty_stream && files.empty_stream[i]) {
      // An entry without a stream is a directory unless its empty-file bit marks it as a file of
      // zero bytes. The index moves on for each such entry, in step with empty_file.
      entry.directory = !(files.has_empty_file && files.empty_file[empty_index]);
      ++empty_index;
    } else {
      if (next_substream == substreams.size()) return fail(kTooFewLengthsText);
      const Substream& taken = substreams[next_substream++];
      entry.bytes = taken.size;
      stream = EntryStream{taken.folder, taken.crc, i, taken.offset, taken.size};
    }
    if (!files.attributes.empty() && files.attributes[i]) {
      const bool marked_directory = (*files.attributes[i] & kAttributeDirectory) != 0;
      // Attributes are optional, but where a file has them, their directory bit must agree with
      // the kind found from the empty-stream and empty-file bits.
      if (marked_directory != entry.directory) return fail(kAttributeConflictText);
    }
    // The set of paths holds its own copy, so this string can be moved from here.
    if (entry.directory) directories.insert(std::move(lower));
    manifest.summary.entries.push_back(std::move(entry));
    manifest.entry_streams.push_back(stream);
  }
  if (next_substream != substreams.size()) return fail(kStreamCountsText);
  // This needs a second pass because a parent may be listed after its child. For "a/b/c" it looks
  // up "a/b" and then "a": a parent that is not listed is accepted, but one listed as a file is
  // refused.
  for (const ArchiveEntry& entry : manifest.summary.entries) {
    std::string ancestor = base::ascii_lower(entry.path);
    for (auto cut = ancestor.rfind('/'); cut != std::string::npos; cut = ancestor.rfind('/')) {
      ancestor.resize(cut);
      if (paths.contains(ancestor) && !directories.contains(ancestor)) return fail(kShadowText);
    }
  }
  return {};
}

// Lays the packed streams end to end from the declared position. Positions in the header are
// relative to base, while the offsets returned include it: with position 0, sizes 100 and 50, base
// 32 and pack_area_end 150, the streams start at 32 and 132.
Result<std::vector<PackStream>> read_pack_info(DirectoryCursor& cursor, std::uint64_t pack_area_end,
                                               std::uint64_t base) {
  auto position = read_header_number(cursor);
  if (!position) return fail(position.error());
  auto count = read_bounded_count(cursor, kMaxPackStreams);
  if (!count) return fail(count.error());
  if (*count == 0) return fail(kEmptyPackStreamsText);
  if (auto size_id = expect_property(cursor, kIdSize); !size_id) return fail(size_id.error());
  std::vector<PackStream> streams;
  std::uint64_t relative = *position;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto size = read_header_number(cursor);
    if (!size) return fail(size.error());
    // Written as a subtraction so that the test itself cannot wrap; base + relative below depends
    // on it.
    if (relative > std::numeric_limits<std::uint64_t>::max() - base) return fail(kPackedOffsetText);
    auto end = checked_container_range(relative, *size, pack_area_end);
    if (!end) return fail(end.error());
    if (*end > std::numeric_limits<std::uint64_t>::max() - base) return fail(kPackedEndText);
    streams.push_back(PackStream{std::nullopt, base + relative, *size});
    relative = *end;
  }
  // The last stream must end exactly where the pack area does, so no undeclared bytes can follow
  // it.
  if (relative != pack_area_end) return fail(kPackAreaText);
  if (cursor.peek() == kPropertyCrc) {
    (void)cursor.take(1);  // The peeked byte is there.
    auto digests = read_digests(cursor, *count);
    if (!digests) return fail(digests.error());
    for (std::uint64_t i = 0; i < *count; ++i) streams[i].crc = (*digests)[i];
  }
  if (auto end = expect_property(cursor, kPropertyEnd); !end) return fail(end.error());
  return streams;
}

// Fills the manifest's folders in several passes, because the format stores the coder chains of
// all folders first, then all their output sizes, then the optional checksums.
Result<void> read_unpack_info(DirectoryCursor& cursor, std::vector<PackStream> pack_streams, MethodNameSet& methods,
                              ArchiveDirectory& manifest) {
  if (auto id = expect_property(cursor, kIdUnpackInfo); !id) return id;
  if (auto id = expect_property(cursor, kIdFolder); !id) return id;
  auto count = read_bounded_count(cursor, kMaxFolders);
  if (!count) return fail(count.error());
  if (*count == 0) return fail(kEmptyFoldersText);
  if (auto external = expect_property(cursor, kNotExternal); !external) return external;
  std::uint64_t packed_total = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto folder = read_folder_coder_chain(cursor, methods);
    if (!folder) return fail(folder.error());
    packed_total += folder->packed_stream_indices.size();
    manifest.folders.push_back(std::move(*folder));
  }
  // The next loop moves an iterator by each folder's stream count with no test of its own; this
  // equality keeps it from running past the end of pack_streams.
  if (packed_total != pack_streams.size()) return fail(kPackedCountsText);
  auto next_pack = pack_streams.begin();
  for (ArchiveFolder& folder : manifest.folders) {
    const auto taken = static_cast<std::ptrdiff_t>(folder.packed_stream_indices.size());
    // Streams are handed out in order: if the first folder uses one and the second two, they get
    // stream 0 and streams 1 and 2.
    folder.pack_streams.assign(next_pack, next_pack + taken);
    next_pack += taken;
  }
  if (auto id = expect_property(cursor, kIdUnpackSize); !id) return id;
  for (ArchiveFolder& folder : manifest.folders) {
    // Each coder has a size of its own, not only the last one in the chain.
    for (std::size_t output = 0; output < folder.coders.size(); ++output) {
      auto size = read_header_number(cursor);
      if (!size) return fail(size.error());
      if (*size > kMaxStreamExpandedBytes) return fail(kExpandedStreamText);
      folder.unpack_sizes.push_back(*size);
    }
  }
  if (cursor.peek() == kPropertyCrc) {
    (void)cursor.take(1);  // The peeked byte is there.
    auto digests = read_digests(cursor, *count);
    if (!digests) return fail(digests.error());
    for (std::uint64_t i = 0; i < *count; ++i) manifest.folders[i].crc = (*digests)[i];
  }
  return expect_property(cursor, kPropertyEnd);
}

// Divides each folder's output into substreams, listed in folder order, which the checksum loop at
// the end relies on. Without a substreams property, each folder is one substream with the folder's
// own size and checksum.
Result<std::vector<Substream>> read_substreams(DirectoryCursor& cursor, const std::vector<ArchiveFolder>& folders) {
  std::vector<Substream> substreams;
  if (cursor.peek() != kIdSubstreams) {
    for (std::uint64_t i = 0; i < folders.size(); ++i) {
      substreams.push_back(Substream{i, folders[i].crc, 0, folders[i].unpack_size()});
    }
    return substreams;
  }
  (void)cursor.take(1);  // The peeked byte is there.
  // A folder holds one substream unless the counts property says otherwise.
  std::vector<std::uint64_t> counts(folders.size(), 1);
  if (cursor.peek() == kIdSubstreamCount) {
    (void)cursor.take(1);  // The peeked byte is there.
    std::uint64_t total = 0;
    for (std::uint64_t& count : counts) {
      auto read = read_bounded_count(cursor, kMaxSubstreams);
      if (!read) return fail(read.error());
      count = *read;
      total += count;
      if (total > kMaxSubstreams) return fail(kTooManySubstreamsText);
    }
  }
  const bool has_sizes = cursor.peek() == kIdSize;
  if (has_sizes) (void)cursor.take(1);  // The peeked byte is there.
  std::uint64_t missing_digests = 0;
  for (std::uint64_t i = 0; i < folders.size(); ++i) {
    const std::uint64_t unpack = folders[i].unpack_size();
    if (counts[i] == 0) {
      // A folder without substreams must unpack to nothing, as its bytes would otherwise belong to
      // no file.
      if (unpack != 0) return fail(kNonemptyFolderText);
      continue;
    }
    if (counts[i] == 1) {
      substreams.push_back(Substream{i, folders[i].crc, 0, unpack});
      // A checksum already given for the folder is not stored again, so only a folder without one
      // adds to the digests to read.
      if (!folders[i].crc) ++missing_digests;
      continue;
    }
    if (!has_sizes) return fail(kMissingLengthsText);
    std::uint64_t offset = 0;
    // The last size is not stored but is what remains of the folder. With 100 unpacked bytes, a
    // count of 3 and stored sizes 30 and 50, the offsets are 0, 30 and 80, and the last size is
    // 20.
    for (std::uint64_t k = 0; k + 1 < counts[i]; ++k) {
      auto size = read_header_number(cursor);
      if (!size) return fail(size.error());
      auto end = checked_container_range(offset, *size, unpack);
      if (!end) return fail(end.error());
      substreams.push_back(Substream{i, std::nullopt, offset, *size});
      offset = *end;
    }
    substreams.push_back(Substream{i, std::nullopt, offset, unpack - offset});
    missing_digests += counts[i];
  }
  if (cursor.peek() == kPropertyCrc) {
    (void)cursor.take(1);  // The peeked byte is there.
    auto digests = read_digests(cursor, missing_digests);
    if (!digests) return fail(digests.error());
    auto next = digests->begin();
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < folders.size(); ++i) {
      const bool own_crc = counts[i] == 1 && folders[i].crc.has_value();
      for (std::uint64_t k = 0; k < counts[i]; ++k, ++at) {
        // The position moves past every substream, but a digest is taken only where the folder's
        // own checksum did not serve. With one folder that has a checksum and a second split in
        // two, the two digests go to substreams 1 and 2.
        if (!own_crc) substreams[at].crc = *next++;
      }
    }
  }
  if (auto end = expect_property(cursor, kPropertyEnd); !end) return fail(end.error());
  return substreams;
}

}  // namespace

// Reads the description of a compressed directory. It accepts one packed stream and one folder
// with one LZMA or LZMA2 coder, and checks the sizes and the dictionary against their limits
// before returning them for decoding.
Result<EncodedHeaderDescriptor> read_encoded_header(std::string_view next_header) {
  if (next_header.size() > kMaxEncodedDescriptorBytes) return fail(kDescriptorLimitText);
  // A lone encoded-header id is reported as truncated; any other single byte goes on to the id
  // check below.
  if (next_header.size() <= 1 &&
      (next_header.empty() || static_cast<std::uint8_t>(next_header[0]) == kIdEncodedHeader)) {
    return fail(kTruncatedHeaderText);
  }
  DirectoryCursor cursor(next_header);
  EncodedHeaderDescriptor descriptor;
  for (const std::uint8_t id : {kIdEncodedHeader, kIdPackInfo}) {
    if (auto read = expect_property(cursor, id); !read) return fail(read.error());
  }
  auto position = read_header_number(cursor);
  if (!position) return fail(position.error());
  descriptor.pack_position = *position;
  auto streams = read_header_number(cursor);
  if (!streams) return fail(streams.error());
  if (*streams != 1) return fail(kOneDirectoryStreamText);
  if (auto read = expect_property(cursor, kIdSize); !read) return fail(read.error());
  auto pack_size = read_header_number(cursor);
  if (!pack_size) return fail(pack_size.error());
  if (*pack_size == 0 || *pack_size > kMaxPackedDirectoryBytes) return fail(kPackedDirectoryLimitText);
  descriptor.pack_size = *pack_size;
  auto pack_crc = read_optional_stream_digest(cursor);
  if (!pack_crc) return fail(pack_crc.error());
  descriptor.pack_crc = *pack_crc;
  // The end marker here closes the packed-stream part; the folder part must follow at once.
  for (const std::uint8_t id : {kPropertyEnd, kIdUnpackInfo, kIdFolder}) {
    if (auto read = expect_property(cursor, id); !read) return fail(read.error());
  }
  auto folders = read_header_number(cursor);
  if (!folders) return fail(folders.error());
  if (*folders != 1) return fail(kOneDirectoryFolderText);
  if (auto read = expect_property(cursor, kNotExternal); !read) return fail(read.error());
  auto coders = read_header_number(cursor);
  if (!coders) return fail(coders.error());
  if (*coders != 1) return fail(kDirectoryGraphText);
  auto flags = read_header_byte(cursor);
  if (!flags) return fail(flags.error());
  if (*flags < kDescriptorFlagsFirst || *flags > kDescriptorFlagsLast) return fail(kDirectoryFlagsText);
  auto id = read_header_bytes(cursor, *flags & kCoderIdLengthMask);
  if (!id) return fail(id.error());
  auto property_size = read_header_number(cursor);
  if (!property_size) return fail(property_size.error());
  if (*property_size > kMaxDescriptorPropertyBytes) return fail(kDirectoryPropertiesText);
  auto properties = read_header_bytes(cursor, *property_size);
  if (!properties) return fail(properties.error());
  descriptor.properties = std::string(*properties);
  // The fields are read only when the properties have LZMA's exact length; otherwise this stays
  // empty and the LZMA branch below is not taken.
  const auto lzma_fields = properties->size() == kLzmaPropertyBytes
                               ? base::FixedRecord<LzmaPropertiesLayout::kBytes>::at(base::ByteView(*properties))
                               : std::nullopt;
  if (*id == kLzmaId && lzma_fields && (*lzma_fields)[LzmaPropertiesLayout::model] <= kMaxLzmaPropertiesByte) {
    descriptor.method = DirectoryCoding::Lzma;
    // A declared dictionary smaller than the minimum is raised to it, not refused.
    descriptor.dictionary_size = std::max((*lzma_fields)[LzmaPropertiesLayout::dictionary], kMinLzmaDictionaryBytes);
  } else if (*id == kLzma2Id && properties->size() == 1 &&
             static_cast<std::uint8_t>((*properties)[0]) <= kMaxDescriptorLzma2Byte) {
    const auto byte = static_cast<std::uint8_t>((*properties)[0]);
    // The highest byte is let into this branch only to be refused for its dictionary; a byte above
    // it is refused as an unsupported codec.
    if (byte == kMaxDescriptorLzma2Byte) return fail(kDirectoryDictionaryText);
    descriptor.method = DirectoryCoding::Lzma2;
    descriptor.dictionary_size = lzma2_dictionary(byte);
  } else {
    return fail(kDirectoryCodecText);
  }
  if (descriptor.dictionary_size > kMaxCoderDictionaryBytes) return fail(kDirectoryDictionaryText);
  if (auto read = expect_property(cursor, kIdUnpackSize); !read) return fail(read.error());
  auto unpack_size = read_header_number(cursor);
  if (!unpack_size) return fail(unpack_size.error());
  if (*unpack_size < kMinDecodedDirectoryBytes || *unpack_size > kMaxDecodedDirectoryBytes) {
    return fail(kDecodedDirectoryLimitText);
  }
  descriptor.unpack_size = *unpack_size;
  auto unpack_crc = read_optional_stream_digest(cursor);
  if (!unpack_crc) return fail(unpack_crc.error());
  descriptor.unpack_crc = *unpack_crc;
  // The first marker closes the folder part, the second the whole streams description.
  for (const std::uint8_t end : {kPropertyEnd, kPropertyEnd}) {
    if (auto read = expect_property(cursor, end); !read) return fail(read.error());
  }
  if (!cursor.at_end()) return fail(kDescriptorExtraText);
  return descriptor;
}

// Parses a plain directory, one that is not compressed or has already been decoded. The value
// pack_area_end is relative to base, as the header's own positions are. A failure at any step
// returns no manifest, so a caller never sees a partly filled one.
Result<ArchiveDirectory> read_archive_directory(std::string_view header, std::uint64_t pack_area_end,
                                                std::uint64_t base) {
  if (header.size() > kMaxDirectoryBytes) return fail(kDirectoryBytesText);
  DirectoryCursor cursor(header);
  for (const std::uint8_t id : {kIdHeader, kIdMainStreams, kIdPackInfo}) {
    if (auto read = expect_property(cursor, id); !read) return fail(read.error());
  }
  ArchiveDirectory manifest;
  manifest.base = base;
  auto pack_streams = read_pack_info(cursor, pack_area_end, base);
  if (!pack_streams) return fail(pack_streams.error());
  MethodNameSet methods;
  if (auto unpack = read_unpack_info(cursor, std::move(*pack_streams), methods, manifest); !unpack) {
    return fail(unpack.error());
  }
  auto substreams = read_substreams(cursor, manifest.folders);
  if (!substreams) return fail(substreams.error());
  std::uint64_t total = 0;
  for (const Substream& substream : *substreams) {
    if (substream.size > kMaxSubstreamBytes) return fail(kFileLengthsText);
    total += substream.size;
    // The sum is tested after each addition, so it stops at the first substream that passes the
    // limit.
    if (total > kMaxSubstreamTotalBytes) return fail(kFileLengthsText);
  }
  // The end marker closes the streams part, and the files part must come directly after it.
  for (const std::uint8_t id : {kPropertyEnd, kIdFilesInfo}) {
    if (auto read = expect_property(cursor, id); !read) return fail(read.error());
  }
  auto files = read_files_properties(cursor);
  if (!files) return fail(files.error());
  if (auto end = expect_property(cursor, kPropertyEnd); !end) return fail(end.error());
  if (!cursor.at_end()) return fail(kTrailingDirectoryText);
  // Entries are built only once the whole header has been consumed, since pairing needs both the
  // substreams and the complete file properties.
  if (auto entries = build_entries(*files, *substreams, manifest); !entries) return fail(entries.error());
  manifest.summary.compression_methods.assign(methods.begin(), methods.end());
  manifest.summary.declared_expanded_bytes = total;
  return manifest;
}

// Checks a name and returns it with forward slashes. Apart from that change nothing is repaired: a
// name that breaks a rule is refused.
Result<std::string> normalize_entry_path(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryPathBytes ||
      std::ranges::any_of(name, [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; })) {
    return fail(kPathEncodingText);
  }
  std::string path(name);
  std::ranges::replace(path, '\\', '/');
  // There is one component more than there are slashes: "a/b/c" has two slashes and three
  // components.
  if (std::ranges::count(path, '/') + 1 > static_cast<std::ptrdiff_t>(kMaxEntryPathComponents)) {
    return fail(kPathNestingText);
  }
  std::string_view rest(path);
  while (true) {
    const auto cut = rest.find('/');
    const std::string_view component = rest.substr(0, cut);
    // The empty test catches a leading, trailing or doubled slash and must come before back(),
    // which needs at least one character. The test for a final dot also refuses "." and "..", so a
    // path cannot climb out of its folder by them.
    if (component.empty() || component.size() > kMaxEntryComponentBytes || component.back() == ' ' ||
        component.back() == '.') {
      return fail(kUnsafePathText);
    }
    const bool bad_character = std::ranges::any_of(component, [](char c) {
      // Refusing the colon also rules out drive prefixes such as "C:".
      return static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F || std::string_view("\"*:<>?|").contains(c);
    });
    if (bad_character || base::is_reserved_device_name(component)) {
      return fail(kUnsafePathText);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return path;
}

}  // namespace quillet::formats::sevenzip
