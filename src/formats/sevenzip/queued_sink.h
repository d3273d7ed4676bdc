#pragma once

// A chunk sink that passes what it is given to another sink on a thread of its
// own, so that decoding a folder and hashing and writing its output share two
// cores instead of taking turns on one. The decoder fills buffers the queue
// lends it, so a chunk travels to the other thread without being copied; a
// bounded number of them wait there, and the decoder waits when all are taken.
// Chunks reach the inner sink whole and in order, exactly as they would have
// directly. The first failure of the inner sink is kept as a value: the chunks
// after it are not given to the inner sink, and every later call answers it.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "formats/sevenzip/bcj2/bcj2_decoder.h"

namespace quillet::formats::sevenzip {

// The largest chunk a buffer of the queue holds; a larger one is passed on in pieces.
inline constexpr std::size_t kQueuedChunkBytes = 65'536;
// Filled chunks waiting for the other thread; the decoder fills one more meanwhile.
inline constexpr std::size_t kQueuedChunks = 4;

inline constexpr std::string_view kWriterEndedText = "The thread writing the extracted output ended abnormally.";

class QueuedSink final : public bcj2::ChunkSink {
 public:
  // `inner` is used by the queue's thread alone until finish() returns, and must outlive the queue.
  explicit QueuedSink(bcj2::ChunkSink& inner);
  // Stops the thread and waits for it: chunks still queued are dropped.
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  // A free buffer of `bytes` (waiting for one when all are taken); empty when
  // `bytes` exceeds a buffer or the thread has failed.
  std::span<std::uint8_t> lend(std::size_t bytes) override;
  // Queues the chunk: the lent buffer itself when `chunk` lies in it, a copy otherwise.
  Result<void> write(std::span<const std::uint8_t> chunk) override;
  // Waits until the inner sink has taken every queued chunk.
  Result<void> finish() override;

 private:
  struct Buffer {
    std::span<std::uint8_t> memory{};
    std::size_t size = 0;
  };

  // Called with the lock held.
  std::optional<Error> failure_locked() const;
  Buffer* free_buffer(std::unique_lock<std::mutex>& lock);
  Result<void> queue(Buffer& buffer, std::unique_lock<std::mutex>& lock);
  void run();

  bcj2::ChunkSink& inner_;
  std::vector<std::uint8_t> memory_;
  std::array<Buffer, kQueuedChunks + 1> buffers_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer*> free_;
  std::deque<Buffer*> queued_;
  // Taken by lend() and not yet written.
  Buffer* lent_ = nullptr;
  // A chunk is with the inner sink.
  bool writing_ = false;
  bool stopping_ = false;
  // The thread has left its loop, by stopping or abnormally.
  bool ended_ = false;
  std::optional<Error> failure_;
  // False when no thread could be started: the chunks are then written on the caller's.
  bool threaded_ = false;
  // A plain thread rather than the base's scoped task, whose std::jthread the
  // fuzz targets' library lacks; joined by the destructor on every path.
  std::thread thread_;
};

}  // namespace quillet::formats::sevenzip
