/*
 * Runs QueuedSink in front of a sink that records what reaches it. The test thread calls lend,
 * write and finish while the inner sink is entered on another thread, so a write can return before
 * its chunk has been handed on. The recording sink's mutex guards its chunks and its hold flag.
 * The tests read the chunks without that mutex only after finish has returned or the queue is
 * gone.
 */
#include "formats/sevenzip/queued_sink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::formats::sevenzip {
namespace {

// The span borrows the string's memory, so it is valid only as long as that string. A temporary
// argument lasts until the end of the full expression that makes the call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps each chunk as it arrives; refuses the chunk numbered `refuse_at` (from 1)
// and can hold the thread inside a chunk until released.
class RecordingSink final : public bcj2::ChunkSink {
 public:
  Result<void> write(std::span<const std::uint8_t> chunk) override {
    std::unique_lock lock(mutex);
    // Recorded before the hold and before the refusal, so a refused chunk counts too: with
    // refuse_at 3 the list ends at three entries.
    chunks.emplace_back(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    entered.notify_all();
    // Waiting gives up the mutex, which lets the test look at the chunks and clear the flag while
    // this thread stays inside the call.
    released.wait(lock, [this] { return !hold; });
    // Only the chunk with exactly this number is refused. A later one would be accepted and
    // recorded, which is how a queue that carried on after a refusal would show.
    if (refuse_at && chunks.size() == *refuse_at) return fail(ErrorKind::io, "The disk is full.", 28);
    return {};
  }

  std::mutex mutex;
  std::condition_variable entered;
  std::condition_variable released;
  bool hold = false;
  std::vector<std::string> chunks;
  std::optional<std::size_t> refuse_at;
};

std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  // The bytes repeat every 251 positions, so a piece that is shifted or swapped by anything but a
  // multiple of 251 no longer compares equal.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return text;
}

TEST(QueuedSink, HandsOnEveryChunkWholeAndInOrder) {
  RecordingSink inner;
  std::vector<std::string> expected;
  {
    QueuedSink queue(inner);
    // Decoded into lent buffers, filled in part or whole, and chunks of the caller's own memory.
    for (const std::size_t size : {std::size_t{1}, kQueuedChunkBytes, std::size_t{4'097}}) {
      const std::string chunk = pattern(size, 'a');
      std::span<std::uint8_t> lent = queue.lend(kQueuedChunkBytes);
      ASSERT_EQ(lent.size(), kQueuedChunkBytes);
      std::copy(chunk.begin(), chunk.end(), reinterpret_cast<char*>(lent.data()));
      // Handing back the front of the lent span delivers just that part: the first round passes on
      // 1 byte of a full-sized buffer.
      ASSERT_TRUE(queue.write(lent.first(size)));
      expected.push_back(chunk);
    }
    for (int round = 0; round < 12; ++round) {
      const std::string chunk = pattern(1'000 + round, static_cast<char>('k' + round));
      // The string dies at the end of its round, perhaps before the inner sink has seen it, so the
      // final comparison holds only if write keeps its own copy.
      ASSERT_TRUE(queue.write(bytes_of(chunk)));
      expected.push_back(chunk);
    }
    // Larger than a buffer: passed on in buffer-sized pieces.
    const std::string large = pattern(kQueuedChunkBytes * 2 + 5, 'z');
    ASSERT_TRUE(queue.write(bytes_of(large)));
    expected.push_back(large.substr(0, kQueuedChunkBytes));
    expected.push_back(large.substr(kQueuedChunkBytes, kQueuedChunkBytes));
    expected.push_back(large.substr(2 * kQueuedChunkBytes));
    // A request one byte over the buffer size gets an empty span, not a shorter one, and the queue
    // still finishes normally afterwards.
    EXPECT_TRUE(queue.lend(kQueuedChunkBytes + 1).empty());
    ASSERT_TRUE(queue.finish());
    EXPECT_TRUE(inner.chunks == expected);
  }
  EXPECT_TRUE(inner.chunks == expected);
}

TEST(QueuedSink, AnswersTheFirstRefusalAndHandsOnNothingAfterIt) {
  // The first, a middle and the last of eight chunks. When the last is refused no write follows in
  // the loop, so finish has to bring the error.
  for (const std::size_t refuse_at : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    RecordingSink inner;
    inner.refuse_at = refuse_at;
    QueuedSink queue(inner);
    std::optional<Error> answered;
    for (int round = 0; round < 8 && !answered; ++round) {
      const std::string chunk = pattern(100, static_cast<char>('a' + round));
      // Which write first reports the refusal depends on timing, and it may be none of them, so
      // the loop accepts either outcome.
      if (auto written = queue.write(bytes_of(chunk)); !written) answered = written.error();
    }
    auto finished = queue.finish();
    ASSERT_FALSE(finished) << refuse_at;
    EXPECT_EQ(finished.error(), (Error{"The disk is full.", ErrorKind::io, 28})) << refuse_at;
    if (answered) {
      EXPECT_EQ(*answered, finished.error()) << refuse_at;
    }
    EXPECT_EQ(inner.chunks.size(), refuse_at);
    EXPECT_TRUE(queue.lend(10).empty());
    auto later = queue.write(bytes_of("after"));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), finished.error());
    EXPECT_EQ(inner.chunks.size(), refuse_at);
  }
}

TEST(QueuedSink, GoingAwayWhileTheInnerSinkIsBusyWaitsForItAndDropsTheRest) {
  RecordingSink inner;
  inner.hold = true;
  std::vector<std::string> written;
  std::thread releaser;
  {
    QueuedSink queue(inner);
    // One chunk inside the inner sink and every other buffer queued behind it.
    for (std::size_t round = 0; round <= kQueuedChunks; ++round) {
      written.push_back(pattern(64, static_cast<char>('a' + round)));
      ASSERT_TRUE(queue.write(bytes_of(written.back())));
    }
    {
      std::unique_lock lock(inner.mutex);
      // Makes sure the destructor finds the sink busy. Otherwise the queue could go away before
      // handing on anything, and the check for a non-empty delivery would fail.
      inner.entered.wait(lock, [&] { return !inner.chunks.empty(); });
    }
    // The release needs its own thread because this one is about to block in the queue's
    // destructor; the sleep gives it time to get there.
    releaser = std::thread([&inner] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::lock_guard lock(inner.mutex);
      inner.hold = false;
      inner.released.notify_all();
    });
  }
  releaser.join();
  // What was handed on is the chunks' beginning, in order, and nothing reaches the sink after the queue went.
  const std::vector<std::string> delivered = inner.chunks;
  ASSERT_FALSE(delivered.empty());
  // How many chunks get through is left open, from one up to the whole list.
  ASSERT_LE(delivered.size(), written.size());
  EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), written.begin()));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(inner.chunks.size(), delivered.size());
}

}  // namespace
}  // namespace quillet::formats::sevenzip
