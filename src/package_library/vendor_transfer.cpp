/*
 * Downloads one vendor package into the library and registers it only after its publisher, bytes
 * and contents have been checked. The transfer function holds the library lock throughout: it
 * checks the offer and quota, streams the response into a new file while hashing it, then closes
 * the writer and reopens the file through the publisher check. The identity and SHA-256 taken
 * while writing are compared with those of the reopened file. A guard removes the file on early
 * failure, but once registration starts the file is kept, if need be under a preserved name.
 */
#include "package_library/vendor_transfer.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "downloads/package_sources.h"
#include "platform/file_identity.h"
#include "platform/file_reads.h"
#include "trust/publisher.h"

namespace quillet::package_library {
namespace {

constexpr std::string_view kPackagePrefix = "vendor-";
// Marks a verified package that has no receipt; the name differs from the orphan form, which the
// next download sweeps.
constexpr std::string_view kPreservedSuffix = ".preserved.exe";

// The identity of an open vendor file, refused when the file is linked or not a plain file.
Result<platform::FileIdentity> vendor_file_identity(const platform::FileHandle& handle,
                                                    const Result<platform::FileFacts>& facts) {
  // The link count is tested in the facts and again in the identity read afterwards, so a second
  // hard link seen by either reading refuses the file.
  if (!facts || facts->kind != platform::ObjectKind::regular_file || facts->link_count != 1) {
    return fail(kVendorIdentityText);
  }
  auto identity = platform::read_file_identity(handle);
  if (!identity || identity->link_count != 1) return fail(kVendorIdentityText);
  return identity;
}

// A file index is unique only within its volume, so both parts must match.
bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The new library file from its creation until it is registered. Let go
// without keep, it is removed, but only while its name still names the very
// file that was written: a file put in its place is left alone.
class DownloadFileGuard {
 public:
  // The name is copied before the writer is moved from, which relies on name_ being declared ahead
  // of writer_. The lock is kept by reference and must outlive the guard.
  DownloadFileGuard(const LibraryLock& lock, platform::ExclusiveFile writer, platform::FileIdentity identity)
      : lock_(lock), name_(writer.name()), writer_(std::move(writer)), identity_(identity) {}
  DownloadFileGuard(const DownloadFileGuard&) = delete;
  DownloadFileGuard& operator=(const DownloadFileGuard&) = delete;

  ~DownloadFileGuard() {
    if (keep_) return;
    // The guard's own exclusive handle has to go first, or it would block the reopening below.
    writer_.reset();
    auto reopened =
        platform::ExclusiveFile::open(lock_.folder().folder(), name_, {.write = false, .remove = true}, false);
    if (!reopened) return;
    auto identity = vendor_file_identity(reopened->handle(), reopened->facts());
    if (!identity || !same_file(*identity, identity_)) return;
    // The failure that let the file go is the one reported; a file that cannot
    // be removed now is swept by the next download as an orphan.
    (void)reopened->remove();
  }

  // Valid only until close_writer, which leaves the optional empty.
  platform::ExclusiveFile& writer() { return *writer_; }
  void close_writer() { writer_.reset(); }
  const std::string& name() const { return name_; }
  const platform::FileIdentity& identity() const { return identity_; }
  // Turns the destructor into a no-op; from then on the file's fate rests with the caller.
  void keep() { keep_ = true; }

