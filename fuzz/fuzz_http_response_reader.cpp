// Feeds arbitrary bytes as one HTTP/1.x answer to the reader that takes them
// from the connection, in slices the input's first bytes choose:
//   byte 0: bits 0-2 the number of slice sizes that follow (1 to 8), bit 3
//           whether the connection closes after the answer, bits 4-7 how many
//           calls the listener answers before it ends the reading (0: never);
//   then one byte per slice size (the byte plus one), used in turn.
// The reader never takes more than it is given, nor anything once the answer
// is complete, hands over only body bytes from within what it took, and keeps
// failing once it has failed. Fed at once, the same answer reads alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "platform/linux/http_response_reader.h"

namespace {

namespace platform = quillet::platform;
using State = platform::HttpResponseReader::State;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

class Listener final : public platform::HttpResponseListener {
 public:
  explicit Listener(unsigned calls_before_stop) : calls_left_(calls_before_stop) {}

  // The span the reader is taking from, within which every body slice must lie.
  void set_received(std::span<const std::byte> received) { received_ = received; }

  bool on_head(const platform::HttpResponseStart& head) override {
    check(heads == 0 && body.empty());
    ++heads;
    status = head.status;
    for (const auto& [name, value] : head.headers) {
      check(quillet::base::is_valid_utf8(name) && quillet::base::is_valid_utf8(value));
    }
    headers = head.headers;
    return answer();
  }

  bool on_body(std::span<const std::byte> slice) override {
    check(heads == 1);
    check(slice.data() >= received_.data() && slice.data() + slice.size() <= received_.data() + received_.size());
    body.append(reinterpret_cast<const char*>(slice.data()), slice.size());
    return answer();
  }

  int heads = 0;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};

 private:
  bool answer() {
    if (calls_left_ == 0) return true;
    return --calls_left_ != 0;
  }

  unsigned calls_left_;
  std::span<const std::byte> received_{};
};

struct Reading {
  std::optional<quillet::Error> failure{};
  std::size_t consumed = 0;
  State state = State::head;
  bool reusable = false;
  int heads = 0;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};

  bool operator==(const Reading&) const = default;
};

Reading read(std::span<const std::byte> answer, const std::vector<std::size_t>& sizes, bool close,
             unsigned calls_before_stop) {
  platform::HttpResponseReader reader;
  Listener listener(calls_before_stop);
  Reading reading;
  std::size_t from = 0;
  std::size_t turn = 0;
  while (from < answer.size()) {
    const auto slice = answer.subspan(from, std::min(sizes[turn++ % sizes.size()], answer.size() - from));
    const State before = reader.state();
    listener.set_received(slice);
    const auto taken = reader.take(slice, listener);
    if (!taken) {
      reading.failure = taken.error();
      // A failed reader fails every later call the same way and hands nothing over.
      const int heads = listener.heads;
      const std::size_t body = listener.body.size();
      const auto again = reader.take(slice, listener);
      check(!again && again.error() == taken.error());
      const auto closed = reader.take_close();
      check(!closed && closed.error() == taken.error());
      check(listener.heads == heads && listener.body.size() == body);
      break;
    }
    check(*taken <= slice.size());
    if (before == State::complete || before == State::stopped) check(*taken == 0);
    if (*taken < slice.size()) check(reader.state() == State::complete || reader.state() == State::stopped);
    reading.consumed += *taken;
    check(listener.body.size() <= reading.consumed);
    from += slice.size();
  }
  if (close && !reading.failure) {
    const auto closed = reader.take_close();
    if (closed) {
      check(reader.state() == State::complete || reader.state() == State::stopped);
    } else {
      reading.failure = closed.error();
    }
  }
  if (reader.connection_reusable()) check(reader.state() == State::complete);
  // How much a failed reading took before it failed depends on the slices.
  if (reading.failure) reading.consumed = 0;
  reading.state = reader.state();
  reading.reusable = reader.connection_reusable();
  reading.heads = listener.heads;
  reading.status = listener.status;
  reading.headers = listener.headers;
  reading.body = listener.body;
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t size_count = (data[0] & 0x07U) + 1;
  const bool close = (data[0] & 0x08U) != 0;
  const unsigned calls_before_stop = data[0] >> 4;
  if (size < 1 + size_count) return 0;
  std::vector<std::size_t> sizes;
  for (std::size_t index = 1; index <= size_count; ++index) sizes.push_back(std::size_t{data[index]} + 1);
  const auto answer = std::as_bytes(std::span(data + 1 + size_count, size - 1 - size_count));

  const Reading sliced = read(answer, sizes, close, calls_before_stop);
  // Where the listener ends the reading depends on the slices; otherwise they change nothing.
  if (calls_before_stop == 0) {
    check(read(answer, {answer.size() + 1}, close, 0) == sliced);
  }
  return 0;
}
