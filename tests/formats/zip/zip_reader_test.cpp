/*
 * Builds ZIP archives in memory, patches single fields in them and checks which members the reader
 * returns or which refusal text it gives. Three tests cover archives the reader accepts; the last
 * runs a table of RefusalCase rows, each with a deferred read and the text it must fail with. The
 * helpers altered, from_file and built wrap such reads so that each run starts from a fresh
 * archive or file. Offsets given to the put helpers are counted from the signature of the ZIP
 * record being patched, so they differ between record types.
 */
#include "formats/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "formats/zip/zip_reader_texts.h"
#include "support/zip_fixture.h"

namespace quillet::formats::zip {
namespace {

// The refusal of an archive without an end record is worded by the calling source; the Micro-Star source's words.
constexpr std::string_view kZipNoDirectoryText = "MSI package has no supported ZIP directory";

using test::find_zip_record;
using test::get_u32;
using test::kZipDirectoryRecord;
using test::kZipEndRecord;
using test::kZipLocalRecord;
using test::put_u16;
using test::put_u32;

// An open archive file over bytes, whose size, seeks and reads can be made to fail.
class FakeArchiveFile final : public ByteSource {
 public:
  // claimed_size is set in the body because it is declared before bytes_: an initializer would run
  // first and read a string that does not exist yet.
  explicit FakeArchiveFile(std::string bytes) : bytes_(std::move(bytes)) { claimed_size = bytes_.size(); }
  bool size_fails = false;
  bool seek_fails = false;
  // The size seek_to_end reports. A value above the real byte count imitates a file that ends
  // early, since read still stops at the end of bytes_.
  std::uint64_t claimed_size = 0;

