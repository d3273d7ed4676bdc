#include "vendors/oem/oem_catalog_fetch.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "downloads/official_metadata.h"
#include "downloads/package_hosts.h"
#include "downloads/response_head.h"
#include "downloads/verified_download.h"
#include "formats/byte_source.h"
#include "formats/cabinet.h"
#include "trust/publisher.h"
#include "vendors/oem/oem_addresses.h"

namespace quillet::vendors::oem {
namespace {

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;
constexpr std::string_view kTemporaryNameMiddle = "-catalog-";
constexpr std::string_view kTemporaryNameEnding = ".cab";
constexpr std::string_view kCheckLockEnding = ".lock";
constexpr std::size_t kCatalogUuidCharacters = 36;

// The stem "<vendor>-catalog-<uuid>" of a name this check makes with `ending`.
std::optional<std::string_view> check_stem(std::string_view name, std::string_view ending) {
  if (!name.ends_with(ending)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - ending.size());
  const std::size_t tail = kTemporaryNameMiddle.size() + kCatalogUuidCharacters;
  if (stem.size() <= tail) return std::nullopt;
  const std::string_view vendor = stem.substr(0, stem.size() - tail);
  if (!std::ranges::all_of(vendor, [](char c) { return c >= 'a' && c <= 'z'; }) ||
      stem.substr(vendor.size(), kTemporaryNameMiddle.size()) != kTemporaryNameMiddle ||
      !base::parse_v4_uuid(stem.substr(stem.size() - kCatalogUuidCharacters))) {
    return std::nullopt;
  }
  return stem;
}

// Checks of several catalogs may run at once in one metadata folder, and a
// cabinet is closed while its signature is verified, so the cabinet alone
// cannot show that its check still runs. Each check therefore holds an
// operation lock of its own (`<stem>.lock`), made before its cabinet and
// removed after it. A check's sweep removes a cabinet only once its lock is
// released, which is so only after its check died, and a lock file only when
// it can be held for removal; a live check's files are never touched, and a
// dead one's go at the next check.
void remove_abandoned_cabinets(const downloads::HeldDirectoryChain& folder) {
  downloads::remove_abandoned_files(folder, [&folder](std::string_view name) {
    if (check_stem(name, kCheckLockEnding)) return true;
    const std::optional<std::string_view> stem = check_stem(name, kTemporaryNameEnding);
    return stem && downloads::operation_lock_released(folder, std::string(*stem) + std::string(kCheckLockEnding));
  });
}

struct CabinetHeader {
  static constexpr std::size_t kBytes = 36;
  static constexpr base::RecordField<kBytes, std::uint16_t> folders{26};
  static constexpr base::RecordField<kBytes, std::uint16_t> files{28};
  static constexpr base::RecordField<kBytes, std::uint16_t> flags{30};
};
constexpr std::string_view kCabinetSignature = "MSCF";
constexpr std::uint16_t kFlagPreviousCabinet = 0x0001;
constexpr std::uint16_t kFlagNextCabinet = 0x0002;

// A redirect target: tabs and visible ASCII only.
bool is_plain_location(std::string_view location) {
  return std::ranges::all_of(location, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Where the answer of `current` sends the next request, by its status.
Result<formats::Url> redirect_target(const formats::Url& current, const platform::HttpsResponseHead& head) {
  const auto locations = head.values("location");
  if (locations.size() != 1 || !is_plain_location(locations.front())) return fail(kInvalidOemRedirectText);
  auto resolved = downloads::resolve_against(formats::serialize_url(current), locations.front());
  if (!resolved) return fail(kInvalidOemRedirectText);
  return check_oem_metadata_url(*resolved);
}

Result<std::string> read_catalog_body(downloads::OfficialResponse& response, std::size_t max_bytes) {
  const auto announced = downloads::announced_length(response.head());
  if (announced && *announced > max_bytes) return fail(kOemCatalogTooLargeText);
  auto body = downloads::read_official_body(response, max_bytes);
  if (!body) return fail(body.error().kind, kOemCatalogInterruptedText);
  if (body->size() > max_bytes) return fail(kOemCatalogTooLargeText);
  return body;
}

// The temporary cabinet, removed through the folder when its holder goes.
class TemporaryCabinet {
 public:
  TemporaryCabinet(const downloads::HeldDirectoryChain& folder, std::string name)
      : folder_(folder), name_(std::move(name)) {}
  TemporaryCabinet(const TemporaryCabinet&) = delete;
  TemporaryCabinet& operator=(const TemporaryCabinet&) = delete;
  ~TemporaryCabinet() {
    // A file that cannot be removed now stays behind in the cache folder; the answer stands.
    (void)downloads::remove_incomplete_file(folder_, name_);
  }

  std::filesystem::path path() const { return folder_.path() / name_; }

 private:
  const downloads::HeldDirectoryChain& folder_;
  std::string name_;
};

// The member read back from the verified file; the file stays held meanwhile.
Result<std::string> read_verified_member(const std::filesystem::path& path, std::string_view member_name,
                                         const CabinetAuthentication& wanted) {
  auto verified = trust::verify_publisher(path, std::nullopt, wanted.accepted_signers, wanted.timestamp_required);
  if (!verified) return fail(verified.error());
  if (!verified->file().rewind()) return fail(kCannotRewindMetadataText);
  auto bytes = verified->file().read_from_start(kMaxOemCabinetBytes + 1);
  if (!bytes) return fail(kCannotReadMetadataText);
  return check_oem_cab(*bytes, member_name);
}

}  // namespace

Result<std::string> fetch_oem_catalog(std::string_view address, std::size_t max_bytes,
                                      const downloads::NetworkPolicy& network) {
  auto current = check_oem_metadata_url(address);
  if (!current) return fail(current.error());
  for (std::size_t request = 1;; ++request) {
    if (current->host.empty()) return fail(kMissingOemHostText);
    auto addresses = downloads::resolve_official_host(*current, network);
    if (!addresses) {
      if (addresses.error().kind == ErrorKind::unavailable) {
        return fail(ErrorKind::unavailable, kCannotResolveOemCatalogText);
      }
      return fail(kOemCatalogRestrictedText);
    }
    // The exchange connects within the official GET's 10 seconds, the catalog's own connect limit; the
    // catalog rule sets no total, so the network policy's request limit is the only one.
    const downloads::OfficialTimeouts timeouts{.read = kOemCatalogReadTimeout, .total = network.request_timeout()};
    auto response =
        downloads::start_official_exchange(*current, std::move(*addresses), downloads::kUserAgent, timeouts, network);
    if (!response) {
      if (response.error().kind == ErrorKind::invalid) return fail(kCannotInitializeOemCatalogText);
      return fail(ErrorKind::unavailable, kOemCatalogNotDownloadedText);
    }
    const int status = (*response)->head().status;
    if (status >= kFirstRedirectStatus && status <= kLastRedirectStatus) {
      if (request == kMaxOemCatalogRequests) return fail(kOemCatalogRedirectLimitText);
      auto next = redirect_target(*current, (*response)->head());
      if (!next) return fail(next.error());
      current = std::move(next);
      continue;
    }
    if (status < kFirstSuccessStatus || status > kLastSuccessStatus) {
      return fail(ErrorKind::unavailable, std::string(kOemCatalogStatusPrefix) + std::to_string(status) + ".");
    }
    return read_catalog_body(**response, max_bytes);
  }
}

Result<std::string> authenticate_oem_catalog(std::string_view cabinet, const std::filesystem::path& metadata_folder,
                                             const CabinetAuthentication& wanted, base::UuidSource& uuids) {
  if (cabinet.size() > kMaxOemCabinetBytes) return fail(kMetadataCabinetTooLargeText);
  auto folder = downloads::open_cache_directory(metadata_folder, true);
  if (!folder) return fail(folder.error());
  remove_abandoned_cabinets(*folder);
  auto uuid = uuids.next_v4();
  if (!uuid) return fail(uuid.error());
  const std::string stem = base::ascii_lower(wanted.vendor) + std::string(kTemporaryNameMiddle) + *uuid;
  // Declared before the cabinet, so that the cabinet goes first.
  auto check_lock = downloads::create_operation_lock(*folder, stem + std::string(kCheckLockEnding));
  if (!check_lock) return fail(check_lock.error());
  const std::string name = stem + std::string(kTemporaryNameEnding);
  auto opened = downloads::open_cache_file_exclusive(*folder, name, true, true);
  if (!opened) return fail(opened.error());
  const TemporaryCabinet saved(*folder, name);
  {
    // Closed before the check opens it: a file held with no sharing cannot be verified.
    platform::ExclusiveFile written = std::move(*opened);
    if (!written.write_all(std::as_bytes(std::span(cabinet))) || !written.flush()) {
      return fail(kCannotSaveMetadataText);
    }
  }
  return read_verified_member(saved.path(), wanted.member_name, wanted);
}

Result<std::string> check_oem_cab(std::string_view cabinet, std::string_view member_name) {
  const auto header = base::FixedRecord<CabinetHeader::kBytes>::at(base::ByteView(cabinet));
  if (!header || cabinet.size() < kMinOemCabinetBytes || cabinet.size() > kMaxOemCabinetBytes ||
      !cabinet.starts_with(kCabinetSignature) || (*header)[CabinetHeader::folders] != 1 ||
      (*header)[CabinetHeader::files] != 1 ||
      ((*header)[CabinetHeader::flags] & (kFlagPreviousCabinet | kFlagNextCabinet)) != 0) {
    return fail(kOemCabinetStructureText);
  }
  formats::MemoryByteSource source(cabinet);
  auto member = formats::read_cabinet_member(source, cabinet.size(), member_name, kMaxOemCatalogMemberBytes);
  if (member) return std::move(*member);
  switch (member.error()) {
    case formats::CabMemberRefusal::unreadable_cabinet: return fail(kInvalidOemCabinetText);
    case formats::CabMemberRefusal::missing: return fail(kOemCabinetMemberMissingText);
    case formats::CabMemberRefusal::oversized: return fail(kExpandedOemCatalogTooLargeText);
    case formats::CabMemberRefusal::unopened: return fail(kCannotReadOemCatalogText);
    case formats::CabMemberRefusal::undecodable: break;
  }
  return fail(kCannotDecompressOemCatalogText);
}

}  // namespace quillet::vendors::oem
