#include "downloads/verified_download.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "downloads/cache_files.h"
#include "downloads/package_hosts.h"
#include "platform/large_buffer.h"

namespace quillet::downloads {
namespace {

// The body reaches the copy one TLS record (16 KiB) at a time; the file is
// written in batches this large so that a package costs a few hundred write
// calls rather than one per record.
constexpr std::size_t kWriteBatchBytes = 1 << 20;

// Full batches handed to the writing thread and not yet given back; the
// receiving thread fills one more meanwhile, and waits when all are taken.
constexpr std::size_t kQueuedBatches = 3;
constexpr std::size_t kBatchMemoryBytes = kWriteBatchBytes * (kQueuedBatches + 1);

bool is_redirect(int status) { return status >= 300 && status <= 399; }
bool is_success(int status) { return status >= 200 && status <= 299; }

bool is_redirect_text(std::string_view location) {
  for (const char c : location) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A crash leaves its ".part" file behind; it is removed on the next download.
// A file some running download still holds is locked, and stays.
bool is_part_file_name(std::string_view name) {
  return name.size() == 36 + kPartSuffix.size() && name.ends_with(kPartSuffix) &&
         base::parse_v4_uuid(name.substr(0, 36));
}

// A batch's bytes, in memory the writer owns: filled up to its capacity, and
// emptied again once written.
class Batch {
 public:
  void reset(std::byte* memory) { memory_ = memory; }
  void clear() { size_ = 0; }
  // The free memory after the filled bytes, where the next bytes may be received.
  std::span<std::byte> room() const { return {memory_ + size_, kWriteBatchBytes - size_}; }
  // Takes as much of `bytes` as fits and answers how much that was. Bytes
  // received into room() are taken where they are, or moved down over the
  // framing that came before them.
  std::size_t fill(std::span<const std::byte> bytes) {
    const std::size_t taken = std::min(bytes.size(), kWriteBatchBytes - size_);
    if (bytes.data() != memory_ + size_) std::memmove(memory_ + size_, bytes.data(), taken);
    size_ += taken;
    return taken;
  }
  bool full() const { return size_ == kWriteBatchBytes; }
  std::span<const std::byte> bytes() const { return {memory_, size_}; }

 private:
  std::byte* memory_ = nullptr;
  std::size_t size_ = 0;
};

// SHA-256 and the file writes of the body's batches, each on a thread of its
// own, so that the receiving thread only receives, decrypts and gathers the
// bytes, and the hash of a batch runs while the kernel copies another into the
// file. Each thread takes the batches in the order they are handed over, and a
// batch is given back once both have done with it. The batches live in one
// block made once and are passed back and forth, so their pages are touched
// once per download rather than once per batch; the block is asked for huge
// pages, as a first touch of each small page costs a fault that every thread
// would wait for. After a failed write the batches that follow are given back
// unhashed and unwritten, and the failure waits for the receiving thread to
// ask. The threads stop and are joined when the writer goes, queued batches
// dropped.
class BatchWriter {
 public:
  BatchWriter() : memory_(platform::LargeBuffer::allocate(kBatchMemoryBytes)) {
    auto* block = reinterpret_cast<std::byte*>(memory_.data());
    // Without the large block the batches take ordinary memory, which only costs more faults.
    if (block == nullptr) {
      fallback_.resize(kBatchMemoryBytes);
      block = fallback_.data();
    }
    for (std::size_t i = 0; i < batches_.size(); ++i) {
      batches_[i].reset(block + i * kWriteBatchBytes);
      free_.push_back(&batches_[i]);
    }
    hashing_ = std::jthread([this](std::stop_token stop) { run(stop, hash_queue_, &BatchWriter::hash); });
    writing_ = std::jthread([this](std::stop_token stop) { run(stop, write_queue_, &BatchWriter::write_out); });
  }
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // An empty buffer for the next batch, once the threads have given one back;
  // the last batch must be handed over before finish_hex().
  Batch& empty_batch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    Batch* batch = free_.front();
    free_.pop_front();
    batch->clear();
    return *batch;
  }

  // The batch is only read, and the file only written, until the threads give
  // the batch back.
  void write(Batch& batch, platform::ExclusiveFile& file) {
    {
      const std::lock_guard lock(mutex_);
      users_[index_of(batch)] = kBatchUsers;
      hash_queue_.push_back(Queued{&batch, &file});
      write_queue_.push_back(Queued{&batch, &file});
    }
    changed_.notify_all();
  }

  // The first failed write so far, if any.
  std::optional<Error> failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  // The digest of every batch handed over, once they are all written; it
  // means nothing after a failure.
  std::string finish_hex() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return free_.size() == batches_.size(); });
    return hasher_.finish_hex();
  }

 private:
  struct Queued {
    Batch* batch;
    platform::ExclusiveFile* file;
  };
  using Work = Result<void> (BatchWriter::*)(const Queued&);

  // The hashing thread and the writing thread.
  static constexpr int kBatchUsers = 2;

  std::size_t index_of(const Batch& batch) const { return static_cast<std::size_t>(&batch - batches_.data()); }

  Result<void> hash(const Queued& next) {
    const std::span<const std::byte> bytes = next.batch->bytes();
    hasher_.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return {};
  }

  Result<void> write_out(const Queued& next) { return next.file->write_all(next.batch->bytes()); }

  void run(const std::stop_token& stop, std::deque<Queued>& queue, Work work) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [&queue] { return !queue.empty(); }) && !stop.stop_requested()) {
      const Queued next = queue.front();
      queue.pop_front();
      const bool failed = failure_.has_value();
      lock.unlock();
      Result<void> done;
      if (!failed) done = (this->*work)(next);
      lock.lock();
      if (!done && !failure_) failure_ = done.error();
      if (--users_[index_of(*next.batch)] == 0) {
        free_.push_back(next.batch);
        changed_.notify_all();
      }
    }
  }

  platform::LargeBuffer memory_;
  std::vector<std::byte> fallback_;
  std::array<Batch, kQueuedBatches + 1> batches_{};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Batch*> free_;
  std::deque<Queued> hash_queue_;
  std::deque<Queued> write_queue_;
  // For each batch handed over, the threads that have not yet done with it.
  std::array<int, kQueuedBatches + 1> users_{};
  std::optional<Error> failure_;
  // Used by the hashing thread alone until it gives the last batch back.
  base::Hasher hasher_{base::DigestAlgorithm::sha256};
  // Last, so that they are stopped and joined before anything they use goes.
  std::jthread hashing_;
  std::jthread writing_;
};

