/*
 * Reads cabinets through libmspack without giving it direct access to the file.
 * read_cabinet_extent judges the raw header first and finds where the cabinet ends; libmspack then
 * works through callbacks that stay within that extent. inspect_cabinet screens the entries' names
 * and sizes before decoding the ones it keeps, while read_cabinet_member fetches a single member
 * by name. The callbacks receive a CabinetView or a MemberSink disguised as a file name, and both
 * lead to the view, where the first failure is kept for the caller.
 */
#include "formats/cabinet.h"

#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/device_names.h"
#include "formats/cabinet_texts.h"

namespace quillet::formats {

namespace {

constexpr std::string_view kCabInvalidText = "Invalid Catalog cabinet";
constexpr std::string_view kCabEntryCountText = "CAB entry count mismatch";
constexpr std::string_view kCabCannotDecodeText = "Cannot decode CAB metadata";
constexpr std::string_view kCabMemberExceedsText = "CAB member exceeds declared size";
constexpr std::string_view kCabTruncatedMemberText = "Truncated CAB metadata member";

constexpr std::string_view kCabSignature = "MSCF";
// Either of these flags marks a cabinet that continues in another one; read_cabinet_extent refuses
// both, since it has just one file to read.
constexpr std::uint16_t kFlagPreviousCabinet = 0x0001;
constexpr std::uint16_t kFlagNextCabinet = 0x0002;
// Reserve sizes follow the header; nothing else may be flagged beside appended signing data.
constexpr std::uint16_t kSignedCabinetFlags = 0x0004;
// A 20-byte per-cabinet reserve and no per-folder or per-data reserve, as one number.
constexpr std::uint32_t kSignedCabinetReserveSizes = 20;

// The cabinet header's fields that the rules judge.
struct CabHeader {
  static constexpr std::size_t kBytes = kCabHeaderBytes;
  // The number in braces is the field's byte offset in the header; the three 16-bit fields at 26,
  // 28 and 30 lie back to back.
  static constexpr base::RecordField<kBytes, std::uint32_t> cabinet_bytes{8};
  static constexpr base::RecordField<kBytes, std::uint16_t> folders{26};
  static constexpr base::RecordField<kBytes, std::uint16_t> file_entries{28};
  static constexpr base::RecordField<kBytes, std::uint16_t> flags{30};
};

// The reserve sizes and the per-cabinet reserve that Windows' signing fills.
struct CabSigningReservation {
  static constexpr std::size_t kBytes = kCabSigningReservationBytes;
  static constexpr base::RecordField<kBytes, std::uint32_t> reserve_sizes{0};
  static constexpr base::RecordField<kBytes, std::uint32_t> signed_cabinet_bytes{8};
  static constexpr base::RecordField<kBytes, std::uint32_t> appended_bytes{12};
};

// Fills `out` completely or fails with the text; the file's own error is not the caller's sentence.
Result<void> read_exactly(ByteSource& file, std::span<char> out, std::string_view failure_text) {
  std::size_t filled = 0;
  // A read may deliver less than was asked, so it repeats until `out` is full. Zero bytes while
  // room is left means that the file ended too early.
  while (filled < out.size()) {
    const auto got = file.read(out.subspan(filled));
    if (!got || *got == 0) return fail(failure_text);
    filled += *got;
  }
  return {};
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  // The size test must come first: for a name shorter than the suffix the subtraction would wrap
  // and substr would throw.
  return name.size() >= suffix.size() &&
         base::equal_ignore_ascii_case(name.substr(name.size() - suffix.size()), suffix);
}

bool is_inf_name(std::string_view name) { return ends_with_ignoring_case(name, ".inf"); }
bool is_cat_name(std::string_view name) { return ends_with_ignoring_case(name, ".cat"); }

// The view libmspack reads the cabinet through: it ends at the cabinet's own
// end, runs the caller's check on every read and write, and keeps the first
// failure so that the inspection answers with its text rather than libmspack's code.
struct CabinetView {
  ByteSource* file;
  // The size of the cabinet itself, without signing data appended behind it.
  std::uint64_t extent;
  const CabinetCheck* check;
  std::optional<Error> failure{};