 private:
  const LibraryLock& lock_;
  std::string name_;
  std::optional<platform::ExclusiveFile> writer_;
  platform::FileIdentity identity_;
  bool keep_ = false;
};

Result<void> check_vendor_download_cancelled(const downloads::DownloadMonitor& monitor) {
  if (monitor.cancel_requested()) return fail(ErrorKind::cancelled, kVendorCancelledText);
  return {};
}

// An offer passes when it can be downloaded, is not marked installable, and is newer than what is
// present. A missing driver passes only where the source's rule allows it.
Result<void> check_offer_state(const model::VendorUpdateOffer& offer, bool missing_allowed) {
  const bool status_fits = offer.version_status == model::version_status::kNewer ||
                           (offer.version_status == model::version_status::kMissing && missing_allowed);
  if (!offer.can_download || !status_fits || offer.can_install) return fail(kOfferStateText);
  return {};
}

Result<void> check_declared_length(std::uint64_t declared_length) {
  if (declared_length == 0 || declared_length > kMaxVendorPackageBytes) return fail(kLengthPolicyText);
  return {};
}

// The running total after `count` more bytes, refused past the declared length.
Result<std::uint64_t> advance_total(std::uint64_t total, std::size_t count, std::uint64_t declared_length) {
  // The first test keeps the sum from wrapping before it is compared. With 90 bytes read of a
  // declared 100, a piece of 10 gives 100 and passes, while a piece of 11 is refused.
  if (count > std::numeric_limits<std::uint64_t>::max() - total || total + count > declared_length) {
    return fail(kMoreThanDeclaredText);
  }
  return total + count;
}

// Returns the SHA-1 in hex of everything from the handle's current position to its end, so the
// caller must rewind first.
Result<std::string> file_digests_sha1_sha256(const platform::FileHandle& handle) {
  std::vector<std::byte> buffer(kVendorCopyBufferBytes);
  base::Hasher hasher(base::DigestAlgorithm::sha1);
  for (;;) {
    auto count = platform::read_some(handle, buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return hasher.finish_hex();
    hasher.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
  }
}

// Moves a verified package whose receipt could not be written to its preserved
// name, when its name still names the file that was written; the name it is
// left under is answered.
std::string preserve_unregistered(const LibraryLock& lock, const DownloadFileGuard& guard, std::string_view id) {
  auto file = open_library_file(lock, guard.name(), false);
  if (!file) return guard.name();
  auto identity = vendor_file_identity(file->handle(), file->facts());
  if (!identity || !same_file(*identity, guard.identity())) return guard.name();
  const std::string preserved = preserved_package_name(id);
  // If the preserved name is already taken the rename fails, nothing is overwritten, and the old
  // name is reported.
  if (!file->rename_without_replacing(preserved)) return guard.name();
  return preserved;
}

// Keeps the verified file and has the library write its receipt. When the
// receipt cannot be written the file stays, moved out of the orphan form so
// that the next download's sweep leaves it, and the answer names where it is.
Result<void> vendor_payload_preserved_message(DownloadFileGuard& guard, const LibraryLock& lock,
                                              const VerifiedVendorPackage& package,
                                              std::optional<trust::VerifiedFile>& verified, LibraryContext context,
                                              std::string_view id) {
  // Set before registration is tried, so that a failed receipt does not make the guard delete a
  // package that has already been verified.
  guard.keep();
  auto registered = register_download(lock, package, verified->file(), context);
  if (registered) return {};
  // The locked handle shares reading only; it goes before the file is moved.
  verified.reset();
  const std::string preserved_as = preserve_unregistered(lock, guard, id);
  return fail(registered.error().kind,
              "The vendor payload was verified and preserved as " + preserved_as +
                  ", but its durable receipt could not be completed. No success was recorded and no installer was "
                  "started. " +
                  registered.error().text,
              registered.error().code);
}

// The order matters. Checks that need only the offer come first, then the lock and quota, and only
// then is the response opened. Locals are let go in reverse order: the verified handle, then the
// guard, then the lock, so the guard's cleanup still runs under the lock.
Result<VerifiedVendorPackage> transfer(const model::VendorUpdateOffer& offer,
                                       const std::filesystem::path& library_folder, downloads::DownloadMonitor& monitor,
                                       VendorTransferContext context, const PublishedDigests* digests) {
  auto publisher_name = check_vendor_offer(context.services.package_sources(), offer.id, offer.available_version);
  if (!publisher_name) return fail(publisher_name.error());
  if (auto address = context.services.check_vendor_download_address(offer); !address) return fail(address.error());
  // The offer passed its policy, so the source that registered its prefix is known.
  const downloads::LibraryOfferRule& rule = *context.services.package_sources().offer_rule(offer.id).second;
  // Digests must be given exactly when the source's rule asks for them. Unasked digests are
  // refused with their own text, missing ones with the rule's text.
  if (rule.published_digests != (digests != nullptr)) {
    return fail(digests ? digests->texts.required : rule.digest_texts.required);
  }
  if (auto state = check_offer_state(offer, rule.missing_driver_allowed); !state) return fail(state.error());
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());

  auto lock = open_download_lock(library_folder, context.services.package_sources());
  if (!lock) return fail(lock.error());
  auto library_total = check_cache_quota(*lock);
  if (!library_total) return fail(library_total.error());

  auto response = context.services.open_vendor_download_response(offer, monitor);
  if (!response) return fail(response.error());
  const std::optional<std::uint64_t> declared = (*response)->declared_length();
  if (!declared) return fail(kMissingLengthText);
  // A wrong announced size is refused here, before a file is created or a body byte is read.
  if (digests && *declared != digests->size) return fail(digests->texts.announced_size);
  // The min keeps the subtraction from wrapping when the library is already over the limit. With a
  // limit of 10, a total of 7 leaves room for 3, and a total of 12 leaves 0, so any non-empty
  // package is refused.
  if (*declared > kMaxLibraryBytesWithPackage - std::min(*library_total, kMaxLibraryBytesWithPackage)) {
    return fail(ErrorKind::busy, kInsufficientQuotaText);
  }
  monitor.report_total(*declared);

  auto id = context.library.uuids.next_v4();
  if (!id) return fail(id.error());
  const std::string file_name = package_file_name(*id);
  auto created = open_cache_file_exclusive(lock->folder(), file_name, true, true);
  if (!created) return fail(created.error());
  auto created_identity = vendor_file_identity(created->handle(), created->facts());
  if (!created_identity) {
    // Nothing has been written yet, and the name is this transfer's own.
    (void)created->remove();
    return fail(created_identity.error());
  }
  // From here every early return removes the file through the guard, until keep is called.
  DownloadFileGuard guard(*lock, std::move(*created), *created_identity);

  auto transferred = vendor_download::copy_body_hashed(std::move(*response), guard.writer(), *declared, monitor);
  if (!transferred) return fail(transferred.error());
  if (!guard.writer().flush()) return fail(ErrorKind::io, kCannotFlushText);
  // The publisher check opens the file by its path, so the exclusive writer must be closed before
  // it.
  guard.close_writer();
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());

