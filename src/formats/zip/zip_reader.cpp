/*
 * Reads chosen members out of a ZIP archive held in memory or in a file, and refuses an archive
 * whose records disagree. Control runs from the back of the archive to the front: the end record
 * in the tail gives the place of the central directory, its entries give the place of each member,
 * and a member's local header is compared with its entry before the data is decoded. The steps
 * share no state; the directory's offset is handed along as the bound that members must stay
 * below. A failure at any step ends the whole call with a fixed text.
 */
#include "formats/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/utf8.h"
#include "formats/zip/zip_reader_texts.h"

namespace quillet::formats::zip {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kStoredFlags = kFlagDataDescriptor | 0x0800;
// Bits a member may carry: 0x0808 when stored, and 0x080E with the two bits that deflate uses for
// its compression level. Other bits, such as bit 0 for encryption, lead to a refusal in
// read_zip_member().
constexpr std::uint16_t kDeflateFlags = kStoredFlags | 0x0002 | 0x0004;
// The Unix file type in the high bits of the external attributes.
constexpr std::uint32_t kUnixTypeMask = 0xF0000000;
constexpr std::uint32_t kUnixSymbolicLink = 0xA0000000;
// A negative window size tells zlib to expect bare deflate data, without the zlib header and
// checksum that ZIP members lack.
constexpr int kRawDeflateWindowBits = -15;

// The fixed part of the end record, of a central directory entry and of a local header.
struct EndRecordLayout {
  // In these layouts the number in braces is a field's byte offset from the start of the record,
  // and kBytes is the length of the fixed part that record_of() needs. The gaps between offsets
  // are fields of the ZIP format that this reader does not use.
  static constexpr std::size_t kBytes = kZipEndRecordBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> this_disk{4};
  static constexpr base::RecordField<kBytes, std::uint16_t> directory_disk{6};
  static constexpr base::RecordField<kBytes, std::uint16_t> disk_entries{8};
  static constexpr base::RecordField<kBytes, std::uint16_t> total_entries{10};
  static constexpr base::RecordField<kBytes, std::uint32_t> directory_size{12};
  static constexpr base::RecordField<kBytes, std::uint32_t> directory_offset{16};
  static constexpr base::RecordField<kBytes, std::uint16_t> comment_length{20};
};

struct DirectoryEntryLayout {
  static constexpr std::size_t kBytes = kZipDirectoryEntryBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> flags{8};
  static constexpr base::RecordField<kBytes, std::uint16_t> method{10};
  static constexpr base::RecordField<kBytes, std::uint32_t> crc{16};
  static constexpr base::RecordField<kBytes, std::uint32_t> compressed_size{20};
  static constexpr base::RecordField<kBytes, std::uint32_t> uncompressed_size{24};
  static constexpr base::RecordField<kBytes, std::uint16_t> name_length{28};
  static constexpr base::RecordField<kBytes, std::uint16_t> extra_length{30};
  static constexpr base::RecordField<kBytes, std::uint16_t> comment_length{32};
  static constexpr base::RecordField<kBytes, std::uint16_t> disk_start{34};
  static constexpr base::RecordField<kBytes, std::uint32_t> external_attributes{38};
  static constexpr base::RecordField<kBytes, std::uint32_t> local_offset{42};
};

struct LocalHeaderLayout {
  static constexpr std::size_t kBytes = kZipLocalHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint16_t> flags{6};
  static constexpr base::RecordField<kBytes, std::uint16_t> method{8};
  static constexpr base::RecordField<kBytes, std::uint32_t> crc{14};
  static constexpr base::RecordField<kBytes, std::uint32_t> compressed_size{18};
  static constexpr base::RecordField<kBytes, std::uint32_t> uncompressed_size{22};
  static constexpr base::RecordField<kBytes, std::uint16_t> name_length{26};
  static constexpr base::RecordField<kBytes, std::uint16_t> extra_length{28};
};

// The whole fixed part of a record at the start of `bytes`, or the truncated-field refusal.
template <typename Layout>
Result<base::FixedRecord<Layout::kBytes>> record_of(std::string_view bytes) {
  auto record = base::FixedRecord<Layout::kBytes>::at(base::ByteView(bytes));
  if (!record) return fail(kZipTruncatedFieldText);
  return *record;
}

bool has_signature(std::string_view bytes, std::size_t at, std::uint32_t signature) {
  return base::ByteView(bytes).u32(at) == signature;
}

std::string_view zip_refusal_text(RangeRefusal refusal) {
  switch (refusal) {
    case RangeRefusal::outside: return kZipRangeText;
    case RangeRefusal::size_unknown: return kZipInspectText;
    case RangeRefusal::seek_failed: return kZipSeekText;
    case RangeRefusal::truncated: return kZipTruncatedText;
  }
  return kZipRangeText;
}

constexpr bool is_forbidden_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E) return true;
  return std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos;
}