  void record(Error error) {
    if (!failure) failure = std::move(error);
  }
  bool passes_check() {
    if (auto checked = (*check)(); !checked) {
      record(std::move(checked.error()));
      return false;
    }
    return true;
  }
};

// One member's bytes as libmspack decodes them, never more than it declared.
struct MemberSink {
  CabinetView* view;
  std::uint64_t declared;
  std::string bytes{};
};

// What libmspack's open answers: a reading position on the view, or a member's sink.
struct ViewHandle {
  CabinetView* view;
  // Null for a handle that reads the cabinet; the callbacks tell the two kinds of handle apart by
  // this.
  MemberSink* sink;
  // Each handle keeps its own position, because all of them share one ByteSource whose position
  // moves with every read.
  std::uint64_t position = 0;
};

ViewHandle* handle_of(mspack_file* file) { return reinterpret_cast<ViewHandle*>(file); }

// `name` is no path but the address of a CabinetView when reading and of a MemberSink when
// writing, so the mode alone decides which cast is valid. The allocation does not throw, as an
// exception must not travel through libmspack's C code; a null handle reports the failure instead.
mspack_file* view_open(mspack_system*, const char* name, int mode) {
  ViewHandle* handle = nullptr;
  if (mode == MSPACK_SYS_OPEN_READ) {
    auto* view = reinterpret_cast<CabinetView*>(const_cast<char*>(name));
    handle = new (std::nothrow) ViewHandle{view, nullptr};
  } else if (mode == MSPACK_SYS_OPEN_WRITE) {
    auto* sink = reinterpret_cast<MemberSink*>(const_cast<char*>(name));
    handle = new (std::nothrow) ViewHandle{sink->view, sink};
  }
  return reinterpret_cast<mspack_file*>(handle);
}

void view_close(mspack_file* file) { delete handle_of(file); }

int view_read(mspack_file* file, void* buffer, int bytes) {
  ViewHandle& handle = *handle_of(file);
  CabinetView& view = *handle.view;
  if (handle.sink != nullptr || bytes < 0 || !view.passes_check()) return -1;
  // Cuts the request at the cabinet's end: with an extent of 1000 and a position of 900, a request
  // for 512 bytes becomes 100. The position never passes the extent, because view_seek refuses
  // that and this line bounds every advance, so the subtraction cannot wrap. At the end the answer
  // is 0, which libmspack takes as end of file.
  const std::uint64_t wanted =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes), view.extent - handle.position);
  if (wanted == 0) return 0;
  if (auto moved = view.file->seek(handle.position); !moved) {
    view.record(moved.error());
    return -1;
  }
  // The position is asked for after the seek, so that bytes from another offset are never passed
  // off as the requested ones.
  const auto landed = view.file->position();
  if (!landed) {
    view.record(landed.error());
    return -1;
  }
  if (*landed != handle.position) {
    view.record(Error{std::string(kCabSeekMismatchText)});
    return -1;
  }
  std::span<char> out(static_cast<char*>(buffer), static_cast<std::size_t>(wanted));
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto got = view.file->read(out.subspan(filled));
    if (!got) {
      view.record(got.error());
      return -1;
    }
    // A file that ends before the extent gives a short count, not an error of its own; libmspack
    // judges what is missing.
    if (*got == 0) break;
    filled += *got;
  }
  handle.position += filled;
  return static_cast<int>(filled);
}

int view_write(mspack_file* file, void* buffer, int bytes) {
  ViewHandle& handle = *handle_of(file);
  if (handle.sink == nullptr || bytes < 0) return -1;
  MemberSink& sink = *handle.sink;
  // The sink never holds more than it declared, so the subtraction cannot wrap. With 100 bytes
  // declared and 80 held, a write of 30 exceeds the remaining 20 and is refused before anything is
  // appended.
  if (static_cast<std::uint64_t>(bytes) > sink.declared - sink.bytes.size()) {
    sink.view->record(Error{std::string(kCabMemberExceedsText)});
    return -1;
  }
  sink.bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes));
  // Running the caller's check after each write lets it stop a long member in the middle of
  // decoding.
  return sink.view->passes_check() ? bytes : -1;
}