  // The only publisher name passed as acceptable is the one the offer check returned for this
  // offer.
  auto verification = trust::verify_publisher(lock->path() / file_name, std::nullopt, {*publisher_name}, true);
  if (!verification) return fail(verification.error());
  // Declared after the guard, so that it is let go first: the guard can only
  // reopen the file once nobody else holds it.
  std::optional<trust::VerifiedFile> verified(std::move(*verification));
  // A reference into the verified object, so it must not be used once that object is reset during
  // a failed registration.
  const platform::SharedReadFile& locked = verified->file();
  if (auto regular = downloads::require_regular_file(locked); !regular) return fail(regular.error());
  auto locked_identity = vendor_file_identity(locked.handle(), locked.facts());
  if (!locked_identity) return fail(locked_identity.error());
  // Between closing the writer and this reopening the name could have come to mean another file;
  // volume and index show whether it is still the one written.
  if (!same_file(*locked_identity, guard.identity())) return fail(kObjectChangedText);

  // Hashing starts at the handle's current position, which the publisher check may have moved.
  if (!platform::seek_to_start(locked.handle())) return fail(ErrorKind::io, kCannotRewindText);
  auto rehashed = vendor_download::copy_reader_hashed(locked, *declared, monitor);
  if (!rehashed) return fail(rehashed.error());
  // Both copies succeed only at exactly the declared length, so in practice it is the SHA-256 that
  // reveals a change made after the transfer.
  if (rehashed->bytes != transferred->bytes || rehashed->sha256 != transferred->sha256) {
    return fail(kChangedAfterTransferText);
  }
  if (digests) {
    // The SHA-256 pass left the handle at the end of the file; without this rewind the SHA-1 would
    // cover no bytes.
    if (!platform::seek_to_start(locked.handle())) return fail(ErrorKind::io, kCannotRewindText);
    auto sha1 = file_digests_sha1_sha256(locked.handle());
    if (!sha1) return fail(sha1.error());
    // The digests are compared as text, so the published SHA-1 must be in the same hex form that
    // the hasher produces.
    if (rehashed->bytes != digests->size || *sha1 != digests->sha1) return fail(digests->texts.mismatch);
  }
  // Runs on the locked file and its fresh digest, and before registration, so a refusal here still
  // lets the guard remove the package.
  if (auto members = context.services.check_bundle_members(offer, locked, *rehashed, library_folder, monitor);
      !members) {
    return fail(members.error());
  }

  VerifiedVendorPackage package{.offer_id = offer.id,
                                .version = offer.available_version,
                                .file_name = file_name,
                                .sha256 = transferred->sha256,
                                .publisher = verified->identity(),
                                .size_bytes = transferred->bytes,
                                .verified_at = context.library.clock.now_unix_seconds(),
                                .can_install = false};
  // The guard and the verified handle are passed by reference because this step changes both: it
  // keeps the file, and on failure closes the handle so the file can be renamed.
  if (auto registered = vendor_payload_preserved_message(guard, *lock, package, verified, context.library, *id);
      !registered) {
    return fail(registered.error());
  }
  return package;
}

}  // namespace