// The name rules on the working copy: relative, no empty, dot or dot-dot
// components, no component ending in a space or dot, printable ASCII without
// the characters Windows refuses in names.
bool is_safe_name(std::string_view working) {
  while (!working.empty() && working.back() == '/') working.remove_suffix(1);
  if (working.empty()) return false;
  if (std::ranges::any_of(working, is_forbidden_name_byte)) return false;
  std::size_t start = 0;
  while (start <= working.size()) {
    // std::min turns "not found" into the end of the name. For "a/b" the components are [0,1) and
    // [2,3), and start becomes 4, past the size of 3. A leading or double slash gives an empty
    // component and is refused.
    const std::size_t end = std::min(working.find('/', start), working.size());
    const std::string_view component = working.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    // Windows drops trailing dots and spaces, so "a." and "a" could name the same file there.
    if (component.back() == ' ' || component.back() == '.') return false;
    start = end + 1;
  }
  return true;
}

// Makes the copy used for checks and lookups. The entry keeps the name as written, because the
// local header is compared with those bytes.
std::string with_slashes(std::string_view name) {
  std::string copy(name);
  std::ranges::replace(copy, '\\', '/');
  return copy;
}

Result<std::string> inflate_member(std::string_view compressed, std::uint64_t uncompressed_size) {
  z_stream stream{};
  if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK) return fail(kZipInflateText);
  // The destructor frees zlib's state on each return below. It is declared after inflateInit2 has
  // succeeded, so a failed start is not ended.
  struct StreamEnd {
    z_stream* stream;
    ~StreamEnd() { inflateEnd(stream); }
  } stream_end{&stream};

  // One byte beyond the declared size is allowed, so that an overlong stream shows itself without
  // being inflated in full. With a declared size of 10 the limit is 11: matching data stops at 10
  // and still gets the turn in which zlib reports the end, while longer data reaches 11 and is
  // refused below or by the size check in decode_zip_member().
  const std::uint64_t output_limit = uncompressed_size + 1;
  std::string output;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  char buffer[kZipInflateBufferBytes];
  int status = Z_OK;
  while (status != Z_STREAM_END && output.size() < output_limit) {
    const std::uint64_t room = std::min<std::uint64_t>(sizeof buffer, output_limit - output.size());
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return fail(kZipInflateText);
    const std::size_t produced = static_cast<std::size_t>(room - stream.avail_out);
    // With all input taken and nothing produced, the stream ended before its last block.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) return fail(kZipInflateText);
    output.append(buffer, produced);
  }
  if (status != Z_STREAM_END) return fail(kZipChecksumText);
  // The compressed size must cover the stream exactly; bytes left over after its last block are
  // refused.
  if (stream.avail_in != 0) return fail(kZipTrailingText);
  return output;
}

}  // namespace

Result<std::string> read_zip_range(RangeSource& source, std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t maximum) {
  auto bytes = source.read(offset, length, maximum);
  if (!bytes) return fail(zip_refusal_text(bytes.error()));
  return std::move(*bytes);
}

