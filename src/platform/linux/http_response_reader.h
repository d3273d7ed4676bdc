#pragma once

// One HTTP/1.x answer to a GET or a POST, read from a connection's bytes as
// they arrive: interim answers passed over, the final head parsed within
// bounds, then the body as the head frames it (a length, chunks, or the
// connection's close), handed over without its framing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillet::platform {

// One head (status line and headers), and likewise the trailers after a
// chunked body: the most any server sends, far past what a download needs.
inline constexpr std::size_t kMaxResponseHeadBytes = 102'400;

// More headers than any download answer needs; a longer list is refused
// rather than kept.
inline constexpr std::size_t kMaxResponseHeaders = 200;

// A chunk's size line with its extensions.
inline constexpr std::size_t kMaxChunkLineBytes = 4'096;

struct HttpResponseStart {
  int status = 0;
  // The x of "HTTP/1.x".
  int minor_version = 1;
  // In the order received, names as sent, values made valid UTF-8; a folded
  // line joins its header's value after one space.
  std::vector<std::pair<std::string, std::string>> headers{};
};

class HttpResponseListener {
 public:
  virtual ~HttpResponseListener() = default;
  // The final answer's head; false ends the reading.
  virtual bool on_head(const HttpResponseStart& head) = 0;
  // The next piece of the body, without its framing; false ends the reading.
  virtual bool on_body(std::span<const std::byte> piece) = 0;
};

class HttpResponseReader {
 public:
  enum class State {
    // Before the end of the final answer's head.
    head,
    body,
    // The whole answer has been read.
    complete,
    // The listener ended the reading.
    stopped,
  };

  // Takes the next bytes received and returns how many of them belong to the
  // answer: all of them, unless it completes (or the listener stops it) on the
  // way. A malformed or oversized answer fails, and so does every later call.
  Result<std::size_t> take(std::span<const std::byte> received, HttpResponseListener& listener);

  // The connection has closed: completes a body the close ends, and fails
  // when the answer is not complete.
  Result<void> take_close();

  State state() const { return state_; }

  // Whether any byte of an answer has arrived.
  bool started() const { return started_; }

  // Whether the connection may carry another exchange: the answer is
  // complete, is HTTP/1.1, does not ask to close, is not framed both by a
  // length and by a coding, and its body did not run to the close.
  bool connection_reusable() const;

 private:
  enum class Framing { none, length, chunked, until_close };
  enum class ChunkPart { size_line, data, data_end, trailers };

  Result<std::size_t> take_head(std::span<const std::byte> received, HttpResponseListener& listener);
  Result<void> finish_head(HttpResponseListener& listener);
  Result<std::size_t> take_body(std::span<const std::byte> received, HttpResponseListener& listener);
  Result<std::size_t> take_chunked(std::span<const std::byte> received, HttpResponseListener& listener);
  // Reads bytes up to the next line feed into `pending_`, within a limit on
  // the section's bytes; `line_complete_` tells whether the line ended.
  Result<std::size_t> take_line(std::span<const std::byte> received, std::size_t limit, std::string_view too_long);
  // Every later call fails the same way.
  std::unexpected<Error> failed(ErrorKind kind, std::string_view text);

  State state_ = State::head;
  bool started_ = false;
  std::optional<Error> failure_{};
  // The current line as received so far.
  std::string pending_{};
  bool line_complete_ = false;
  // The bytes of the head, the trailers or a chunk line read so far.
  std::size_t section_bytes_ = 0;
  bool status_read_ = false;
  HttpResponseStart start_{};
  Framing framing_ = Framing::none;
  ChunkPart chunk_part_ = ChunkPart::size_line;
  std::uint64_t body_left_ = 0;
  bool close_asked_ = false;
  // The head gives both a length and a coding.
  bool framed_twice_ = false;
};

}  // namespace quillet::platform