// For the id "ab" this gives "vendor-ab.preserved.exe".
std::string preserved_package_name(std::string_view id) {
  return std::string(kPackagePrefix) + std::string(id) + std::string(kPreservedSuffix);
}

// Passes no published digests, so an offer whose rule requires them is refused before the library
// is locked.
Result<VerifiedVendorPackage> vendor_download_body(const model::VendorUpdateOffer& offer,
                                                   const std::filesystem::path& library_folder,
                                                   downloads::DownloadMonitor& monitor, VendorTransferContext context) {
  return transfer(offer, library_folder, monitor, context, nullptr);
}

Result<VerifiedVendorPackage> download_vendor_offer(const model::VendorUpdateOffer& offer,
                                                    const std::filesystem::path& library_folder,
                                                    downloads::DownloadMonitor& monitor,
                                                    VendorTransferContext context) {
  return transfer(offer, library_folder, monitor, context, nullptr);
}

// For sources that publish a size and SHA-1; the digests are borrowed for the length of the call
// only.
Result<VerifiedVendorPackage> download_vendor_package(const model::VendorUpdateOffer& offer,
                                                      const std::filesystem::path& library_folder,
                                                      downloads::DownloadMonitor& monitor,
                                                      VendorTransferContext context, const PublishedDigests& digests) {
  return transfer(offer, library_folder, monitor, context, &digests);
}

namespace vendor_download {

// Succeeds only when the body ends at exactly the declared length. For a declared 100, pieces of
// 60 and 40 followed by an empty read pass, 60 followed by an empty read is truncated, and 60
// followed by 41 is refused before the 41 are written. On failure the partial file is left to the
// caller.
Result<TransferResult> copy_body_hashed(std::unique_ptr<VendorResponse> response, platform::ExclusiveFile& file,
                                        std::uint64_t declared_length, downloads::DownloadMonitor& monitor) {
  if (auto length = check_declared_length(declared_length); !length) return fail(length.error());
  std::vector<std::byte> buffer(kVendorCopyBufferBytes);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::uint64_t total = 0;
  for (;;) {
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
    auto count = response->read(buffer);
    // Checked again before the read's own error, so a cancellation that interrupts a waiting read
    // is reported as cancelled and not as a stall.
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
    if (!count) return fail(count.error().kind, kStalledText, count.error().code);
    if (*count == 0) break;
    // Comes before the write, so the file never grows past the declared length.
    auto next = advance_total(total, *count, declared_length);
    if (!next) return fail(next.error());
    const std::span<const std::byte> piece(buffer.data(), *count);
    if (!file.write_all(piece)) return fail(ErrorKind::io, kCannotWriteText);
    hasher.update(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    // Advanced only after the piece is written and hashed, so reported progress counts bytes
    // handed to the file.
    total = *next;
    monitor.report_progress(total);
  }
  if (total != declared_length) return fail(kTruncatedText);
  return TransferResult{.bytes = total, .sha256 = hasher.finish_hex()};
}

// The read-only counterpart of copy_body_hashed, with the same length rules but no writing and no
// progress reports. It reads from the current position, so a handle that has not been rewound
// fails as truncated.
Result<TransferResult> copy_reader_hashed(const platform::SharedReadFile& file, std::uint64_t declared_length,
                                          const downloads::DownloadMonitor& monitor) {
  if (auto length = check_declared_length(declared_length); !length) return fail(length.error());
  std::vector<std::byte> buffer(kVendorCopyBufferBytes);
  base::Hasher hasher(base::DigestAlgorithm::sha256);
  std::uint64_t total = 0;
  if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
  for (;;) {
    auto count = platform::read_some(file.handle(), buffer);
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
    if (!count) return fail(count.error().kind, kStalledText, count.error().code);
    if (*count == 0) break;
    auto next = advance_total(total, *count, declared_length);
    if (!next) return fail(next.error());
    hasher.update(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
    total = *next;
    if (auto cancelled = check_vendor_download_cancelled(monitor); !cancelled) return fail(cancelled.error());
  }
  if (total != declared_length) return fail(kTruncatedText);
  return TransferResult{.bytes = total, .sha256 = hasher.finish_hex()};
}

}  // namespace vendor_download
}  // namespace quillet::package_library
