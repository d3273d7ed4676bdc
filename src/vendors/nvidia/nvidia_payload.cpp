/*
 * Extracts chosen members of a 7z package into a fresh stage folder of exclusively held files and
 * checks their sizes and CRC-32s. Control runs from extract_nvidia_payload to extract_members,
 * which plans the selection and has prepare_payload_stage take the lease, clear old stages, check
 * space and create the files. Each folder is then decoded through a QueuedSink into a PayloadSink,
 * which fills the PayloadMemberOutput records that a last pass compares with the directory.
 * StagedPayload owns the files, the stage and the lease, so an early return once it exists removes
 * the stage through its destructor.
 */
#include "vendors/nvidia/nvidia_payload.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "formats/sevenzip/coder_streams.h"
#include "formats/sevenzip/folder_selection.h"
#include "formats/sevenzip/header_cursor.h"
#include "formats/sevenzip/queued_sink.h"
#include "platform/file_cursor.h"

namespace quillet::vendors::nvidia {
namespace {

// The ceiling at which require_staging_reserve saturates its sum instead of wrapping round.
constexpr std::uint64_t kMaxPayloadU64 = std::numeric_limits<std::uint64_t>::max();
// "extract-" and a canonical UUID.
constexpr std::size_t kStageNameBytes = 44;

// Looser than has_stage_identity, so the space check can tell a foreign entry from a stage whose
// identity is malformed and answer each with its own text.
bool is_stage_name(std::string_view name) { return name.starts_with(kStageNamePrefix); }

// The length is compared first, which keeps the substr in range: 8 prefix bytes and 36 UUID
// characters make the 44.
bool has_stage_identity(std::string_view name) {
  return name.size() == kStageNameBytes && base::has_canonical_uuid_form(name.substr(kStageNamePrefix.size()));
}

// Marks one held file for deletion through its own handle and closes it.
Result<void> delete_held_file(HeldPayload& held) {
  if (auto regular = downloads::require_regular_file(held.file); !regular) return regular;
  // The system's error code and kind are kept, and only the text is replaced by the fixed one.
  if (auto removed = held.file.remove(); !removed) {
    return fail(removed.error().kind, kHeldRemovalText, removed.error().code);
  }
  return {};
}

// Counts one residual stage's files and bytes into `residual_bytes`.
Result<void> count_residual_stage(const std::filesystem::path& path, std::uint64_t& residual_bytes) {
  auto stage = downloads::open_cache_directory(path, false);
  if (!stage) return fail(stage.error());
  auto entries = stage->folder().list();
  if (!entries) return fail(entries.error());
  // The entry count is bounded before any file is opened.
  if (entries->size() > kMaxResidualStageEntries) return fail(kResidualStageEntriesText);
  for (const platform::ListedEntry& entry : *entries) {
    // A file that cannot be opened exclusively ends the count with its error, so the space check
    // refuses the root instead of undercounting it.
    auto file = downloads::open_cache_file_exclusive(*stage, entry.name, false, false);
    if (!file) return fail(file.error());
    auto facts = file->facts();
    if (!facts) return fail(facts.error());
    if (facts->size > kMaxResidualFileBytes) return fail(kResidualFileText);
    // `residual_bytes` grows only after this test, so it never exceeds the root bound and the
    // subtraction cannot wrap. With files of the largest permitted size, 268,435,456 bytes, 24 of
    // them reach 6,442,450,944 exactly and a 25th is refused.
    if (facts->size > kMaxStageRootBytes - residual_bytes) return fail(kStageRootBytesText);
    residual_bytes += facts->size;
  }
  return {};
}

// Empties one abandoned stage and removes it; false when anything stayed.
bool remove_abandoned_stage(const downloads::HeldDirectoryChain& root, const std::string& name) {
  // Declared outside the block so that the duplicated handle outlives the directory chain and its
  // listing, which are released at the block's end, before the folder is removed.
  std::optional<platform::FolderHandle> held;
  {
    auto stage = downloads::open_cache_directory(root.path() / name, false);
    if (!stage) return false;
    auto entries = stage->folder().list();
    if (!entries || entries->size() > kMaxResidualStageEntries) return false;
    for (const platform::ListedEntry& entry : *entries) {
      // The first file that will not go ends the attempt; files removed before it stay removed,
      // and the folder remains with the rest.
      if (!downloads::remove_incomplete_file(*stage, entry.name)) return false;
    }
    auto duplicate = stage->folder().duplicate();
    if (!duplicate) return false;
    held.emplace(std::move(*duplicate));
  }
  return root.folder().remove_empty_child(name, std::move(*held)).has_value();
}

Result<void> check_deadline(const formats::sevenzip::ExtractionDeadline& deadline) {
  if (deadline.expired()) return fail(ErrorKind::cancelled, kPayloadDeadlineText);
  return {};
}

// Decodes one folder into `sink`, through its four BCJ2 streams or its one coder;
// every chunk has been taken when it returns.
Result<void> decode_folder(formats::ByteSource& package, const formats::sevenzip::FolderPlan& plan,
                           const std::shared_ptr<const formats::sevenzip::ExtractionDeadline>& deadline,
                           formats::sevenzip::bcj2::ChunkSink& sink) {
  namespace bcj2 = formats::sevenzip::bcj2;
  auto streams = formats::sevenzip::open_folder_streams(package, plan.inputs, deadline, kPayloadStreamTexts);
  if (!streams) return fail(streams.error());
  if (plan.bcj2) {
    // The loop below indexes `plan.inputs` by the slots of `sizes`, so the count has to be settled
    // before it runs.
    if (plan.inputs.size() != bcj2::kBcj2Streams) return fail(kBcj2InputCountText);
    if (streams->size() != bcj2::kBcj2Streams) return fail(kBcj2ChannelCountText);
    bcj2::StreamSizes sizes{};
    for (std::size_t index = 0; index < sizes.size(); ++index) sizes[index] = plan.inputs[index].output_size;
    // The streams are moved into the BCJ2 decoder, which drives the sink itself; this branch makes
    // no finish() call of its own.
    auto extracted = bcj2::extract(std::move(*streams), sizes, plan.output_size, sink, deadline->cancel_flag(),
                                   deadline->clock(), kBcj2FolderTexts);
    if (!extracted) return fail(extracted.error());
    return {};
  }
  // The loop below reads from front(), which is undefined on an empty container.
  if (streams->empty()) return fail(kStreamUnavailableText);
  // A chunk written before the failure may have been refused meanwhile, and that refusal came first.
  const auto sink_failure_or = [&sink](Error error) -> Result<void> {
    if (auto finished = sink.finish(); !finished) return finished;
    return fail(std::move(error));
  };
  // The fallback buffer is allocated once, outside the loop, and reused for every piece the sink
  // does not lend.
  std::vector<std::uint8_t> own_piece(kPayloadPieceBytes);
  for (;;) {
    if (auto in_time = check_deadline(*deadline); !in_time) return sink_failure_or(in_time.error());
    std::span<std::uint8_t> piece = sink.lend(kPayloadPieceBytes);
    // A lent buffer lets the decoder write straight into the sink's own memory. One of any other
    // size than 65,536 bytes, an empty one included, is passed over for the fallback.
    if (piece.size() != kPayloadPieceBytes) piece = own_piece;
    auto read = formats::sevenzip::read_bounded_coder_output(streams->front(), piece);
    if (!read) return sink_failure_or(read.error());
    // Zero bytes mark the end of the stream, not proof that the folder is complete:
    // extract_members catches a stream that ended early by comparing the sink's position with the
    // planned size.
    if (*read == 0) return sink.finish();
    // A read may fill only part of the piece, so just that part is passed on. A failed write is
    // already the sink's own refusal and needs no sink_failure_or.
    if (auto written = sink.write(piece.first(*read)); !written) return written;
  }
}

// Everything of an extraction between remembering the package's position and putting it back.
Result<StagedPayload> extract_members(formats::ByteSource& package, const formats::sevenzip::ArchiveDirectory& manifest,
                                      std::span<const std::string> requested_paths,
                                      const std::filesystem::path& stage_root, const std::atomic<bool>& cancel,
                                      base::MonotonicClock& clock) {
  // Created before anything else, so selection, staging, decoding and the final pass all draw on
  // the same time limit.
  const auto deadline = std::make_shared<const formats::sevenzip::ExtractionDeadline>(
      cancel, clock, formats::sevenzip::kFolderExtractionLimit);
  if (auto in_time = check_deadline(*deadline); !in_time) return fail(in_time.error());
  // This leaves the package positioned at its end; extract_nvidia_payload puts the position back.
  auto length = package.seek_to_end();
  if (!length) return fail(length.error());
  auto selection = formats::sevenzip::select_members(manifest, requested_paths, *length, kPayloadSelectionTexts);
  if (!selection) return fail(selection.error());
  const std::vector<formats::sevenzip::PlannedMember>& members = selection->members;

  std::vector<std::string> member_paths;
  // The paths keep the selection's order, so one index means the same member in `members`,
  // `staged->files()` and `outputs`. The loops below depend on that.
  for (const formats::sevenzip::PlannedMember& member : members) member_paths.push_back(member.path);
  auto staged = prepare_payload_stage(stage_root, member_paths, selection->total_bytes, *deadline);
  if (!staged) return fail(staged.error());

  // Sized once and not resized afterwards, because the sinks hold pointers to its elements. The
  // `held` pointers likewise need the list of staged files to stay as it is, so no file may be
  // added from here on.
  std::vector<PayloadMemberOutput> outputs(members.size());
  for (std::size_t index = 0; index < members.size(); ++index) {
    outputs[index].held = &staged->files()[index];
    outputs[index].offset = members[index].offset;
    outputs[index].size = members[index].size;
  }
  for (const formats::sevenzip::FolderPlan& plan : selection->folders) {
    if (auto in_time = check_deadline(*deadline); !in_time) return fail(in_time.error());
    // PayloadSink needs its members in offset order, and this loop merely keeps the selection's
    // order, so the selection must list a folder's members by rising offset.
    std::vector<PayloadMemberOutput*> in_folder;
    for (std::size_t index = 0; index < members.size(); ++index) {
      if (members[index].folder == plan.folder) in_folder.push_back(&outputs[index]);
    }
    // Declared before the queue that feeds it, so it is destroyed after the queue.
    PayloadSink sink(plan.output_size, in_folder);
    // The members' digests and writes run beside the decoding, which is most of the work.
    formats::sevenzip::QueuedSink queue(sink);
    if (auto decoded = decode_folder(package, plan, deadline, queue); !decoded) return fail(decoded.error());
    // The sink may be read here only because decode_folder returns after every chunk has been
    // taken. A folder without a recorded CRC is checked by size alone.
    if (sink.position() != plan.output_size || (plan.output_crc && sink.crc32() != *plan.output_crc)) {
      return fail(kFolderOutputText);
    }
  }

  for (std::size_t index = 0; index < members.size(); ++index) {
    if (auto in_time = check_deadline(*deadline); !in_time) return fail(in_time.error());
    PayloadMemberOutput& output = outputs[index];
    // A member of size 0 receives no write, so its CRC-32 is still 0 and its `flushed` is unset;
    // it is flushed in this pass instead of in the sink.
    if (output.written != members[index].size || output.crc32 != members[index].crc) return fail(kMemberOutputText);
    HeldPayload& held = *output.held;
    // A member flushed as it was completed has had no write since.
    const Result<void> flushed = output.flushed ? *output.flushed : held.file.flush();
    if (!flushed) return fail(flushed.error());
    // Writing left the file position at the end, so without this the next reader of the handle
    // would find no bytes.
    if (auto rewound = platform::set_file_position(held.file.handle(), 0); !rewound) return fail(rewound.error());
    // The digest, size and CRC-32 reach the held file only after the checks above, so a filled-in
    // digest marks a member that passed them.
    held.sha256 = output.sha256.finish_hex();
    held.size = output.written;
    held.crc32 = output.crc32;
  }
  staged->set_total_bytes(selection->total_bytes);
  return staged;
}

}  // namespace

// `stage_path_` is copied from `stage` before `stage` is moved from. This holds because members
// are initialised in the order the class declares them, where `stage_path_` comes before `stage_`;
// reordering the fields would break it.
StagedPayload::StagedPayload(downloads::HeldDirectoryChain root, platform::ExclusiveFile lease,
                             downloads::HeldDirectoryChain stage, std::string stage_name)
    : stage_path_(stage.path()),
      stage_name_(std::move(stage_name)),
      root_(std::move(root)),
      stage_(std::move(stage)),
      lease_(std::move(lease)) {}

// The moved-from payload keeps nothing, so its end removes nothing.
StagedPayload::StagedPayload(StagedPayload&& other) noexcept
    : files_(std::move(other.files_)),
      stage_path_(std::move(other.stage_path_)),
      stage_name_(std::move(other.stage_name_)),
      root_(std::exchange(other.root_, std::nullopt)),
      stage_(std::exchange(other.stage_, std::nullopt)),
      total_bytes_(other.total_bytes_),
      lease_(std::exchange(other.lease_, std::nullopt)) {}

// `stage_` must be set, so this cannot be called on a moved-from payload or after
// remove_payload_stage.
Result<void> StagedPayload::add_held_file(const std::string& name, std::string archive_path) {
  auto file = platform::ExclusiveFile::open(stage_->folder(), name, {.write = true, .remove = true}, true);
  if (!file) return fail(with_context(kCannotCreateHeldPrefix, file.error()));
  // The file is not in `files_` yet, so the stage's clean-up would not find it; a refused one has
  // to be removed on the spot.
  if (auto regular = downloads::require_regular_file(*file); !regular) {
    // Made new by this very call, so nothing of anyone else's is removed.
    (void)file->remove();
    return regular;
  }
  // Growing the vector can move the earlier elements, so pointers into files() hold only once the
  // last file has been added. The digest stays empty and the size and CRC-32 stay 0 until
  // extract_members fills them in.
  files_.push_back(HeldPayload{std::move(*file), stage_path_ / name, std::move(archive_path), {}, 0, 0});
  return {};
}

// The body runs before any field is destroyed, so the lease is still held while the stage is
// removed. Testing `root_` works because the move constructor exchanges it for nullopt; a plain
// move would leave the optional engaged.
StagedPayload::~StagedPayload() {
  // A moved-from payload holds nothing; otherwise the clean-up is best effort,
  // since whatever let the payload go is the outcome that counts.
  if (root_) (void)remove_payload_stage(*this);
}

// Calling this twice is harmless: the second call, such as the destructor's after an explicit one,
// finds neither files nor a stage and succeeds.
Result<void> remove_payload_stage(StagedPayload& staged) {
  std::optional<Error> first;
  for (HeldPayload& held : staged.files_) {
    if (auto deleted = delete_held_file(held); !deleted && !first) first = deleted.error();
  }
  // This closes the file handles. On Windows a file marked for deletion can keep its folder from
  // being empty until its handle is closed, so this has to come before the folder's removal.
  staged.files_.clear();
  if (staged.stage_) {
    // The duplicate keeps hold of the same folder while the chain that held it is released. If
    // duplicating fails, the folder is left in place and that error is reported.
    auto held = staged.stage_->folder().duplicate();
    staged.stage_.reset();
    Result<void> removed = held ? staged.root_->folder().remove_empty_child(staged.stage_name_, std::move(*held))
                                : Result<void>(fail(held.error()));
    if (!removed && !first) first = with_context(kCannotRemoveStagePrefix, removed.error());
  }
  if (first) return fail(*first);
  return {};
}

Result<RetainedBinary> find_retained_binary(const StagedPayload& staged, std::string_view archive_path) {
  for (const HeldPayload& held : staged.files()) {
    if (held.archive_path == archive_path) {
      // The `file` pointer refers into the payload's own list, so the result must not outlive the
      // staged files or be kept across add_held_file.
      return RetainedBinary{held.archive_path, held.path, &held.file, held.sha256, held.size};
    }
  }
  return fail(ErrorKind::not_found, kMissingRetainedText);
}

Result<void> require_staging_reserve(std::uint64_t needed_bytes, std::uint64_t available_bytes) {
  // The comparison avoids the overflow it guards against by subtracting first. For 1,000,000,000
  // needed bytes the requirement is 1,536,870,912; exactly that much free space passes and one
  // byte less is refused.
  const std::uint64_t required =
      needed_bytes > kMaxPayloadU64 - kStagingReserveBytes ? kMaxPayloadU64 : needed_bytes + kStagingReserveBytes;
  if (available_bytes < required) {
    std::string text(kStagingNeedsText);
    for (const std::uint64_t value : {required, available_bytes}) {
      // Each pass fills the first placeholder still left, so the order of the two values in the
      // loop is the order in which they appear in the text.
      text.replace(text.find("{}"), 2, std::to_string(value));
    }
    return fail(ErrorKind::unavailable, text);
  }
  return {};
}

Result<void> check_payload_staging_space(const downloads::HeldDirectoryChain& root, std::uint64_t needed_bytes) {
  auto entries = root.folder().list();
  if (!entries) return fail(entries.error());
  std::size_t stages = 0;
  std::uint64_t residual_bytes = 0;
  for (const platform::ListedEntry& entry : *entries) {
    if (!base::is_valid_utf8(entry.name)) return fail(kInvalidStageNameText);
    if (entry.name == kExtractionLeaseName) continue;
    if (!is_stage_name(entry.name)) return fail(kUnexpectedStorageEntryText);
    if (!has_stage_identity(entry.name)) return fail(kInvalidStageIdentityText);
    // Tested before the stage is counted, so a second residual stage is refused without being
    // opened.
    if (stages == kMaxResidualStages) return fail(kTwoRunLimitText);
    if (auto counted = count_residual_stage(root.path() / entry.name, residual_bytes); !counted) return counted;
    ++stages;
  }
  // count_residual_stage keeps `residual_bytes` within the root bound, so this cannot wrap. With
  // 2,442,450,944 residual bytes, a new stage may need up to 4,000,000,000.
  if (needed_bytes > kMaxStageRootBytes - residual_bytes) return fail(kStageRootBytesText);
  auto available = root.folder().available_bytes();
  if (!available) return fail(ErrorKind::unavailable, kSpaceUnverifiedText);
  return require_staging_reserve(needed_bytes, *available);
}

void remove_abandoned_payload_stages(const downloads::HeldDirectoryChain& root) {
  auto entries = root.folder().list();
  // A failed listing is passed over quietly here, because the space check that
  // prepare_payload_stage runs next lists the root again and reports the error.
  if (!entries) return;
  for (const platform::ListedEntry& entry : *entries) {
    if (!base::is_valid_utf8(entry.name) || !has_stage_identity(entry.name)) continue;
    // A stage that cannot be emptied stays, and the space check then counts or refuses it.
    (void)remove_abandoned_stage(root, entry.name);
  }
}

// The index makes names distinct even when two members share a file name in different folders.
// Index 7 with "Display.Driver/Setup.EXE" gives "member-0007.exe", and with
// "Display.Driver/readme" it gives "member-0007.payload".
Result<std::string> held_member_name(std::size_t index, std::string_view archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1);
  // Searched only behind the last slash, so a dot in a folder's name is not taken for the start of
  // an extension.
  const std::size_t dot = last.rfind('.');
  const std::string extension =
      dot == std::string_view::npos ? std::string(kExtensionlessMember) : base::ascii_lower(last.substr(dot + 1));
  if (extension.size() > kMaxPayloadExtensionBytes) return fail(kExtensionBoundText);
  std::string number = std::to_string(index);
  // Testing the length first keeps the subtraction from wrapping; an index of five digits, such as
  // 12345, is used unpadded.
  if (number.size() < kMemberIndexDigits) number.insert(0, kMemberIndexDigits - number.size(), '0');
  return std::string(kHeldMemberPrefix) + number + "." + extension;
}

