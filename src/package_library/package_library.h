#pragma once

// The vendor package library: the folder where the downloaded installers of the
// sources that registered library offers are kept, each beside a durable receipt. This part holds the
// folder and its lock, the names of its entries, the file rules every library
// action follows, the receipts, the offer policy, the quota checked before a
// download and the registration of a finished one. Nothing here runs, extracts
// or installs a package, and a receipt never grants installation authority.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "downloads/package_sources.h"
#include "model/catalog/download_receipt.h"
#include "platform/cache_files.h"
#include "platform/file_handle.h"
#include "platform/shared_read_file.h"

namespace quillet::package_library {

using model::package_library::Receipt;

inline constexpr std::string_view kLockFileName = "download.lock";
// The folder in which the Virtual Audio bundle check authenticates the bundle's
// metadata. It stays in the library after a check; the quota check passes over
// it while it is a real folder (its staged copies are bounded by that check), so
// that one finished check does not hold every later download as busy.
inline constexpr std::string_view kBundleCheckFolderName = "virtual-audio-auth";

// Checked before each new download; the 32nd package is the last one admitted.
inline constexpr std::uint64_t kMaxLibraryBytes = 6'442'450'944;
inline constexpr std::size_t kMaxPackagesBeforeDownload = 31;
// Folder entries before a new download, the lock file included.
inline constexpr std::size_t kMaxEntriesBeforeDownload = 125;
// Entries one listing reads.
inline constexpr std::size_t kListingLimit = 128;
inline constexpr std::size_t kMaxReceiptBytes = 16'384;
inline constexpr std::size_t kMaxReceiptPathUnits = 32'758;

inline constexpr std::string_view kNotLibraryFolderText =
    "The package library requires its application-owned vendor-packages directory.";
inline constexpr std::string_view kBusyText = "Another transfer or library action is using the vendor download folder.";
inline constexpr std::string_view kLockHasDataText =
    "The download lock has unexpected data; no library action was performed.";
inline constexpr std::string_view kCannotListText = "Cannot list the package library.";
inline constexpr std::string_view kCannotEnumerateEntryText = "Cannot enumerate a library entry.";
inline constexpr std::string_view kOfferPolicyText =
    "The vendor offer identity or version is outside the supported package policy.";
inline constexpr std::string_view kReceiptTooLargeText = "The download receipt exceeds its size limit.";
inline constexpr std::string_view kCannotReadReceiptText = "Cannot read download receipt.";
inline constexpr std::string_view kReceiptGrewText = "The download receipt grew beyond its limit.";
inline constexpr std::string_view kCannotOpenLibraryFileText =
    "Cannot exclusively open the exact library file for this action.";
inline constexpr std::string_view kIdentityUnreadableText = "The package file identity could not be read.";
inline constexpr std::string_view kNotRemovedText = "Windows did not remove the exact library file; it was preserved.";
inline constexpr std::string_view kInvalidReceiptPathText = "Invalid receipt publication path.";
inline constexpr std::string_view kReceiptNotPublishedText =
    "The durable download receipt could not be published atomically; existing files were preserved.";
inline constexpr std::string_view kEntryQuotaText =
    "The package directory entry quota is full. Preserve and review unregistered files before another download.";
inline constexpr std::string_view kBusyFileText =
    "A library file is busy, linked or unreadable; another download cannot reserve its quota.";
inline constexpr std::string_view kSizeOverflowText = "Package cache size overflow.";
inline constexpr std::string_view kLibraryFullText =
    "The vendor package cache is full (6 GiB or 32 packages). Remove an explicitly reviewed registered package "
    "before downloading more.";
inline constexpr std::string_view kInvalidFileNameText = "Invalid verified download filename.";
inline constexpr std::string_view kReceiptCannotAuthorizeText = "A download receipt cannot authorize installation.";
inline constexpr std::string_view kLengthChangedText = "Verified package length changed before receipt publication.";
inline constexpr std::string_view kCannotEncodeText = "Cannot encode the download receipt.";
inline constexpr std::string_view kEncodedTooLargeText = "Download receipt exceeds its size limit.";
inline constexpr std::string_view kCannotFlushReceiptText = "Cannot flush the durable download receipt.";
inline constexpr std::string_view kFinalFlushText = "The receipt was published but its final flush failed.";

// "vendor-" id ".exe", "vendor-" id ".receipt.json".
std::string package_file_name(std::string_view id);
std::string receipt_file_name(std::string_view id);

// The identity in "vendor-" id suffix, when the name has that form and the
// identity passes check_package_id.
std::optional<std::string_view> identity_in_name(std::string_view name, std::string_view suffix);
inline constexpr std::string_view kPackageSuffix = ".exe";
inline constexpr std::string_view kReceiptSuffix = ".receipt.json";

// The publisher name a package of this offer must be signed by, as the source
// whose library offer prefix the identity carries registered it.
Result<std::string> check_vendor_offer(const downloads::PackageSources& sources, std::string_view offer_id,
                                       std::string_view version);

// Owning the library: its folder held from the root down and "download.lock"
// open with no sharing, with the sources whose offers its receipts are judged
// by. Dropping it closes every handle; the lock file stays.
class LibraryLock {
 public:
  LibraryLock(downloads::HeldDirectoryChain folder, platform::ExclusiveFile lock_file,
              const downloads::PackageSources& sources)
      : folder_(std::move(folder)), lock_file_(std::move(lock_file)), sources_(sources) {}

