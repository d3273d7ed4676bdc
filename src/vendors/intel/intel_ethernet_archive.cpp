/*
 * Obtains the pinned Intel Ethernet ZIP and accepts it only after review. Saving first inspects an
 * archive already at the destination, downloads one if there is none, and looks again if the write
 * fails. Downloaded and existing files pass the same review: exact size, pinned SHA-512, then
 * catalog checks of five base INFs. The digest handed back is the SHA-256, taken in the same pass
 * as the SHA-512. Cancellation is a shared atomic flag, polled between steps.
 */
#include "vendors/intel/intel_ethernet_archive.h"

#include <array>
#include <vector>

#include "base/digest.h"
#include "downloads/cache_files.h"
#include "downloads/export_file.h"
#include "downloads/pinned_digest.h"
#include "downloads/response_head.h"
#include "formats/url.h"
#include "formats/zip/zip_reader.h"
#include "platform/file_cursor.h"
#include "platform/file_system.h"
#include "trust/catalog_membership.h"
#include "vendors/common/held_package_file.h"
#include "vendors/common/inf_membership.h"

namespace quillet::vendors::intel {
namespace {

// The base INFs every archive review authenticates, by their adapter rows.
constexpr std::array<std::string_view, 5> kBaseRows = {"PCI\\VEN_8086&DEV_15BC", "PCI\\VEN_8086&DEV_15F3&REV_01",
                                                       "PCI\\VEN_8086&DEV_550A", "PCI\\VEN_8086&DEV_1533",
                                                       "PCI\\VEN_8086&DEV_57B1"};

// With no "/" in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
// returned; "a/b.inf" gives "b.inf".
std::string_view file_name_of(std::string_view member) { return member.substr(member.rfind('/') + 1); }

// Relaxed order is enough because only the flag's own value is read; no other data is published
// through it.
bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// Accepts a missing header or exactly one "identity" value. The size limit and digests are taken
// over the bytes as received, so a compressed body could not match the pin.
bool is_identity_encoding(const platform::HttpsResponseHead& head) {
  const auto values = head.values("content-encoding");
  return values.empty() || (values.size() == 1 && values[0] == "identity");
}

// Stops at the first base row that fails. Each ID in kBaseRows must stay in the adapter table byte
// for byte, since the row found is used directly.
Result<void> authenticate_base_members(const platform::ExclusiveFile& file) {
  HeldPackageFile source(file.handle());
  for (const std::string_view hardware_id : kBaseRows) {
    const IntelEthernetAdapter* row = intel_ethernet_adapter_table(hardware_id);
    // The INF goes first and the catalog second; the results below are read by the same positions.
    const std::array<std::string, 2> names{std::string(row->inf_path), std::string(row->cat_path)};
    auto members = formats::zip::inspect_downloaded_archive(source, names, true, kZipNoDirectoryText);
    if (!members) return fail(members.error());
    auto signer =
        trust::verify_staged_inf_catalog(file_name_of(row->inf_path), (*members)[0], file_name_of(row->cat_path),
                                         (*members)[1], kInfMembershipRefusedPrefix);
    if (!signer) return fail(signer.error());
  }
  return {};
}

}  // namespace

// Compares the reported size first, so a file of the wrong length is refused without reading it.
Result<std::string> verify_intel_ethernet_zip(const platform::ExclusiveFile& file, const IntelEthernetKitFacts& facts) {
  auto facts_of_file = file.facts();
  if (!facts_of_file) return fail(facts_of_file.error());
  if (facts_of_file->size != facts.size_bytes) return fail(kEthernetSizeText);
  // After a download the handle has just been written through, so reading must be put back to byte
  // 0 for the digests to cover the whole file.
  if (auto start = platform::set_file_position(file.handle(), 0); !start) return fail(start.error());
  base::Hasher sha256(base::DigestAlgorithm::sha256);
  base::Hasher sha512(base::DigestAlgorithm::sha512);
  std::vector<char> block(kEthernetBlockBytes);
  std::uint64_t total = 0;
  while (true) {
    auto read = platform::read_at_position(file.handle(), block);
    if (!read) return fail(read.error());
    if (*read == 0) break;
    total += *read;
    // The size was sampled before the loop; this stops the read once the file yields more than
    // that.
    if (total > facts.size_bytes) return fail(kEthernetGrewText);
    const std::string_view bytes(block.data(), *read);
    sha256.update(bytes);
    sha512.update(bytes);
  }
  // The total also catches a file that ended early. The digest is compared as text, so the pinned
  // one must be lower case.
  if (total != facts.size_bytes || sha512.finish_hex() != facts.sha512) return fail(kEthernetDigestText);
  return sha256.finish_hex();
}

// The digest check comes first, so the ZIP reader only parses bytes that match the pin.
Result<std::string> review_intel_ethernet_archive(const platform::ExclusiveFile& file,
                                                  const IntelEthernetKitFacts& facts) {
  auto sha256 = verify_intel_ethernet_zip(file, facts);
  if (!sha256) return sha256;
  if (auto authenticated = authenticate_base_members(file); !authenticated) return fail(authenticated.error());
  return sha256;
}

// The target must be an empty file held by the caller. On success it contains the reviewed
// archive; on failure it may hold a partial one, as nothing here truncates it.
Result<std::string> download_intel_ethernet_kit(platform::ExclusiveFile& file, const EthernetTransfer& transfer) {
  const IntelEthernetKitFacts& facts = transfer.facts;
  if (cancelled(transfer.cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
  // Done before the request, so a refused digest costs no transfer.
  if (auto known = downloads::check_pinned_digest(facts.sha512); !known) return fail(known.error());
  auto target = file.facts();
  if (!target) return fail(target.error());
  if (target->size != 0) return fail(kEthernetTargetNotEmptyText);
  auto url = formats::parse_absolute_url(facts.archive_url);
  if (!url) return fail(url.error());
  auto response = downloads::fetch_official_metadata(*url, kEthernetArchiveTimeouts, transfer.network,
                                                     downloads::official_cancel_flag(&transfer.cancel));
  if (!response) return fail(response.error());
  const platform::HttpsResponseHead& head = (*response)->head();
  const auto length = downloads::announced_length(head);
  // A missing length is allowed because the loop counts the bytes itself. A content-range is
  // refused even with status 200, as the body must be the whole archive.
  if (head.status != 200 || (length && *length != facts.size_bytes) || !head.values("content-range").empty() ||
      !is_identity_encoding(head)) {
    return fail(ErrorKind::unavailable, kEthernetResponseText);
  }
  std::vector<std::byte> block(kEthernetBlockBytes);
  std::uint64_t total = 0;
  while (true) {
    if (cancelled(transfer.cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
    auto read = (*response)->read(block);
    // A read can fail because of the cancellation itself, so the flag is checked before the read
    // error is reported.
    if (!read) {
      if (cancelled(transfer.cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
      return fail(read.error());
    }
    if (*read == 0) break;
    total += *read;
    // Tested before the write, so the file never grows past the pinned size. A body that ends
    // early is caught by the size check in the review.
    if (total > facts.size_bytes) return fail(kEthernetTooLongText);
    if (auto written = file.write_all(std::span(block).first(*read)); !written) return fail(written.error());
    if (transfer.progress) transfer.progress(total, facts.size_bytes);
  }
  if (cancelled(transfer.cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
  if (auto flushed = file.flush(); !flushed) return fail(flushed.error());
  auto sha256 = review_intel_ethernet_archive(file, facts);
  if (!sha256) return sha256;
  if (cancelled(transfer.cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
  return sha256;
}

// An empty optional means nothing is at the path, a digest means a reviewed archive, and a failure
// means something is there that could not be accepted.
Result<std::optional<std::string>> inspect_existing_intel_ethernet_zip(const std::filesystem::path& path,
                                                                       const std::atomic<bool>& cancel,
                                                                       const IntelEthernetKitFacts& facts) {
  if (cancelled(cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
  auto attributes = platform::read_file_attributes(path);
  if (!attributes) {
    if (attributes.error().kind == ErrorKind::not_found) return std::optional<std::string>();
    return fail(with_context(kEthernetInspectPrefix, attributes.error()));
  }
  if (!*attributes) return std::optional<std::string>();
  auto folder = downloads::open_cache_directory(path.parent_path(), false);
  if (!folder) return fail(folder.error());
  auto file = downloads::open_cache_file_exclusive(*folder, path.filename().native(), false, false);
  if (!file) return fail(file.error());
  if (auto regular = downloads::require_regular_file(*file); !regular) return fail(regular.error());
  auto sha256 = review_intel_ethernet_archive(*file, facts);
  if (!sha256) return fail(with_context(kEthernetExistingPrefix, sha256.error()));
  if (cancelled(cancel)) return fail(ErrorKind::cancelled, kEthernetCancelledText);
  return std::optional<std::string>(std::move(*sha256));
}

// A file at the destination that fails inspection ends the save with that error instead of being
// replaced. The last field of the result is true when an existing archive was used.
Result<SavedEthernetZip> save_intel_ethernet_zip(const std::filesystem::path& folder, const EthernetTransfer& transfer,
                                                 base::UuidSource& uuids) {
  // The folder stays held until the save ends.
  auto held = downloads::check_local_export_drive(folder);
  if (!held) return fail(held.error());
  const std::filesystem::path destination = folder / kIntelEthernetArchiveName;
  auto existing = inspect_existing_intel_ethernet_zip(destination, transfer.cancel, transfer.facts);
  if (!existing) return fail(existing.error());
  if (*existing) return SavedEthernetZip{std::move(**existing), destination, true};
  auto written = downloads::create_export_file(
      destination, uuids, [&](platform::ExclusiveFile& file) { return download_intel_ethernet_kit(file, transfer); });
  if (written) return SavedEthernetZip{std::move(*written), destination, false};
  // Another writer may have saved a verified archive there meanwhile.
  auto again = inspect_existing_intel_ethernet_zip(destination, transfer.cancel, transfer.facts);
  if (!again) return fail(again.error());
  if (*again) return SavedEthernetZip{std::move(**again), destination, true};
  // Nothing is at the destination, so the first write error is the one to report.
  return fail(written.error());
}

}  // namespace quillet::vendors::intel
