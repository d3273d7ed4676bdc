// Feeds arbitrary bytes to the readers of a resumable manufacturer pack
// transfer: up to the first zero byte, the checkpoint file beside a partial
// pack; after it, the head of the server's answer, judged with and without
// that checkpoint (or the seeds' own when the bytes hold none) and with and
// without a size the catalog states. A checkpoint that is read is written
// again within its limit and reads back unchanged; one that passes its checks
// describes a resumable part of a pack of at most 3 GiB under a strong tag. An
// accepted answer keeps to the size rule, and a partial one goes on from
// exactly the checkpoint it was asked for. The same bytes are read as a stored pack's receipt too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_http_head.h"
#include "json/record.h"
#include "vendors/oem/oem_addresses.h"
#include "vendors/oem/pack_checkpoint.h"
#include "vendors/oem/pack_response.h"

namespace {

namespace checkpoints = quillet::vendors::oem;
namespace packs = quillet::vendors::oem;

constexpr std::uint64_t kAllowance = 2'000'000;
constexpr std::uint64_t kStatedSize = 1'048'576;

const checkpoints::Checkpoint kSeedCheckpoint{
    .schema = 1,
    .token = "5b1f0c2d-7e3a-4b9c-a1d2-3e4f5a6b7c8d",
    .offer_id = "provider:dell:b46d9d43fe164e122309311dc652317361a7b3d40dcd9f478d86fccd897461b1",
    .title = "Dell Command | Update driver pack",
    .vendor = "Dell",
    .offer_binding = std::string(64, 'e'),
    .original_url = "https://downloads.dell.com/FOLDER1/pack.exe",
    .final_url = "https://downloads.dell.com/FOLDER1/served/pack.exe",
    .metadata_sha256 = std::string(64, 'f'),
    .etag = "\"0x8DC1A2B3C4D5E6F\"",
    .total = 1'048'576,
    .offset = 65'536,
    .prefix_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    .updated_at = 1'735'689'600};

quillet::Result<std::string> oem_address_rule(std::string_view vendor, std::string_view url) {
  auto address = quillet::vendors::oem::check_oem_package_url(vendor, url);
  if (!address) return std::unexpected(address.error());
  return std::move(address->text);
}

// The checkpoint the bytes hold when it passes its checks.
std::optional<checkpoints::Checkpoint> check_checkpoint_bytes(std::string_view bytes) {
  auto checkpoint = checkpoints::read_checkpoint(bytes);
  if (!checkpoint) return std::nullopt;
  if (auto written = checkpoints::write_checkpoint(*checkpoint); written) {
    auto again = checkpoints::read_checkpoint(*written);
    if (!again || !(*again == *checkpoint)) __builtin_trap();
  }
  const std::string file_name = checkpoints::checkpoint_file_name(checkpoint->offer_id);
  if (!checkpoints::check_checkpoint(*checkpoint, file_name, oem_address_rule)) return std::nullopt;
  if (checkpoint->offset < 1 || checkpoint->offset > checkpoint->total ||
      checkpoint->total > checkpoints::kMaxCheckpointTotalBytes || !checkpoints::is_strong_etag(checkpoint->etag)) {
    __builtin_trap();
  }
  return *checkpoint;
}

// The same bytes as a stored pack's receipt: one that is read names its own file and reads back
// the same from what it writes.
void check_receipt_bytes(std::string_view bytes) {
  auto peek = quillet::json::read<checkpoints::PackReceipt>(bytes);
  const std::string file_name = checkpoints::pack_receipt_file_name(peek ? peek->offer_id : std::string_view{});
  auto receipt = checkpoints::read_pack_receipt(bytes, file_name);
  if (!receipt) return;
  if (auto written = checkpoints::write_pack_receipt(*receipt); written) {
    auto again = checkpoints::read_pack_receipt(*written, file_name);
    if (!again || !(*again == *receipt)) __builtin_trap();
  }
}

void check_answer(const quillet::platform::HttpsResponseHead& head, const checkpoints::Checkpoint* checkpoint,
                  std::optional<std::uint64_t> stated) {
  auto plan = packs::classify_pack_response(head.status, head, checkpoint, stated, kAllowance);
  if (!plan) return;
  if (plan->etag && !checkpoints::is_strong_etag(*plan->etag)) __builtin_trap();
  if (plan->total_known && (plan->total == 0 || plan->total > kAllowance || (stated && plan->total != *stated))) {
    __builtin_trap();
  }
  if (plan->continues_checkpoint && (checkpoint == nullptr || head.status != 206 || !plan->total_known ||
                                     plan->total != checkpoint->total || plan->etag != checkpoint->etag)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const auto checkpoint = check_checkpoint_bytes(input.substr(0, split));
  check_receipt_bytes(input.substr(0, split));
  if (split == std::string_view::npos) return 0;
  std::string_view body;
  const quillet::platform::HttpsResponseHead head = quillet::fuzz::read_head(input.substr(split + 1), body);
  const checkpoints::Checkpoint& resumed = checkpoint ? *checkpoint : kSeedCheckpoint;
  for (const checkpoints::Checkpoint* from : {static_cast<const checkpoints::Checkpoint*>(nullptr), &resumed}) {
    check_answer(head, from, std::nullopt);
    check_answer(head, from, kStatedSize);
  }
  return 0;
}