  const std::filesystem::path& path() const { return folder_.path(); }
  const downloads::HeldDirectoryChain& folder() const { return folder_; }
  const downloads::PackageSources& sources() const { return sources_; }

 private:
  downloads::HeldDirectoryChain folder_;
  platform::ExclusiveFile lock_file_;
  const downloads::PackageSources& sources_;
};

// Takes the library without waiting: a second holder, here or in another
// process, is refused at once. The folder is created when missing. Once it is
// held, the temporary receipts that interrupted registrations left are removed,
// so that they no longer fill the entry quota.
Result<LibraryLock> open_download_lock(const std::filesystem::path& folder, const downloads::PackageSources& sources);

// One folder entry as read: its full path and the length the listing saw.
struct LibraryEntry {
  std::filesystem::path path{};
  std::uint64_t size = 0;
};

struct LibraryEntries {
  // By name, in ascending byte order.
  std::map<std::string, LibraryEntry, std::less<>> entries{};
  // The folder holds more entries than one listing reads.
  bool truncated = false;
};

// The entries in the order the folder gave them, at most one more than the
// listing limit so that a caller can tell there were more.
Result<std::vector<platform::ListedEntry>> read_folder_entries(const LibraryLock& lock);

Result<LibraryEntries> list_entries(const LibraryLock& lock);

// A package file whose receipt is not among the listed names: what an
// interrupted download leaves behind, swept by the next download.
bool is_orphan_package(std::string_view name, const std::map<std::string, LibraryEntry, std::less<>>& listed);

// A library file opened with no sharing, without following a link, with read
// and delete access (and write access when created), proven to be a regular
// file with one name whose identity can be read.
Result<platform::ExclusiveFile> open_library_file(const LibraryLock& lock, std::string_view name, bool create_new);

// Removes the file through the handle that passed the rules; the handle closes.
Result<void> delete_by_handle(platform::ExclusiveFile file);

// Gives the open file its final name in the library, never replacing a file.
Result<void> publish_receipt(platform::ExclusiveFile& file, const LibraryLock& lock, std::string_view final_name);

// The identity of an open file as a receipt records it.
Result<model::FileIdentity> receipt_file_identity(const platform::FileHandle& file);

// A receipt as read: the record, the bytes it came from, and its handle, held
// with no sharing for the rest of the caller's action.
struct HeldReceipt {
  Receipt receipt{};
  std::string raw{};
  platform::ExclusiveFile handle;
};

// The clock and identifiers every library action uses.
struct LibraryContext {
  base::WallClock& clock;
  base::UuidSource& uuids;
};

// Reads and validates the receipt of `id`; a removal opens it with delete access.
Result<HeldReceipt> read_receipt(const LibraryLock& lock, std::string_view id, bool for_removal,
                                 base::WallClock& clock);

Result<void> validate_receipt(const Receipt& receipt, std::string_view expected_id,
                              const downloads::PackageSources& sources, base::WallClock& clock);

// What a vendor transfer hands over once its length, digest and publisher
// checks have passed.
struct VerifiedVendorPackage {
  std::string offer_id{};
  std::string version{};
  std::string file_name{};
  std::string sha256{};
  model::PublisherIdentity publisher{};
  std::uint64_t size_bytes = 0;
  std::uint64_t verified_at = 0;
  bool can_install = false;
};

// Sweeps interrupted downloads, then answers the library's total bytes when
// another package may still join it.
Result<std::uint64_t> check_cache_quota(const LibraryLock& lock);

// Writes and publishes the receipt of a package that the caller holds open.
Result<void> register_download(const LibraryLock& lock, const VerifiedVendorPackage& package,
                               const platform::SharedReadFile& package_file, LibraryContext context);

}  // namespace quillet::package_library