int view_seek(mspack_file* file, off_t offset, int mode) {
  ViewHandle& handle = *handle_of(file);
  if (handle.sink != nullptr) return -1;
  CabinetView& view = *handle.view;
  std::int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR) {
    base = static_cast<std::int64_t>(handle.position);
  } else if (mode == MSPACK_SYS_SEEK_END) {
    base = static_cast<std::int64_t>(view.extent);
  } else if (mode != MSPACK_SYS_SEEK_START) {
    return -1;
  }
  // Both operands lie within ±2^63 / 2, so their sum cannot wrap.
  const std::int64_t bounded_offset = std::clamp<std::int64_t>(offset, -(std::int64_t{1} << 62), std::int64_t{1} << 62);
  const std::int64_t target = base + bounded_offset;
  // A target equal to the extent is allowed; the next read there answers 0.
  if (target < 0 || static_cast<std::uint64_t>(target) > view.extent) {
    view.record(Error{std::string(kCabSeekBeyondText)});
    return -1;
  }
  handle.position = static_cast<std::uint64_t>(target);
  return 0;
}

off_t view_tell(mspack_file* file) { return static_cast<off_t>(handle_of(file)->position); }

// libmspack's warnings are not the user's sentences; its failures arrive as codes.
void view_message(mspack_file*, const char*, ...) {}

void* view_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void view_free(void* pointer) { std::free(pointer); }
// libmspack passes the source first while memcpy takes the target first, hence the swapped
// arguments.
void view_copy(void* source, void* target, size_t bytes) { std::memcpy(target, source, bytes); }

// The callbacks must stand in the order of mspack_system's members; the closing null marks the end
// of that structure.
mspack_system view_system() {
  return mspack_system{view_open,    view_close, view_read, view_write, view_seek, view_tell,
                       view_message, view_alloc, view_free, view_copy,  nullptr};
}

struct DecompressorDeleter {
  void operator()(mscab_decompressor* decompressor) const { mspack_destroy_cab_decompressor(decompressor); }
};
using Decompressor = std::unique_ptr<mscab_decompressor, DecompressorDeleter>;

// An open cabinet, closed through the decompressor that opened it.
class OpenCabinet {
 public:
  // Keeps the decompressor's address, so the decompressor has to outlive this object. Both users
  // declare it earlier, which makes it the later one to be destroyed.
  OpenCabinet(mscab_decompressor& decompressor, mscabd_cabinet* cabinet)
      : decompressor_(&decompressor), cabinet_(cabinet) {}
  // A copy would close the same cabinet a second time.
  OpenCabinet(const OpenCabinet&) = delete;
  OpenCabinet& operator=(const OpenCabinet&) = delete;
  ~OpenCabinet() { decompressor_->close(decompressor_, cabinet_); }
  mscabd_cabinet& get() const { return *cabinet_; }

 private:
  mscab_decompressor* decompressor_;
  mscabd_cabinet* cabinet_;
};

// Prefers the failure a callback recorded, which names the cause, over the general text.
Error failure_or(const CabinetView& view, std::string_view text) {
  return view.failure ? *view.failure : Error{std::string(text)};
}