// The body of the successful answer on its way into "<uuid>.part": sizes held
// to the signed size, the digest computed as the bytes arrive, never read back.
// The bytes taken wait in a batch until it is full or the copy finishes; the
// batch is then hashed and written on the writer's threads, and a failed write
// ends the copy at the next batch.
class VerifiedCopy {
 public:
  static Result<VerifiedCopy> begin(const HeldDirectoryChain& folder, const CatalogPackageEntry& package,
                                    DownloadMonitor& monitor, base::UuidSource& uuids) {
    auto uuid = uuids.next_v4();
    if (!uuid) return fail(uuid.error());
    auto file = create_exclusive_package_file(folder, *uuid + std::string(kPartSuffix));
    if (!file) return fail(file.error());
    return VerifiedCopy(std::move(*uuid), std::move(*file), package, monitor);
  }

  Result<void> take(std::span<const std::byte> piece) {
    if (piece.size() > std::numeric_limits<std::uint64_t>::max() - total_) return fail(kPackageSizeOverflowText);
    const std::uint64_t new_total = total_ + piece.size();
    if (new_total > package_->size) return fail(kExceedsSizeText);
    for (std::span<const std::byte> rest = piece; !rest.empty();) {
      rest = rest.subspan(batch_->fill(rest));
      if (batch_->full()) {
        writer_->write(*batch_, file_.file());
        batch_ = &writer_->empty_batch();
        if (std::optional<Error> failed = writer_->failure()) return fail(std::move(*failed));
      }
    }
    total_ = new_total;
    monitor_->report_progress(total_);
    return {};
  }

  // Where the next bytes of the body may be received: the current batch's free memory.
  std::span<std::byte> receive_buffer() const { return batch_->room(); }

  Result<std::filesystem::path> finish() && {
    if (total_ != package_->size) return fail(kIncompleteText);
    writer_->write(*batch_, file_.file());
    const std::string digest = writer_->finish_hex();
    if (std::optional<Error> failed = writer_->failure()) return fail(std::move(*failed));
    if (digest.size() != package_->sha256.size() || !base::equal_ignore_ascii_case(digest, package_->sha256)) {
      return fail(kDigestMismatchText);
    }
    if (auto flushed = file_.file().flush(); !flushed) return fail(flushed.error());
    if (monitor_->cancel_requested()) return fail(ErrorKind::cancelled, kCancelledText);
    return rename_by_handle(std::move(file_), uuid_ + std::string(kVerifiedSuffix));
  }

 private:
  VerifiedCopy(std::string uuid, PackageFile file, const CatalogPackageEntry& package, DownloadMonitor& monitor)
      : uuid_(std::move(uuid)),
        file_(std::move(file)),
        package_(&package),
        monitor_(&monitor),
        writer_(std::make_unique<BatchWriter>()),
        batch_(&writer_->empty_batch()) {}

  std::string uuid_;
  PackageFile file_;
  const CatalogPackageEntry* package_;
  DownloadMonitor* monitor_;
  // After file_, so that its thread has stopped writing before the file goes.
  std::unique_ptr<BatchWriter> writer_;
  // Taken from the writer; filled by take().
  Batch* batch_;
  std::uint64_t total_ = 0;
};

// One hop: a redirect or a refusal ends it at its head; a success streams its
// body into the staging file.
class HopReceiver final : public platform::HttpsReceiver {
 public:
  HopReceiver(const HeldDirectoryChain& folder, const CatalogPackageEntry& package, DownloadMonitor& monitor,
              base::UuidSource& uuids)
      : folder_(folder), package_(package), monitor_(monitor), uuids_(uuids) {}

