/*
 * Fetches a metadata answer over HTTPS from addresses checked beforehand and lets the caller pull
 * its body piece by piece. fetch_official_metadata checks the URL, resolves the host and starts an
 * exchange pinned to those addresses; it returns once the response head is in. The caller can then
 * judge the head with is_whole_metadata_answer and collect the body with read_official_body.
 * Inside the response, a worker thread runs the transfer while the reader waits on it, both
 * sharing flags and one body piece under a single mutex and condition variable.
 */
#include "downloads/official_metadata.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "downloads/response_head.h"
#include "platform/thread_name.h"

namespace quillet::downloads {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The exchange runs on a thread of its own and hands each body piece over only
// when the reader asks, so nothing is buffered beyond one piece and every wait
// of the reader is bounded by the read time-out and the total deadline.
class StreamedResponse final : public OfficialResponse, private platform::HttpsReceiver {
 public:
  // The total deadline starts here, so it covers connecting, the head and any pause the caller
  // makes between reads, but not the name lookup done before.
  StreamedResponse(platform::HttpsRequest request, OfficialTimeouts timeouts, OfficialCancel cancelled)
      : request_(std::move(request)),
        timeouts_(timeouts),
        deadline_(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeouts.total)),
        cancelled_(std::move(cancelled)) {}

  // Setting closing_ frees a worker parked in on_head or on_body and makes keep_going answer
  // false. The join then lasts until https_exchange returns; without it the worker would go on
  // using destroyed members.
  ~StreamedResponse() override {
    {
      const std::lock_guard guard(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  StreamedResponse(const StreamedResponse&) = delete;
  StreamedResponse& operator=(const StreamedResponse&) = delete;

  Result<void> start() {
    worker_ = std::thread([this] {
      platform::name_current_thread("official-get");
      auto outcome = platform::https_exchange(request_, *this);
      // Taken only after the exchange has returned, since the callbacks lock the same mutex on
      // this thread.
      const std::lock_guard guard(mutex_);
      finished_ = true;
      if (!outcome)
        failure_ = outcome.error();
      else if (*outcome == platform::HttpsOutcome::stopped)
        stopped_ = true;
      changed_.notify_all();
    });
    std::unique_lock guard(mutex_);
    if (!wait(guard, [this] { return head_.has_value() || finished_; })) {
      closing_ = true;
      changed_.notify_all();
      return fail(ErrorKind::timed_out, kOfficialRequestFailedText);
    }
    // The exchange ended without a head. Cancellation is asked first because it also ends the
    // exchange; after that only a time-out keeps its kind and the rest becomes unavailable.
    if (!head_) {
      if (cancelled()) return fail(ErrorKind::cancelled, kOfficialCancelledText);
      const ErrorKind kind = failure_ ? failure_->kind : ErrorKind::io;
      return fail(kind == ErrorKind::timed_out ? kind : ErrorKind::unavailable, kOfficialRequestFailedText);
    }
    return {};
  }

  const platform::HttpsResponseHead& head() const override { return *head_; }

  Result<std::size_t> read(std::span<std::byte> into) override {
    std::unique_lock guard(mutex_);
    // The first read releases on_head, so no body piece is taken before the caller has seen the
    // head and chosen to go on.
    if (!accepted_) {
      accepted_ = true;
      changed_.notify_all();
    }
    if (!wait(guard, [this] { return piece_ready_ || finished_; })) {
      closing_ = true;
      changed_.notify_all();
      // The wait ends at the nearer of two limits: with 2 seconds left in total and a 10-second
      // read time-out, it ends after 2 and the deadline's text is used.
      const bool past_deadline = SteadyClock::now() >= deadline_;
      return fail(ErrorKind::timed_out, past_deadline ? kOfficialDeadlineText : kOfficialReadTimedOutText);
    }
    // Tested before any outcome, so a piece delivered just before the exchange ended or failed
    // still reaches the reader.
    if (piece_ready_) {
      // A small buffer takes several reads: a 10000-byte piece read 4096 at a time gives 4096,
      // 4096 and 1808, and only the last one frees the worker for the next piece.
      const std::size_t count = std::min(into.size(), piece_.size() - taken_);
      std::memcpy(into.data(), piece_.data() + taken_, count);
      taken_ += count;
      if (taken_ == piece_.size()) {
        piece_ready_ = false;
        changed_.notify_all();
      }
      return count;
    }
    if (cancelled()) return fail(ErrorKind::cancelled, kOfficialCancelledText);
    // Once the head is in, the only limit the transfer itself keeps is the total one, and it can
    // end the transfer a moment before this side's deadline wakes the reader: the same deadline,
    // reported in the same words.
    if (failure_ && failure_->kind == ErrorKind::timed_out) return fail(ErrorKind::timed_out, kOfficialDeadlineText);
    if (failure_) return fail(*failure_);
    // Stopped without a cancellation, as when an earlier read timed out and set closing_.
    // Returning 0 here would pass a cut body off as a whole one.
    if (stopped_) return fail(ErrorKind::io, kOfficialReadTimedOutText);
    return std::size_t{0};
  }

 private:
  // Called with mutex_ held and from both threads, so the callback must not use this response.
  bool cancelled() const { return cancelled_ && cancelled_(); }

  // Waits until `ready` holds, at most one read time-out and never past the
  // total deadline; false when the time ran out first.
  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& guard, Ready ready) {
    const auto until =
        std::min(deadline_, SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeouts_.read));
    // The predicate is tested before the clock, so something already ready is taken even after the
    // deadline.
    return changed_.wait_until(guard, until, ready);
  }

  bool on_head(const platform::HttpsResponseHead& head) override {
    std::unique_lock guard(mutex_);
    head_ = head;
    changed_.notify_all();
    changed_.wait(guard, [this] { return accepted_ || closing_; });
    return !closing_;
  }

  bool on_body(std::span<const std::byte> piece) override {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !piece_ready_ || closing_; });
    if (closing_) return false;
    piece_.assign(piece.begin(), piece.end());
    taken_ = 0;
    // An empty piece is not offered, since a read of 0 bytes means the end of the body.
    piece_ready_ = !piece_.empty();
    changed_.notify_all();
    return true;
  }

  bool keep_going() override {
    const std::lock_guard guard(mutex_);
    return !closing_ && !cancelled();
  }

  platform::HttpsRequest request_;
  OfficialTimeouts timeouts_;
  SteadyClock::time_point deadline_;
  OfficialCancel cancelled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<platform::HttpsResponseHead> head_{};
  bool accepted_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  std::optional<Error> failure_{};
  std::vector<std::byte> piece_{};
  std::size_t taken_ = 0;
  bool piece_ready_ = false;
  std::thread worker_{};
};