// The comparison key under which two names would be the same file on Windows.
std::string folded_name(std::string_view name) {
  // For example, "Dir\A.INF" and "dir/a.inf" both become "dir/a.inf", so the second one counts as
  // a repeat.
  std::string key = base::ascii_lower(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// Which entries are kept, and the sizes they may declare.
struct RetentionLimits {
  std::uint64_t member_bytes;
  std::uint64_t retained_bytes;
};

RetentionLimits limits_of(CabInspectionMode mode) {
  return mode == CabInspectionMode::metadata ? RetentionLimits{kMaxCabMetadataMemberBytes, kMaxCabMetadataRetainedBytes}
                                             : RetentionLimits{kMaxCabFullMemberBytes, kMaxCabFullRetainedBytes};
}

bool is_retained(std::string_view name, CabInspectionMode mode) {
  return mode == CabInspectionMode::full || is_inf_name(name) || is_cat_name(name);
}

// The entries, checked by name and declared size in cabinet order, and those kept.
Result<std::vector<mscabd_file*>> select_entries(mscabd_cabinet& cabinet, std::uint16_t declared_entries,
                                                 CabInspectionMode mode, const CabinetCheck& check) {
  std::vector<mscabd_file*> entries;
  for (mscabd_file* entry = cabinet.files; entry != nullptr; entry = entry->next) {
    // Stops one entry past the declared count, which is enough to prove a mismatch: with 3
    // declared and 5 listed, 4 are collected. This also bounds the walk however long the list is.
    if (entries.size() > declared_entries) break;
    entries.push_back(entry);
  }
  if (entries.size() != declared_entries) return fail(kCabEntryCountText);

  const RetentionLimits limits = limits_of(mode);
  std::set<std::string> seen;
  std::uint64_t expanded = 0;
  std::uint64_t retained_bytes = 0;
  std::vector<mscabd_file*> retained;
  for (mscabd_file* entry : entries) {
    if (auto checked = check(); !checked) return fail(std::move(checked.error()));
    // A missing name becomes an empty one, which the name check refuses.
    const std::string_view name = entry->filename == nullptr ? std::string_view{} : std::string_view(entry->filename);
    // Names are judged for every entry, including those the mode does not keep.
    if (!is_safe_cab_member_name(name) || !seen.insert(folded_name(name)).second) return fail(kCabUnsafeNameText);
    expanded += entry->length;
    if (expanded > kMaxCabExpandedBytes) return fail(kCabExpandedSizeText);
    if (!is_retained(name, mode)) continue;
    retained_bytes += entry->length;
    // An empty member is refused if it would be kept. The count is compared before the entry is
    // added, so exactly kMaxCabRetainedMembers can be kept.
    if (entry->length < 1 || entry->length > limits.member_bytes || retained_bytes > limits.retained_bytes ||
        retained.size() == kMaxCabRetainedMembers) {
      return fail(kCabRetainedLimitsText);
    }
    retained.push_back(entry);
  }
  // Entries of one folder follow each other from its start, so none ends past
  // all of them together; one that claims to makes the decoder expand its way there.
  if (std::ranges::any_of(retained, [&](const mscabd_file* entry) {
        // Widening the offset first keeps the sum from wrapping in 32 bits. If all entries expand
        // to 150 bytes together, one at offset 120 with a length of 50 would end at 170 and is
        // refused.
        return std::uint64_t{entry->offset} + entry->length > expanded;
      })) {
    return fail(kCabExpandedSizeText);
  }
  return retained;
}

Result<CabMember> decode_member(mscab_decompressor& decompressor, mscabd_file& entry, CabinetView& view) {
  // The sink's address travels as the output file name, and view_open turns it back into a sink.
  // It must stay in place until extract returns.
  MemberSink sink{&view, entry.length};
  const int status = decompressor.extract(&decompressor, &entry, reinterpret_cast<const char*>(&sink));
  if (status != MSPACK_ERR_OK) {
    // These codes mean that decoding could not begin; other codes are reported as bad data. A
    // failure recorded in the view takes precedence over both texts.
    const bool not_opened = status == MSPACK_ERR_OPEN || status == MSPACK_ERR_NOMEMORY || status == MSPACK_ERR_ARGS;
    return fail(failure_or(view, not_opened ? kCabCannotDecodeText : kCabInvalidDataText));
  }
  // view_write already refuses surplus bytes, so this catches a member that decoded without an
  // error but came out short.
  if (sink.bytes.size() != entry.length) return fail(kCabTruncatedMemberText);
  return CabMember{entry.filename, std::move(sink.bytes)};
}

bool is_safe_component(std::string_view component) {
  // The empty test must come first, because front and back need a character. Refusing a leading
  // dot rules out "." and "..", and Windows drops trailing dots and spaces, which would let two
  // different names reach the same file.
  if (component.empty() || component.front() == '.' || component.back() == '.' || component.back() == ' ') {
    return false;
  }
  // Only these ASCII characters pass, so a drive or stream colon, a space inside the name or a
  // non-ASCII letter is refused.
  const bool plain = std::ranges::all_of(component, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
  return plain && !base::is_reserved_device_name(component);
}

}  // namespace

// Reads from the current position without seeking, so the source must stand at the cabinet's first
// byte. The position is left behind the bytes read, which is why both callers rewind before
// libmspack starts.
Result<CabinetExtent> read_cabinet_extent(ByteSource& file, std::uint64_t declared_size) {
  std::string header(kCabHeaderBytes, '\0');
  if (auto read = read_exactly(file, header, kCabTruncatedHeaderText); !read) return fail(std::move(read.error()));
  const auto fields = base::FixedRecord<CabHeader::kBytes>::at(base::ByteView(header));
  if (!fields) return fail(kCabTruncatedHeaderText);
  const std::uint32_t cabinet_bytes = (*fields)[CabHeader::cabinet_bytes];
  const std::uint16_t folders = (*fields)[CabHeader::folders];
  const std::uint16_t file_entries = (*fields)[CabHeader::file_entries];
  const std::uint16_t flags = (*fields)[CabHeader::flags];
  if (file_entries < 1 || file_entries > kMaxCabFileEntries || folders < 1 || folders > kMaxCabFolders ||
      declared_size > kMaxCabFileBytes || cabinet_bytes < kMinCabFileBytes || cabinet_bytes > declared_size ||
      header.substr(0, kCabSignature.size()) != kCabSignature ||
      (flags & (kFlagPreviousCabinet | kFlagNextCabinet)) != 0) {
    return fail(kCabStructureText);
  }
  const CabinetExtent extent{cabinet_bytes, folders, file_entries};
  // Equal sizes mean that nothing follows the cabinet, so the signing reservation is neither read
  // nor required.
  if (declared_size == cabinet_bytes) return extent;

  std::string reservation(kCabSigningReservationBytes, '\0');
  if (auto read = read_exactly(file, reservation, kCabTruncatedReservationText); !read) {
    return fail(std::move(read.error()));
  }
  const auto signing = base::FixedRecord<CabSigningReservation::kBytes>::at(base::ByteView(reservation));
  if (!signing) return fail(kCabTruncatedReservationText);
  const std::uint32_t appended_bytes = (*signing)[CabSigningReservation::appended_bytes];
  // Bytes behind the cabinet are accepted only when the reservation accounts for all of them: a
  // cabinet of 50000 bytes with 8000 appended needs a declared size of exactly 58000. The sum is
  // made in 64 bits so that it cannot wrap.
  if (flags != kSignedCabinetFlags || (*signing)[CabSigningReservation::reserve_sizes] != kSignedCabinetReserveSizes ||
      (*signing)[CabSigningReservation::signed_cabinet_bytes] != cabinet_bytes ||
      cabinet_bytes < kMinSignedCabinetBytes || appended_bytes < 1 || appended_bytes > kMaxCabSigningDataBytes ||
      declared_size != std::uint64_t{cabinet_bytes} + std::uint64_t{appended_bytes}) {
    return fail(kCabAppendedDataText);
  }
  return extent;
}

Result<std::vector<CabMember>> inspect_cabinet(ByteSource& file, std::uint64_t declared_size, CabInspectionMode mode,
                                               const CabinetCheck& check) {
  // The check also runs before each entry and each member, within every read and write, and once
  // more before the answer, so the caller can stop the work at any of these points.
  if (auto checked = check(); !checked) return fail(std::move(checked.error()));
  const auto extent = read_cabinet_extent(file, declared_size);
  if (!extent) return fail(extent.error());
  // A position that cannot be read compares unequal to 0 as well, so it fails here too.
  if (!file.seek(0) || file.position() != std::uint64_t{0}) return fail(kCabRewindText);

  // libmspack keeps pointers to `system` and, as the cabinet's file name, to `view`, which it
  // opens again for extraction. Both must outlive the open cabinet, so the order of these
  // declarations matters.
  mspack_system system = view_system();
  const Decompressor decompressor(mspack_create_cab_decompressor(&system));
  if (!decompressor) return fail(kCabInvalidText);
  CabinetView view{&file, extent->cabinet_bytes, &check};
  mscabd_cabinet* opened = decompressor->open(decompressor.get(), reinterpret_cast<const char*>(&view));
  if (opened == nullptr) return fail(failure_or(view, kCabInvalidText));
  const OpenCabinet cabinet(*decompressor, opened);
  // A warning libmspack read past is not a failure of the cabinet.
  view.failure.reset();

  const auto retained = select_entries(cabinet.get(), extent->file_entries, mode, check);
  if (!retained) return fail(retained.error());

  std::vector<CabMember> members;
  members.reserve(retained->size());
  for (mscabd_file* entry : *retained) {
    if (auto checked = check(); !checked) return fail(std::move(checked.error()));
    auto member = decode_member(*decompressor, *entry, view);
    if (!member) return fail(member.error());
    members.push_back(std::move(*member));
  }
  // Required in both modes: full inspection also fails for a cabinet without at least one .inf and
  // one .cat member.
  const bool has_inf = std::ranges::any_of(members, [](const CabMember& m) { return is_inf_name(m.name); });
  const bool has_cat = std::ranges::any_of(members, [](const CabMember& m) { return is_cat_name(m.name); });
  if (!has_inf || !has_cat) return fail(kCabLacksMetadataText);
  if (auto checked = check(); !checked) return fail(std::move(checked.error()));
  return members;
}

std::expected<std::string, CabMemberRefusal> read_cabinet_member(ByteSource& file, std::uint64_t declared_size,
                                                                 std::string_view name, std::uint64_t max_bytes) {
  using enum CabMemberRefusal;
  const auto extent = read_cabinet_extent(file, declared_size);
  if (!extent || !file.seek(0) || file.position() != std::uint64_t{0}) return std::unexpected(unreadable_cabinet);
  // Needs a name of its own because the view stores its address; a temporary would be gone before
  // the first read.
  const CabinetCheck no_check = [] { return Result<void>{}; };
  mspack_system system = view_system();
  const Decompressor decompressor(mspack_create_cab_decompressor(&system));
  if (!decompressor) return std::unexpected(unreadable_cabinet);
  CabinetView view{&file, extent->cabinet_bytes, &no_check};
  mscabd_cabinet* opened = decompressor->open(decompressor.get(), reinterpret_cast<const char*>(&view));
  if (opened == nullptr) return std::unexpected(unreadable_cabinet);
  const OpenCabinet cabinet(*decompressor, opened);
  mscabd_file* entry = cabinet.get().files;
  // Takes the first entry whose name matches byte for byte; letter case and the kind of separator
  // count, unlike in folded_name.
  while (entry != nullptr && (entry->filename == nullptr || std::string_view(entry->filename) != name)) {
    entry = entry->next;
  }
  if (entry == nullptr) return std::unexpected(missing);
  // The declared length is compared before extraction, so an oversized member is never decoded,
  // and view_write holds the decoder to that length.
  if (entry->length > max_bytes) return std::unexpected(oversized);
  MemberSink sink{&view, entry->length};
  const int status = decompressor->extract(decompressor.get(), entry, reinterpret_cast<const char*>(&sink));
  if (status == MSPACK_ERR_OPEN || status == MSPACK_ERR_NOMEMORY || status == MSPACK_ERR_ARGS) {
    return std::unexpected(unopened);
  }
  // Success with too few bytes counts as undecodable, so a partial member is never returned.
  if (status != MSPACK_ERR_OK || sink.bytes.size() != entry->length) return std::unexpected(undecodable);
  return std::move(sink.bytes);
}

bool is_safe_cab_member_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxCabMemberNameBytes) return false;
  std::size_t start = 0;
  // Each pass judges the part up to the next separator: "dir\a.inf" is checked as "dir" and then
  // "a.inf". A leading, doubled or trailing separator produces an empty part, which is refused, so
  // absolute paths fail as well.
  while (true) {
    const std::size_t separator = name.find_first_of("\\/", start);
    const std::string_view component =
        name.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start);
    if (!is_safe_component(component)) return false;
    if (separator == std::string_view::npos) return true;
    start = separator + 1;
  }
}

}  // namespace quillet::formats