Result<ZipEndRecord> read_zip_end_record(std::string_view tail, std::uint64_t archive_size,
                                         std::string_view no_directory_text) {
  if (tail.size() < 4) return fail(no_directory_text);
  // Searches from the back, so the last signature in the tail wins. When the checks below reject
  // that one, the search does not go on to an earlier one.
  std::size_t at = tail.size() - 4;
  while (!has_signature(tail, at, kEndSignature)) {
    if (at == 0) return fail(no_directory_text);
    --at;
  }
  if (tail.size() - at < kZipEndRecordBytes) return fail(kZipSplitText);
  const auto record = record_of<EndRecordLayout>(tail.substr(at));
  if (!record) return fail(record.error());
  const std::uint16_t this_disk = (*record)[EndRecordLayout::this_disk];
  const std::uint16_t directory_disk = (*record)[EndRecordLayout::directory_disk];
  const std::uint16_t disk_entries = (*record)[EndRecordLayout::disk_entries];
  const std::uint16_t total_entries = (*record)[EndRecordLayout::total_entries];
  const std::uint32_t directory_size = (*record)[EndRecordLayout::directory_size];
  const std::uint32_t directory_offset = (*record)[EndRecordLayout::directory_offset];
  const std::uint16_t comment_length = (*record)[EndRecordLayout::comment_length];
  if (at + kZipEndRecordBytes + comment_length != tail.size()) return fail(kZipSplitText);
  if (this_disk != 0 || directory_disk != 0 || disk_entries != total_entries) return fail(kZipSplitText);
  if (archive_size < tail.size()) return fail(kZipEndOffsetText);
  // Position of the end record in the whole archive. With 1000 bytes, a tail of 300 and the record
  // at 278, it is 1000 - 300 + 278 = 978; a directory of 78 bytes at offset 900 ends right there
  // and passes. The check above keeps the subtraction from wrapping.
  const std::uint64_t end_offset = archive_size - tail.size() + at;
  // The directory must end where the end record begins, so a gap between them is refused, as are
  // offsets shifted by data put in front of the archive. The sum is taken in 64 bits because two
  // 32-bit values could wrap to a matching number.
  if (total_entries < 1 || total_entries > kMaxZipEntries || directory_size < 1 ||
      directory_size > kMaxZipDirectoryBytes ||
      static_cast<std::uint64_t>(directory_offset) + directory_size != end_offset) {
    return fail(kZipDirectoryLimitsText);
  }
  return ZipEndRecord{directory_offset, directory_size, total_entries};
}

Result<std::vector<ZipEntry>> parse_zip_central_directory(std::string_view directory, std::uint16_t expected_entries,
                                                          std::uint64_t directory_offset, bool backslash_paths) {
  std::vector<ZipEntry> entries;
  std::set<std::string> seen_names;
  std::size_t at = 0;
  while (at < directory.size()) {
    const std::string_view rest = directory.substr(at);
    if (!has_signature(rest, 0, kDirectorySignature)) return fail(kZipMalformedDirectoryText);
    const auto record = record_of<DirectoryEntryLayout>(rest);
    if (!record) return fail(record.error());
    const std::uint16_t flags = (*record)[DirectoryEntryLayout::flags];
    const std::uint16_t method = (*record)[DirectoryEntryLayout::method];
    const std::uint32_t crc = (*record)[DirectoryEntryLayout::crc];
    const std::uint32_t compressed_size = (*record)[DirectoryEntryLayout::compressed_size];
    const std::uint32_t uncompressed_size = (*record)[DirectoryEntryLayout::uncompressed_size];
    const std::uint16_t name_length = (*record)[DirectoryEntryLayout::name_length];
    const std::uint16_t extra_length = (*record)[DirectoryEntryLayout::extra_length];
    const std::uint16_t comment_length = (*record)[DirectoryEntryLayout::comment_length];
    const std::uint16_t disk_start = (*record)[DirectoryEntryLayout::disk_start];
    const std::uint32_t external_attributes = (*record)[DirectoryEntryLayout::external_attributes];
    const std::uint32_t local_offset = (*record)[DirectoryEntryLayout::local_offset];
    // Three 16-bit lengths cannot overflow the sum. It must fit in `rest` before the name is cut
    // out, which also keeps `at` from passing the directory's end.
    const std::size_t record_bytes = kZipDirectoryEntryBytes + std::size_t{name_length} + extra_length + comment_length;
    if (name_length < 1 || name_length > kMaxZipNameBytes || record_bytes > rest.size() || disk_start != 0) {
      return fail(kZipDirectoryEntryText);
    }
    const std::string_view name = rest.substr(kZipDirectoryEntryBytes, name_length);
    if (!base::is_valid_utf8(name)) return fail(kZipNameUtf8Text);
    const std::string working = backslash_paths ? with_slashes(name) : std::string(name);
    // Names are compared in lower case, because "A.txt" and "a.txt" are usually one file on
    // Windows. A name enters the set only once is_safe_name() has accepted it. Valid UTF-8 outside
    // ASCII gets past the check above and is refused here.
    if (!is_safe_name(working) || !seen_names.insert(base::ascii_lower(working)).second) {
      return fail(kZipUnsafeNameText);
    }
    // A first bound on the member's place: fixed header and compressed data must end at or before
    // the directory, summed in 64 bits. read_zip_member() adds the name and the extra field, whose
    // local lengths are not known yet. Symbolic links are told by the top four bits of the
    // attributes: 0xA1FF0000 masked gives 0xA0000000.
    if (local_offset >= directory_offset ||
        std::uint64_t{local_offset} + compressed_size + kZipLocalHeaderBytes > directory_offset ||
        (external_attributes & kUnixTypeMask) == kUnixSymbolicLink) {
      return fail(kZipLocationText);
    }
    if (entries.size() == kMaxZipEntries) return fail(kZipEntryLimitText);
    entries.push_back(
        ZipEntry{std::string(name), uncompressed_size, compressed_size, local_offset, crc, method, flags});
    at += record_bytes;
  }
  if (entries.size() != expected_entries) return fail(kZipEntryCountText);
  return entries;
}