  Result<std::uint64_t> seek_to_end() override {
    if (size_fails) return fail(ErrorKind::io, "size");
    position_ = claimed_size;
    return claimed_size;
  }
  Result<void> seek(std::uint64_t offset) override {
    if (seek_fails) return fail(ErrorKind::io, "seek");
    position_ = offset;
    return {};
  }
  Result<std::uint64_t> position() override { return position_; }
  Result<std::size_t> read(std::span<char> out) override {
    // Returning 0 at or past the end also keeps the subtraction below from wrapping around, as a
    // claimed_size that is too large lets position_ stand beyond bytes_.
    if (position_ >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

std::string inf_text() {
  // The text depends on nothing outside this function, so a test can call it again and compare the
  // result with what the reader inflated.
  std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  for (int i = 0; i < 200; ++i) text += "HKR,,Value" + std::to_string(i) + ",0x10001,1\r\n";
  return text;
}
const std::string kCatalog(100, 'c');

// A driver INF (deflate) and its catalog (stored), in that order; made once, altered in copies.
std::string driver_archive() {
  // Built on the first call, which comes from a running test, so kCatalog at namespace scope is
  // already initialized.
  static const std::string archive =
      test::make_zip({{"pkg/driver.inf", inf_text(), true}, {"pkg/driver.cat", kCatalog, false}});
  return archive;
}

// In driver_archive, index 0 is the INF and 1 the catalog. The header is searched for anew at each
// patch, so a test that overwrites the signature cannot find that header again afterwards.
std::size_t local(const std::string& archive, std::size_t index) {
  return find_zip_record(archive, kZipLocalRecord, index);
}
std::size_t central(const std::string& archive, std::size_t index) {
  return find_zip_record(archive, kZipDirectoryRecord, index);
}
std::size_t end_record(const std::string& archive) { return find_zip_record(archive, kZipEndRecord); }

// Sets a flag, method, CRC-32 or size field in the member's local header and directory entry alike.
void put_both_u16(std::string& archive, std::size_t member, std::size_t local_at, std::size_t central_at,
                  std::uint16_t value) {
  // The same field sits at different offsets in the two headers: flags at 6 and 8, method at 8 and
  // 10. Changing both keeps them in agreement, so the reader gets past its comparison of the
  // headers and reaches a later check.
  put_u16(archive, local(archive, member) + local_at, value);
  put_u16(archive, central(archive, member) + central_at, value);
}
void put_both_u32(std::string& archive, std::size_t member, std::size_t local_at, std::size_t central_at,
                  std::uint32_t value) {
  put_u32(archive, local(archive, member) + local_at, value);
  put_u32(archive, central(archive, member) + central_at, value);
}

const std::vector<std::string> kBothNames{"pkg/driver.inf", "pkg/driver.cat"};

TEST(ZipReader, ReadsStoredAndDeflatedMembersInTheOrderAsked) {
  const std::string archive = driver_archive();
  // The reverse of the archive's order, so members returned as they are stored would fail the
  // comparison.
  const std::vector<std::string> names{"pkg/driver.cat", "pkg/driver.inf"};
  const auto from_memory = zip::read_metadata_members(archive, names, kZipNoDirectoryText);
  ASSERT_TRUE(from_memory) << from_memory.error().text;
  EXPECT_EQ(*from_memory, (std::vector<std::string>{kCatalog, inf_text()}));

  FakeArchiveFile file(archive);
  const auto from_file = zip::inspect_downloaded_archive(file, names, false, kZipNoDirectoryText);
  ASSERT_TRUE(from_file) << from_file.error().text;
  EXPECT_EQ(*from_file, *from_memory);
}

TEST(ZipReader, AcceptsADataDescriptorMemberWithZeroLocalSizes) {
  std::string archive = driver_archive();
  // Flag 0x0008 says that CRC-32 and sizes follow the data, so the local header may hold zeros for
  // them. It is set in both headers because differing flags are refused.
  put_both_u16(archive, 0, 6, 8, 0x0008);
  // Clears CRC-32 at 14, compressed size at 18 and uncompressed size at 22 in the local header
  // only, which leaves the directory entry to supply them.
  for (const std::size_t field : {14, 18, 22}) put_u32(archive, local(archive, 0) + field, 0);
  const auto members = zip::read_metadata_members(archive, kBothNames, kZipNoDirectoryText);
  ASSERT_TRUE(members) << members.error().text;
  EXPECT_EQ(members->front(), inf_text());
}

TEST(ZipReader, BackslashPathsAreCheckedAndFoundAsSlashesButKeepTheirStoredName) {
  const std::string archive = test::make_zip({{"pkg\\driver.inf", "x", false}});
  FakeArchiveFile file(archive);
  const std::vector<std::string> slash{"pkg/driver.inf"};
  // The argument true admits backslashes in names; the member is then found under its slash form.
  const auto members = zip::inspect_downloaded_archive(file, slash, true, kZipNoDirectoryText);
  ASSERT_TRUE(members) << members.error().text;
  EXPECT_EQ(members->front(), "x");

  const auto end = read_zip_end_record(archive, archive.size(), kZipNoDirectoryText);
  ASSERT_TRUE(end);
  // The directory is cut out by the offset and size from the end record; the 1 is the number of
  // entries expected in it.
  const auto entries = parse_zip_central_directory(
      std::string_view(archive).substr(end->directory_offset, end->directory_size), 1, end->directory_offset, true);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->front().name, "pkg\\driver.inf");
  // The in-memory reader takes no such argument and refuses the same archive.
  EXPECT_EQ(zip::read_metadata_members(archive, slash, kZipNoDirectoryText).error().text, kZipUnsafeNameText);
}

// Window bits of -15 make zlib write a bare deflate stream without its own header and checksum,
// the form a ZIP member holds. EXPECT is used because the ASSERT macros need a function that
// returns void.
std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound leaves room for the whole output, so a single call with Z_FINISH can reach
  // Z_STREAM_END. The buffer is cut to the real length afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A stored member holding `compressed`, relabelled as a deflate member of `payload`.
std::string relabelled_deflate_member(const std::string& payload, const std::string& compressed) {
  // Storing the stream makes its own length the compressed size, so only method, CRC-32 and
  // uncompressed size have to change below.
  std::string archive = test::make_zip({{"a.inf", compressed, false}});
  put_both_u16(archive, 0, 8, 10, 8);
  // Taken over the payload, not the stream, since a ZIP checksum covers the inflated bytes. The
  // inner call gives zlib's starting value.
  const auto crc = static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(payload.data()), payload.size()));
  put_both_u32(archive, 0, 14, 16, crc);
  put_both_u32(archive, 0, 22, 24, static_cast<std::uint32_t>(payload.size()));
  return archive;
}

// The read is held as a function so that nothing runs while the table is built; the loop calls it
// and can name the row that went wrong.
struct RefusalCase {
  const char* name;
  std::function<Result<std::vector<std::string>>()> read;
  std::string_view text;
};

// An archive read from memory after `alter` changed its bytes.
std::function<Result<std::vector<std::string>>()> altered(std::function<void(std::string&)> alter,
                                                          std::vector<std::string> names = kBothNames) {
  // The captures are moved into the lambda because it outlives this call.
  return [alter = std::move(alter), names = std::move(names)] {
    std::string archive = driver_archive();
    alter(archive);
    return zip::read_metadata_members(archive, names, kZipNoDirectoryText);
  };
}

std::function<Result<std::vector<std::string>>()> from_file(std::function<void(FakeArchiveFile&)> alter) {
  return [alter = std::move(alter)] {
    // A new file for each run, since its position and failure switches are state; alter sets them
    // before the reader touches the file.
    FakeArchiveFile file(driver_archive());
    alter(file);
    return zip::inspect_downloaded_archive(file, kBothNames, false, kZipNoDirectoryText);
  };
}

std::function<Result<std::vector<std::string>>()> built(std::vector<test::ZipFixtureMember> members,
                                                        std::vector<std::string> names) {
  // An empty names list still has the directory checked, which is how the unsafe-name rows are
  // refused without asking for a member.
  return [members = std::move(members), names = std::move(names)] {
    return zip::read_metadata_members(test::make_zip(members), names, kZipNoDirectoryText);
  };
}

Result<std::vector<std::string>> as_list(const Result<std::string>& one) {
  // An error is passed on, while a single string becomes a list of one, the type RefusalCase::read
  // returns.
  if (!one) return fail(one.error());
  return std::vector<std::string>{*one};
}

template <class T>
Result<std::vector<std::string>> outcome(const Result<T>& result) {
  // Only the error matters here. Success becomes an empty list, which the loop's ASSERT_FALSE then
  // reports.
  if (!result) return fail(result.error());
  return std::vector<std::string>{};
}

// The archive that both the directory limit and a member's data-end check admit:
// an end record that promises 4,096 entries over a directory of 4,097.
// Written in process: thousands of members through the child writer cost seconds and prove no more.
Result<std::vector<std::string>> one_entry_too_many() {
  std::vector<std::pair<std::string, std::string>> members;
  // The loop includes the limit itself: with 4,096 it adds f0 to f4096, which is 4,097 members.
  for (int i = 0; i <= kMaxZipEntries; ++i) members.emplace_back("f" + std::to_string(i), "x");
  std::string archive = test::make_stored_zip(members);
  // Both counts are lowered together, because counts that differ are refused as a split archive
  // before the surplus entry could be noticed.
  put_u16(archive, end_record(archive) + 8, kMaxZipEntries);
  put_u16(archive, end_record(archive) + 10, kMaxZipEntries);
  return zip::read_metadata_members(archive, {}, kZipNoDirectoryText);
}

TEST(ZipReader, RefusesEachBreachWithItsOwnText) {
  // The bare numbers are field offsets. In the end record, 4 is the disk number, 8 and 10 the
  // entry counts, 16 the directory offset and 20 the comment length. In a directory entry, 28 is
  // the name length, 34 the disk, 38 the external attributes, 42 the local header's offset and 46
  // the name. In a local header, 26 and 28 are the name and extra lengths and 30 the name. A row
  // must pass the checks that come before its own, so reordering the reader's checks can change
  // the text a row gets.
  const std::vector<RefusalCase> cases{
      {"archive below the end record's size",
       [] { return zip::read_metadata_members(std::string(21, 'x'), {}, kZipNoDirectoryText); }, kZipRequestText},
      {"five names asked",
       [] { return zip::read_metadata_members(driver_archive(), std::vector<std::string>(5), kZipNoDirectoryText); },
       kZipRequestText},
      {"file size unknown", from_file([](FakeArchiveFile& file) { file.size_fails = true; }), kZipInspectText},
      {"range past the archive",
       [] {
         // Offset 8 plus length 3 ends at 11, one past the 10 bytes; the length itself is within
         // the maximum of 10.
         MemoryRangeSource source("0123456789");
         return as_list(read_zip_range(source, 8, 3, 10));
       },
       kZipRangeText},
      {"range above the step's maximum",
       [] {
         // The five bytes exist, but the last argument allows at most 4.
         MemoryRangeSource source("0123456789");
         return as_list(read_zip_range(source, 0, 5, 4));
       },
       kZipRangeText},
      {"file cannot seek", from_file([](FakeArchiveFile& file) { file.seek_fails = true; }), kZipSeekText},
      {"file shorter than its size", from_file([](FakeArchiveFile& file) { file.claimed_size += 100; }),
       kZipTruncatedText},
      {"no end record", altered([](std::string& a) { a[end_record(a)] = 'Q'; }), kZipNoDirectoryText},
      {"end record on another disk", altered([](std::string& a) { put_u16(a, end_record(a) + 4, 1); }), kZipSplitText},
      {"entry counts of disk and archive differ", altered([](std::string& a) { put_u16(a, end_record(a) + 8, 1); }),
       kZipSplitText},
      {"one stray byte after the end record", altered([](std::string& a) { a += 'x'; }), kZipSplitText},
      {"comment hiding a second end record", altered([](std::string& a) {
         const std::string comment = "note PK\x05\x06 tail";
         // The length is written before the comment is appended, while the archive still holds a
         // single end signature for end_record to find. It makes the comment end exactly where the
         // archive ends.
         put_u16(a, end_record(a) + 20, static_cast<std::uint16_t>(comment.size()));
         a += comment;
       }),
       kZipSplitText},
      {"directory field cut off",
       [] {
         // Signature and ten zero bytes make 14, short of the 46 fixed bytes of a directory entry.
         return outcome(
             parse_zip_central_directory(std::string("PK\x01\x02", 4) + std::string(10, '\0'), 1, 100, false));
       },
       kZipTruncatedFieldText},
      {"tail longer than the archive",
       [] {
         std::string archive = driver_archive();
         // The whole archive is passed as the tail of one said to be 10 bytes long, so the tail
         // would have to begin before offset 0.
         return outcome(read_zip_end_record(archive, 10, kZipNoDirectoryText));
       },
       kZipEndOffsetText},
      {"empty archive", built({}, {}), kZipDirectoryLimitsText},
      {"gap between directory and end record",
       altered([](std::string& a) { put_u32(a, end_record(a) + 16, get_u32(a, end_record(a) + 16) - 1); }),
       kZipDirectoryLimitsText},
      {"directory entry without signature", altered([](std::string& a) { a[central(a, 0)] = 'Q'; }),
       kZipMalformedDirectoryText},
      {"empty entry name", altered([](std::string& a) { put_u16(a, central(a, 1) + 28, 0); }), kZipDirectoryEntryText},
      {"entry on another disk", altered([](std::string& a) { put_u16(a, central(a, 0) + 34, 1); }),
       kZipDirectoryEntryText},
      {"name not UTF-8", altered([](std::string& a) { a[central(a, 0) + 46] = '\xFF'; }), kZipNameUtf8Text},
      {"parent folder in a name", built({{"../driver.inf", "x", false}}, {}), kZipUnsafeNameText},
      {"names equal but for case", built({{"a/b.inf", "x", false}, {"A/B.INF", "y", false}}, {}), kZipUnsafeNameText},
      {"component ending in a dot", built({{"pkg./b.inf", "x", false}}, {}), kZipUnsafeNameText},
      {"symbolic link", altered([](std::string& a) { put_u32(a, central(a, 1) + 38, 0xA1FF0000); }), kZipLocationText},
      {"member placed after the directory",
       altered([](std::string& a) { put_u32(a, central(a, 1) + 42, get_u32(a, end_record(a) + 16)); }),
       kZipLocationText},
      {"one entry more than the limit", one_entry_too_many, kZipEntryLimitText},
      {"fewer entries than the end record says", altered([](std::string& a) {
         // Both counts say 3 so that they agree with each other; the directory still holds two
         // entries.
         put_u16(a, end_record(a) + 8, 3);
         put_u16(a, end_record(a) + 10, 3);
       }),
       kZipEntryCountText},
      {"name asked in another letter case", altered([](std::string&) {}, {"PKG/DRIVER.INF"}), kZipMissingMemberText},
      {"unsupported method", altered([](std::string& a) { put_both_u16(a, 0, 8, 10, 12); }), kZipUnsupportedMemberText},
      {"encrypted member", altered([](std::string& a) { put_both_u16(a, 1, 6, 8, 0x0001); }),
       kZipUnsupportedMemberText},
      {"folder entry", built({{"pkg/", "", false}}, {"pkg/"}), kZipUnsupportedMemberText},
      {"local flags differ", altered([](std::string& a) { put_u16(a, local(a, 0) + 6, 0x0002); }), kZipLocalHeaderText},
      {"local signature missing", altered([](std::string& a) { a[local(a, 1)] = 'Q'; }), kZipLocalHeaderText},
      {"local extra field too long", altered([](std::string& a) { put_u16(a, local(a, 1) + 28, 4'097); }),
       kZipLocalMetadataText},
      {"local name length differs", altered([](std::string& a) { put_u16(a, local(a, 1) + 26, 3); }),
       kZipLocalMetadataText},
      {"local extra field reaching into the directory",
       altered([](std::string& a) { put_u16(a, local(a, 1) + 28, 200); }), kZipOverlapText},
      {"local name differs", altered([](std::string& a) { a[local(a, 1) + 30] = 'P'; }), kZipNameMismatchText},
      {"local CRC-32 differs", altered([](std::string& a) { put_u32(a, local(a, 1) + 14, 1); }), kZipSizesText},
      {"broken deflate data", altered([](std::string& a) { a[local(a, 0) + 30 + 14] = '\xFF'; }), kZipInflateText},
      {"deflate stream cut short",
       [] {
         const std::string payload = inf_text();
         const std::string stream = raw_deflate(payload);
         // The compressed size matches the halved stream, so the headers agree and the fault shows
         // up only when the data runs out during inflation.
         return zip::read_metadata_members(relabelled_deflate_member(payload, stream.substr(0, stream.size() / 2)),
                                           std::vector<std::string>{"a.inf"}, kZipNoDirectoryText);
       },
       kZipInflateText},
      {"garbage after the deflate stream",
       [] {
         // The X is counted in the compressed size, so one byte is left over after the stream has
         // ended with the right output.
         return zip::read_metadata_members(relabelled_deflate_member("payload text", raw_deflate("payload text") + "X"),
                                           std::vector<std::string>{"a.inf"}, kZipNoDirectoryText);
       },
       kZipTrailingText},
      {"stored sizes differ",
       altered([](std::string& a) { put_both_u32(a, 1, 22, 24, static_cast<std::uint32_t>(kCatalog.size() + 1)); }),
       kZipChecksumText},
      {"CRC-32 differs in both headers", altered([](std::string& a) { put_both_u32(a, 0, 14, 16, 7); }),
       kZipChecksumText},
      {"deflate output longer than declared", altered([](std::string& a) { put_both_u32(a, 0, 22, 24, 10); }),
       kZipChecksumText},
  };
  for (const RefusalCase& refusal : cases) {
    const auto result = refusal.read();
    // Stops at an unexpected success, because error() needs a failed result. A wrong text only
    // marks its row and lets the others run.
    ASSERT_FALSE(result) << refusal.name;
    EXPECT_EQ(result.error().text, refusal.text) << refusal.name;
  }
}

}  // namespace
}  // namespace quillet::formats::zip
