#pragma once

// The network and verification rules of a manufacturer pack transfer: which
// offers may be downloaded and whose signature their packs must carry, the
// request with its manually followed redirects and resume conditions, the
// re-hash of a partial before it is resumed, and the check of the finished
// pack. What an answer must show before one body byte is stored is
// pack_response.h.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/result.h"
#include "downloads/network_policy.h"
#include "downloads/official_metadata.h"
#include "model/catalog/download_receipt.h"
#include "model/scan/vendor_offer.h"
#include "platform/file_handle.h"
#include "platform/network.h"
#include "vendors/oem/pack_checkpoint.h"
#include "vendors/oem/pack_response.h"
#include "vendors/oem/provider_eligibility.h"

namespace quillet::vendors::oem {

// The largest pack, and so the largest answer and checkpoint total.
inline constexpr std::uint64_t kMaxPackBytes = 3'221'225'472;
inline constexpr std::size_t kMaxPackHostAddresses = 32;
inline constexpr int kMaxPackRedirects = 3;
inline constexpr std::size_t kPackReadBlockBytes = 65'536;
// The request's limits: its connection, and the whole exchange body included.
inline constexpr std::chrono::seconds kPackConnectTimeout{15};
inline constexpr std::chrono::seconds kPackRequestTimeout{900};
inline constexpr std::uint16_t kPackPort = 443;

inline constexpr std::string_view kCancelledText = "OEM pack download cancelled. Nothing was installed.";

// The OEM deployment-pack address rule, as the normalized address text.
Result<std::string> normalized_oem_package_url(std::string_view vendor, std::string_view url);

// Where a manufacturer's packs may come from: the pack address rule of
// oem_addresses and the offer test of provider_eligibility. A test may put
// narrower ones.
struct PackAddressPolicy {
  ProviderUrlPolicy check_oem_package_url = normalized_oem_package_url;
  std::function<bool(const model::VendorOffer&)> accepts_offer = vendors::oem::accepts_offer;
};

// The signer names a manufacturer's packs are accepted from.
Result<std::vector<std::string>> oem_vendor_names(std::string_view vendor);

bool is_verifiable_oem_offer(const model::VendorOffer& offer, const PackAddressPolicy& policy);

// True when the texts differ once ASCII letters are folded; other lengths always differ.
bool ascii_differs_ignore_case(std::string_view left, std::string_view right);

Result<void> check_cancelled(const std::atomic<bool>& cancel);

// An answer whose body is read as the transfer asks, with the address that gave it.
struct PackResponse {
  std::unique_ptr<downloads::OfficialResponse> response{};
  std::string final_url{};
};

// Requests the offer's pack, following at most three redirects each approved
// again; with a checkpoint, the request to its final address asks for the rest
// of the pack under the checkpoint's entity tag.
Result<PackResponse> send_pack_request(const model::VendorOffer& offer, const std::atomic<bool>& cancel,
                                       const Checkpoint* checkpoint, const PackAddressPolicy& policy,
                                       const downloads::NetworkPolicy& network);

// The SHA-256 state after exactly `length` bytes from the start of the open
// partial, which is then positioned just behind them.
Result<base::Hasher> hash_partial_prefix(const platform::FileHandle& partial, std::uint64_t length,
                                         const std::atomic<bool>& cancel);

struct VerifiedPack {
  std::string offer_id{};
  std::string file_name{};
  // Lower-case hexadecimal.
  std::string sha256{};
  std::uint64_t size = 0;
  model::PublisherIdentity publisher{};
  std::uint64_t verified_at = 0;
};

// The publisher signature for the offer's manufacturer, then the size and
// SHA-256 of the very bytes that were verified.
Result<VerifiedPack> verify_finished_pack(const model::VendorOffer& offer, const std::filesystem::path& path,
                                          std::string_view file_name, std::string_view expected_sha256,
                                          std::uint64_t expected_size, const std::atomic<bool>& cancel,
                                          std::uint64_t now_unix_seconds);

}  // namespace quillet::vendors::oem
