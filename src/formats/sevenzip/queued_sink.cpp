/*
 * Moves chunks from the caller's thread to a worker that writes them to the inner sink. A buffer
 * circulates from the free list to the caller, through the queue to the worker, and back. One
 * mutex guards the lists and flags, and one condition variable serves the waits on both sides.
 * Call finish() before destruction if the queued chunks must be written.
 */
#include "formats/sevenzip/queued_sink.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace quillet::formats::sevenzip {

// One block is cut into five buffers of 65,536 bytes, 327,680 in all. The spans point into it, so
// memory_ must not be resized.
QueuedSink::QueuedSink(bcj2::ChunkSink& inner) : inner_(inner), memory_((kQueuedChunks + 1) * kQueuedChunkBytes) {
  for (std::size_t index = 0; index < buffers_.size(); ++index) {
    buffers_[index].memory = std::span(memory_).subspan(index * kQueuedChunkBytes, kQueuedChunkBytes);
    free_.push_back(&buffers_[index]);
  }
  try {
    // Started last, when the buffers and the free list are ready for the new thread.
    thread_ = std::thread([this] {
      // Anything thrown inside ends the loop, which the waits then see; letting it escape would end the process.
      try {
        run();
      } catch (...) {
      }
    });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  }
}

QueuedSink::~QueuedSink() {
  if (!threaded_) return;
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between testing
    // its condition and going to sleep.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::optional<Error> QueuedSink::failure_locked() const {
  // A failure of the inner sink takes precedence over the general text for an ended thread.
  if (failure_) return failure_;
  if (ended_) return Error{std::string(kWriterEndedText), ErrorKind::io, 0};
  return std::nullopt;
}

QueuedSink::Buffer* QueuedSink::free_buffer(std::unique_lock<std::mutex>& lock) {
  // A buffer lent but not written is handed out again first; otherwise it would drop out of
  // circulation.
  if (lent_ != nullptr) return std::exchange(lent_, nullptr);
  changed_.wait(lock, [this] { return !free_.empty() || ended_; });
  if (free_.empty()) return nullptr;
  Buffer* buffer = free_.front();
  free_.pop_front();
  return buffer;
}

std::span<std::uint8_t> QueuedSink::lend(std::size_t bytes) {
  if (!threaded_ || bytes > kQueuedChunkBytes) return {};
  std::unique_lock lock(mutex_);
  if (failure_locked()) return {};
  lent_ = free_buffer(lock);
  if (lent_ == nullptr) return {};
  return lent_->memory.first(bytes);
}

// On success the lock is released on return; on failure it is still held and the buffer is back in
// the free list.
Result<void> QueuedSink::queue(Buffer& buffer, std::unique_lock<std::mutex>& lock) {
  if (std::optional<Error> failed = failure_locked()) {
    free_.push_back(&buffer);
    return fail(std::move(*failed));
  }
  queued_.push_back(&buffer);
  lock.unlock();
  changed_.notify_all();
  return {};
}

Result<void> QueuedSink::write(std::span<const std::uint8_t> chunk) {
  if (!threaded_) return inner_.write(chunk);
  std::unique_lock lock(mutex_);
  // Recognizes the lent buffer by its start address; the chunk may be shorter than what was lent.
  if (lent_ != nullptr && chunk.data() == lent_->memory.data() && chunk.size() <= lent_->memory.size()) {
    Buffer& buffer = *std::exchange(lent_, nullptr);
    buffer.size = chunk.size();
    return queue(buffer, lock);
  }
  // 150,000 bytes go as 65,536, 65,536 and 18,928. The test comes last so that an empty chunk is
  // still queued once.
  do {
    if (!lock.owns_lock()) lock.lock();
    if (std::optional<Error> failed = failure_locked()) return fail(std::move(*failed));
    Buffer* buffer = free_buffer(lock);
    // No buffer means the thread has ended, so failure_locked() holds a value here.
    if (buffer == nullptr) return fail(*failure_locked());
    const std::size_t piece = std::min(chunk.size(), buffer->memory.size());
    // Outside the lock: the buffer is the caller's until it is queued.
    lock.unlock();
    if (piece > 0) std::memcpy(buffer->memory.data(), chunk.data(), piece);
    buffer->size = piece;
    chunk = chunk.subspan(piece);
    lock.lock();
    if (auto queued = queue(*buffer, lock); !queued) return queued;
  } while (!chunk.empty());
  return {};
}

Result<void> QueuedSink::finish() {
  if (!threaded_) return {};
  std::unique_lock lock(mutex_);
  // The worker takes a chunk off the queue before writing it, so an empty queue alone does not
  // show that the last write is done.
  changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || ended_; });
  if (std::optional<Error> failed = failure_locked()) return fail(std::move(*failed));
  return {};
}

void QueuedSink::run() {
  // However the loop is left, the caller's waits end.
  struct EndMark {
    QueuedSink& sink;
    ~EndMark() {
      {
        const std::lock_guard lock(sink.mutex_);
        sink.ended_ = true;
      }
      sink.changed_.notify_all();
    }
  } const end_mark{*this};
  // Declared after end_mark and so released before it, which lets the mark take the same mutex
  // without deadlock.
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    // Tested before the queue, so stopping drops what still waits there.
    if (stopping_) return;
    Buffer* next = queued_.front();
    queued_.pop_front();
    writing_ = true;
    const bool failed = failure_.has_value();
    lock.unlock();
    Result<void> written;
    // Written without the lock so the caller can go on filling buffers. After a failure the chunk
    // is skipped, but its buffer still returns to the free list, which keeps a waiting caller from
    // hanging.
    if (!failed) written = inner_.write(std::span<const std::uint8_t>(next->memory.first(next->size)));
    lock.lock();
    writing_ = false;
    if (!written && !failure_) failure_ = written.error();
    free_.push_back(next);
    lock.unlock();
    changed_.notify_all();
    lock.lock();
  }
}

}  // namespace quillet::formats::sevenzip