bool single_value_equals(const platform::HttpsResponseHead& head, std::string_view name, std::string_view wanted) {
  const auto values = head.values(name);
  // Absent counts as a match, while the wanted value sent twice does not.
  return values.empty() || (values.size() == 1 && values[0] == wanted);
}

}  // namespace

Result<std::vector<platform::IpAddress>> resolve_official_host(const formats::Url& url, const NetworkPolicy& network) {
  auto addresses = network.resolve(url.host);
  if (!addresses) return fail(ErrorKind::unavailable, kCannotResolveOfficialText);
  if (addresses->empty() || addresses->size() > kMaxOfficialAddresses) return fail(kOfficialAddressPolicyText);
  for (const platform::IpAddress& address : *addresses) {
    // One refused address fails the whole host; the others are not tried.
    if (!network.may_contact(address)) return fail(kOfficialAddressPolicyText);
  }
  return addresses;
}

Result<std::unique_ptr<OfficialResponse>> start_official_exchange(
    const formats::Url& url, std::vector<platform::IpAddress> addresses, std::string_view user_agent,
    OfficialTimeouts timeouts, const NetworkPolicy& network, const OfficialCancel& cancelled,
    std::vector<std::pair<std::string, std::string>> headers) {
  platform::HttpsRequest request{
      .url = formats::serialize_url(url),
      .host = url.host,
      .pinned_addresses = std::move(addresses),
      .connect_port = network.connect_port(),
      .ca_file = network.ca_file(),
      .user_agent = std::string(user_agent),
      .headers = {{"accept-encoding", "identity"}},
      .connect_timeout = std::min<std::chrono::milliseconds>(kOfficialConnectTimeout, network.connect_timeout()),
      .total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeouts.total)};
  for (auto& header : headers) request.headers.push_back(std::move(header));
  auto response = std::make_unique<StreamedResponse>(std::move(request), timeouts, cancelled);
  if (auto started = response->start(); !started) return fail(started.error());
  return std::unique_ptr<OfficialResponse>(std::move(response));
}

Result<std::unique_ptr<OfficialResponse>> fetch_official_metadata(
    const formats::Url& url, OfficialTimeouts timeouts, const NetworkPolicy& network, const OfficialCancel& cancelled,
    std::vector<std::pair<std::string, std::string>> headers) {
  if (url.host.empty()) return fail(kMissingOfficialHostText);
  if (url.scheme != "https" || url.port.has_value()) return fail(kOfficialSchemeOrPortText);
  auto addresses = resolve_official_host(url, network);
  if (!addresses) return fail(addresses.error());
  return start_official_exchange(url, std::move(*addresses), kOfficialUserAgent, timeouts, network, cancelled,
                                 std::move(headers));
}

bool is_whole_metadata_answer(const platform::HttpsResponseHead& head, std::size_t max_bytes) {
  const auto length = announced_length(head);
  return head.status == 200 && head.values("content-range").empty() &&
         single_value_equals(head, "content-encoding", "identity") && (!length.has_value() || *length <= max_bytes);
}

Result<std::string> read_official_body(OfficialResponse& response, std::size_t max_bytes) {
  std::string body;
  std::vector<std::byte> piece(platform::kHttpsBodyPieceBytes);
  while (body.size() <= max_bytes) {
    // Reads up to one byte past the limit so the caller can tell: with a limit of 100, a 150-byte
    // body comes back as 101 bytes and a 100-byte one as 100. The caller must compare the size.
    const std::size_t room = max_bytes + 1 - body.size();
    auto read = response.read(std::span(piece).first(std::min(room, piece.size())));
    if (!read) {
      // A time-out turns into io here; only its text still tells it apart.
      const ErrorKind kind = read.error().kind == ErrorKind::cancelled ? ErrorKind::cancelled : ErrorKind::io;
      return fail(kind, read.error().text);
    }
    if (*read == 0) break;
    body.append(reinterpret_cast<const char*>(piece.data()), *read);
  }
  return body;
}

}  // namespace quillet::downloads