Result<std::string> read_zip_member(RangeSource& source, const ZipEntry& entry, std::uint64_t directory_offset) {
  const std::uint16_t allowed_flags = entry.method == kMethodStored ? kStoredFlags : kDeflateFlags;
  if (entry.uncompressed_size < 1 || entry.uncompressed_size > kMaxZipMemberBytes || entry.compressed_size < 1 ||
      entry.compressed_size > kMaxZipCompressedMemberBytes ||
      (entry.method != kMethodStored && entry.method != kMethodDeflate) || (entry.flags & ~allowed_flags) != 0) {
    return fail(kZipUnsupportedMemberText);
  }
  const auto header = read_zip_range(source, entry.local_header_offset, kZipLocalHeaderBytes, kZipLocalHeaderBytes);
  if (!header) return fail(header.error());
  const auto fields = record_of<LocalHeaderLayout>(*header);
  if (!fields) return fail(fields.error());
  if (!has_signature(*header, 0, kLocalSignature) || (*fields)[LocalHeaderLayout::flags] != entry.flags ||
      (*fields)[LocalHeaderLayout::method] != entry.method) {
    return fail(kZipLocalHeaderText);
  }
  const std::uint16_t name_length = (*fields)[LocalHeaderLayout::name_length];
  const std::uint16_t extra_length = (*fields)[LocalHeaderLayout::extra_length];
  // The extra field may differ in length from the one in the directory, so the local length is
  // used; the name's length must match the bytes kept in the entry.
  if (name_length != entry.name.size() || extra_length > kMaxZipLocalExtraBytes) {
    return fail(kZipLocalMetadataText);
  }
  // Every term is far below 2^64 once the limits above hold, so the sum cannot overflow.
  const std::uint64_t range_length = std::uint64_t{name_length} + extra_length + entry.compressed_size;
  // For a header at 100, a name of 5, no extra field and 20 compressed bytes, the member ends at
  // 100 + 30 + 25 = 155, which must not exceed the directory's offset.
  if (entry.local_header_offset + kZipLocalHeaderBytes + range_length > directory_offset) {
    return fail(kZipOverlapText);
  }
  const auto range =
      read_zip_range(source, entry.local_header_offset + kZipLocalHeaderBytes, range_length, kMaxZipMemberRangeBytes);
  if (!range) return fail(range.error());
  if (std::string_view(*range).substr(0, name_length) != entry.name) return fail(kZipNameMismatchText);
  // With the descriptor flag, checksum and sizes follow the data and the header fields may be
  // zero, so they are not compared; the directory's values are used and checked in
  // decode_zip_member().
  if ((entry.flags & kFlagDataDescriptor) == 0 &&
      ((*fields)[LocalHeaderLayout::crc] != entry.crc32 ||
       (*fields)[LocalHeaderLayout::compressed_size] != entry.compressed_size ||
       (*fields)[LocalHeaderLayout::uncompressed_size] != entry.uncompressed_size)) {
    return fail(kZipSizesText);
  }
  return decode_zip_member(entry, std::string_view(*range).substr(std::size_t{name_length} + extra_length));
}