Result<StagedPayload> prepare_payload_stage(const std::filesystem::path& stage_root,
                                            std::span<const std::string> member_paths, std::uint64_t needed_bytes,
                                            const formats::sevenzip::ExtractionDeadline& deadline) {
  auto root = downloads::open_cache_directory(stage_root, true);
  if (!root) return fail(root.error());
  // The lookup only decides whether the lease file is to be created or the existing one opened.
  auto lease_kind = platform::look_without_following(stage_root / kExtractionLeaseName);
  if (!lease_kind) return fail(lease_kind.error());
  auto lease = downloads::open_cache_file_exclusive(*root, kExtractionLeaseName, true, !lease_kind->has_value());
  if (!lease) return fail(lease.error());
  auto lease_facts = lease->facts();
  if (!lease_facts) return fail(lease_facts.error());
  if (lease_facts->size != 0) return fail(kLeaseNotEmptyText);

  // This must follow the lease, which shows that no running extraction owns the stages, and
  // precede the space check, which would otherwise count or refuse stages that can still be
  // cleared.
  remove_abandoned_payload_stages(*root);
  // Checked before the new stage exists, because the check would count that one as a residual too.
  if (auto space = check_payload_staging_space(*root, needed_bytes); !space) return fail(space.error());

  auto uuid = base::system_uuid_source().next_v4();
  if (!uuid) return fail(uuid.error());
  std::string stage_name = std::string(kStageNamePrefix) + *uuid;
  auto stage = downloads::open_cache_directory(stage_root / stage_name, true);
  if (!stage) return fail(stage.error());
  // From here the payload owns the root, the lease and the stage, so any failure below removes the
  // stage and the files created so far.
  StagedPayload staged(std::move(*root), std::move(*lease), std::move(*stage), std::move(stage_name));

  for (std::size_t index = 0; index < member_paths.size(); ++index) {
    if (deadline.expired()) return fail(ErrorKind::cancelled, kPayloadDeadlineText);
    auto name = held_member_name(index, member_paths[index]);
    if (!name) return fail(name.error());
    if (auto added = staged.add_held_file(*name, member_paths[index]); !added) return fail(added.error());
  }
  // The stage moves into the result, and the emptied local then removes nothing when it ends.
  return staged;
}