  bool on_head(const platform::HttpsResponseHead& head) override {
    head_ = head;
    if (!is_success(head.status)) return false;
    if (const std::optional<std::uint64_t> length = announced_length(head); length && *length != package_.size) {
      failure_ = Error{std::string(kAnnouncedSizeText), ErrorKind::invalid, 0};
      return false;
    }
    auto copy = VerifiedCopy::begin(folder_, package_, monitor_, uuids_);
    if (!copy) {
      failure_ = copy.error();
      return false;
    }
    copy_.emplace(std::move(*copy));
    return true;
  }

  bool on_body(std::span<const std::byte> piece) override {
    if (monitor_.cancel_requested()) {
      failure_ = cancelled_while_copying();
      return false;
    }
    if (auto taken = copy_->take(piece); !taken) {
      failure_ = taken.error();
      return false;
    }
    return true;
  }

  bool keep_going() override { return !monitor_.cancel_requested(); }

  std::span<std::byte> receive_buffer() override {
    if (!copy_) return {};
    return copy_->receive_buffer();
  }

  const platform::HttpsResponseHead& head() const { return head_; }
  const std::optional<Error>& failure() const { return failure_; }
  bool copying() const { return copy_.has_value(); }
  std::optional<VerifiedCopy>& copy() { return copy_; }

  Error cancelled_while_copying() const {
    return Error{std::string(kInterruptedPrefix) + std::string(kCancelledWhileCopyingText), ErrorKind::cancelled, 0};
  }

 private:
  const HeldDirectoryChain& folder_;
  const CatalogPackageEntry& package_;
  DownloadMonitor& monitor_;
  base::UuidSource& uuids_;
  platform::HttpsResponseHead head_{};
  std::optional<Error> failure_{};
  std::optional<VerifiedCopy> copy_{};
};

}  // namespace

Result<std::vector<platform::IpAddress>> approved_addresses(const NetworkPolicy& network, const std::string& host) {
  auto addresses = network.resolve(host);
  if (!addresses) return fail(ErrorKind::unavailable, kCannotResolveText);
  if (addresses->empty()) return fail(kRestrictedAddressText);
  for (const platform::IpAddress& address : *addresses) {
    if (!network.may_contact(address)) return fail(kRestrictedAddressText);
  }
  return addresses;
}

Result<std::filesystem::path> download_manufacturer_catalog_package(
    const CatalogPackageEntry& package, const std::filesystem::path& staging_folder, DownloadMonitor& monitor,
    const NetworkPolicy& network, const PackageSources& sources, base::UuidSource& uuids) {
  auto folder = open_cache_directory(staging_folder, true);
  if (!folder) return fail(folder.error());
  remove_abandoned_files(*folder, is_part_file_name);
  if (auto quota = check_staging_cache_quota(*folder, package.size); !quota) return fail(quota.error());
  auto approved = approved_package_host(package.url, sources.find(package.manufacturer));
  if (!approved) return fail(approved.error());
  if (monitor.cancel_requested()) return fail(ErrorKind::cancelled, kCancelledText);

  PackageUrl hop = std::move(*approved);
  for (int redirects = 0;;) {
    if (hop.host.empty()) return fail(kMissingHostText);
    auto addresses = approved_addresses(network, hop.host);
    if (!addresses) return fail(addresses.error());
    const platform::HttpsRequest request{.url = hop.text,
                                         .host = hop.host,
                                         .pinned_addresses = std::move(*addresses),
                                         .connect_port = network.connect_port(),
                                         .ca_file = network.ca_file(),
                                         .user_agent = std::string(kUserAgent),
                                         .connect_timeout = network.connect_timeout(),
                                         .total_timeout = network.request_timeout()};
    HopReceiver receiver(*folder, package, monitor, uuids);
    const auto outcome = platform::https_exchange(request, receiver);
    if (receiver.failure()) return fail(*receiver.failure());
    if (!outcome) {
      return fail(receiver.copying() ? with_context(kInterruptedPrefix, outcome.error()) : outcome.error());
    }
    if (*outcome == platform::HttpsOutcome::stopped && monitor.cancel_requested()) {
      return fail(receiver.copying() ? receiver.cancelled_while_copying()
                                     : Error{std::string(kCancelledText), ErrorKind::cancelled, 0});
    }
    const int status = receiver.head().status;
    if (is_success(status)) return std::move(*receiver.copy()).finish();
    if (!is_redirect(status)) {
      return fail(ErrorKind::unavailable, "The manufacturer returned HTTP " + std::to_string(status) + ".");
    }
    if (redirects == kMaxRedirects) return fail(kRedirectLimitText);
    const std::vector<std::string_view> locations = receiver.head().values("Location");
    if (locations.size() != 1 || locations[0].empty() || !is_redirect_text(locations[0])) {
      return fail(kInvalidRedirectText);
    }
    auto target = resolve_against(hop.text, locations[0]);
    if (!target) return fail(target.error());
    auto next = approved_package_host(*target, sources.find(package.manufacturer));
    if (!next) return fail(next.error());
    if (monitor.cancel_requested()) return fail(ErrorKind::cancelled, kCancelledText);
    hop = std::move(*next);
    ++redirects;
  }
}

}  // namespace quillet::downloads