// A method other than deflate is copied as stored data, so a caller must have checked
// entry.method, as read_zip_member() does. The size is compared before the checksum, for both
// methods.
Result<std::string> decode_zip_member(const ZipEntry& entry, std::string_view compressed) {
  std::string output;
  if (entry.method == kMethodDeflate) {
    auto inflated = inflate_member(compressed, entry.uncompressed_size);
    if (!inflated) return fail(inflated.error());
    output = std::move(*inflated);
  } else {
    output = std::string(compressed);
  }
  if (output.size() != entry.uncompressed_size) return fail(kZipChecksumText);
  const auto checksum = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(output.data()), output.size());
  if (checksum != entry.crc32) return fail(kZipChecksumText);
  return output;
}

Result<std::vector<std::string>> read_zip_members(RangeSource& source, std::span<const std::string> names,
                                                  bool backslash_paths, std::string_view no_directory_text) {
  // A short archive is read whole as its own tail; taking the smaller value also keeps the
  // subtraction below from wrapping.
  const std::uint64_t tail_length = std::min(source.size(), kZipTailBytes);
  const auto tail = read_zip_range(source, source.size() - tail_length, tail_length, kZipTailBytes);
  if (!tail) return fail(tail.error());
  const auto end = read_zip_end_record(*tail, source.size(), no_directory_text);
  if (!end) return fail(end.error());
  const auto directory = read_zip_range(source, end->directory_offset, end->directory_size, kMaxZipDirectoryBytes);
  if (!directory) return fail(directory.error());
  const auto entries =
      parse_zip_central_directory(*directory, end->entry_count, end->directory_offset, backslash_paths);
  if (!entries) return fail(entries.error());
  std::vector<std::string> members;
  members.reserve(names.size());
  for (const std::string& name : names) {
    // The match is exact in case. With `backslash_paths` the entry's name is compared in its slash
    // form, so `names` must be written with slashes as well. At most one entry can match, since
    // the directory parse refuses duplicates.
    const auto entry = std::ranges::find_if(*entries, [&](const ZipEntry& candidate) {
      return backslash_paths ? with_slashes(candidate.name) == name : candidate.name == name;
    });
    if (entry == entries->end()) return fail(kZipMissingMemberText);
    auto member = read_zip_member(source, *entry, end->directory_offset);
    if (!member) return fail(member.error());
    // Results stand in the order of `names`; a later member that fails discards those already
    // read.
    members.push_back(std::move(*member));
  }
  return members;
}

namespace {

// Bounds the archive's size and the number of names before the first read; read_zip_members() does
// not check them itself.
Result<std::vector<std::string>> read_checked(RangeSource& source, std::span<const std::string> names,
                                              bool backslash_paths, std::string_view no_directory_text) {
  if (source.size() < kMinZipArchiveBytes || source.size() > kMaxZipArchiveBytes ||
      names.size() > kMaxZipRequestedMembers) {
    return fail(kZipRequestText);
  }
  return read_zip_members(source, names, backslash_paths, no_directory_text);
}

}  // namespace

// Backslashes are not converted here, so an entry whose name contains one makes the directory
// parse fail, even if that member was not asked for.
Result<std::vector<std::string>> read_metadata_members(std::string_view archive, std::span<const std::string> names,
                                                       std::string_view no_directory_text) {
  MemoryRangeSource source(archive);
  return read_checked(source, names, false, no_directory_text);
}

Result<std::vector<std::string>> inspect_downloaded_archive(ByteSource& file, std::span<const std::string> names,
                                                            bool backslash_paths, std::string_view no_directory_text) {
  auto source = FileRangeSource::open(file);
  if (!source) return fail(zip_refusal_text(source.error()));
  return read_checked(*source, names, backslash_paths, no_directory_text);
}

}  // namespace quillet::formats::zip