Result<StagedPayload> extract_nvidia_payload(formats::ByteSource& package,
                                             const formats::sevenzip::ArchiveDirectory& manifest,
                                             std::span<const std::string> requested_paths,
                                             const std::filesystem::path& stage_root, const std::atomic<bool>& cancel,
                                             base::MonotonicClock& clock) {
  // Read before any other work, so a package whose position cannot be told fails without a stage
  // being created.
  auto cursor = package.position();
  if (!cursor) return fail(cursor.error());
  auto staged = extract_members(package, manifest, requested_paths, stage_root, cancel, clock);
  // A failed run keeps its own reason; a complete stage is dropped, and so
  // removed, when the position cannot be put back.
  if (auto restored = package.seek(*cursor); !restored && staged) return fail(restored.error());
  return staged;
}

Result<void> PayloadSink::write(std::span<const std::uint8_t> chunk) {
  // A chunk reaching past the folder's planned size is refused as a whole, before any of its bytes
  // is written.
  auto end = formats::sevenzip::checked_stream_range(position_, chunk.size(), output_size_, kPayloadRangeText);
  if (!end) return fail(end.error());
  // Takes offsets within the folder's output, not within the chunk, so `from` must not lie before
  // `position_`.
  const auto bytes_of = [&](std::uint64_t from, std::uint64_t to) {
    return std::string_view(reinterpret_cast<const char*>(chunk.data()) + (from - position_),
                            static_cast<std::size_t>(to - from));
  };
  // The folder's CRC-32 so far covers [position_, folded); each member piece is
  // read once and its CRC-32 folded into both the member's and the folder's.
  std::uint64_t folded = position_;
  while (cursor_ < members_.size() && members_[cursor_]->offset + members_[cursor_]->size <= position_) ++cursor_;
  // `cursor_` passes for good over members that ended before this chunk, while `index` runs ahead
  // of it, so a member reaching into the next chunk is found again. With position 100 and a chunk
  // of 50 bytes, a member at 90 of size 20 takes [100, 110) and one at 120 of size 100 takes [120,
  // 150).
  for (std::size_t index = cursor_; index < members_.size() && members_[index]->offset < *end; ++index) {
    PayloadMemberOutput& member = *members_[index];
    const std::uint64_t from = std::max(position_, member.offset);
    const std::uint64_t to = std::min(*end, member.offset + member.size);
    // Reached by an empty member, whose range holds no bytes.
    if (from >= to) continue;
    const std::string_view bytes = bytes_of(from, to);
    if (auto written = member.held->file.write_all(std::as_bytes(std::span(bytes))); !written) return written;
    const std::uint32_t piece_crc = formats::sevenzip::digest_crc32(bytes);
    // Combining by length gives the CRC-32 of the joined bytes, so the piece's checksum serves the
    // member and the folder without a second read.
    member.crc32 = formats::sevenzip::digest_crc32_combine(member.crc32, piece_crc, bytes.size());
    member.sha256.update(bytes);
    member.written += bytes.size();
    if (member.written == member.size) member.flushed = member.held->file.flush();
    // This member overlaps one already folded in. Its own checksum is done, but folding the piece
    // again would count shared bytes twice in the folder's; whatever lies beyond `folded` is
    // picked up by a later update.
    if (from < folded) continue;
    // Bytes between selected members belong to no file but still count towards the folder's
    // CRC-32, like [110, 120) in the example above.
    crc32_ = formats::sevenzip::digest_crc32_update(crc32_, bytes_of(folded, from));
    crc32_ = formats::sevenzip::digest_crc32_combine(crc32_, piece_crc, bytes.size());
    folded = to;
  }
  // Covers what follows the last member piece, or the whole chunk when no selected member touches
  // it.
  crc32_ = formats::sevenzip::digest_crc32_update(crc32_, bytes_of(folded, *end));
  // Advanced last, because `bytes_of` measures from the old position. After an error it stays
  // behind although files may have grown, so the same chunk cannot be written again and the run
  // has to be given up.
  position_ = *end;
  return {};
}

}  // namespace quillet::vendors::nvidia
