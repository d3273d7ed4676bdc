#include "package_library/vendor_response.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/network.h"
#include "platform/thread_name.h"

namespace quillet::download {
namespace {

constexpr int kFirstRedirectStatus = 300;
constexpr int kLastRedirectStatus = 399;

// The exchange's thread hands over one piece at a time; the reader takes it.
class PumpedResponse final : public VendorResponse, private platform::HttpsReceiver {
 public:
  PumpedResponse(platform::HttpsRequest request, const DownloadMonitor& monitor)
      : request_(std::move(request)), monitor_(monitor) {}

  ~PumpedResponse() override {
    {
      const std::lock_guard guard(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Starts the exchange and waits for its head (or its end). A redirect is
  // answered with its `location` values and ends the exchange unread.
  Result<std::optional<VendorRedirect>> start() {
    worker_ = std::thread([this] {
      platform::name_current_thread("vendor-transfer");
      auto outcome = platform::https_exchange(request_, *this);
      const std::lock_guard guard(mutex_);
      finished_ = true;
      if (!outcome) {
        failure_ = outcome.error();
      } else if (*outcome == platform::HttpsOutcome::stopped) {
        failure_ = Error{std::string(kStalledText), ErrorKind::io, 0};
      }
      changed_.notify_all();
    });
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return head_ || finished_; });
    if (!head_) return fail(failure_ ? *failure_ : Error{std::string(kIncompleteResponseText), ErrorKind::io, 0});
    if (head_->status >= kFirstRedirectStatus && head_->status <= kLastRedirectStatus) {
      VendorRedirect redirect;
      for (std::string_view value : head_->values("Location")) redirect.locations.emplace_back(value);
      closing_ = true;
      changed_.notify_all();
      return redirect;
    }
    auto length = check_vendor_response_head(*head_);
    if (!length) return fail(length.error());
    declared_ = *length;
    accepted_ = true;
    changed_.notify_all();
    return std::nullopt;
  }

  std::optional<std::uint64_t> declared_length() const override { return declared_; }

  Result<std::size_t> read(std::span<std::byte> into) override {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return piece_ready_ || finished_; });
    if (piece_ready_) {
      const std::size_t count = std::min(into.size(), piece_.size() - taken_);
      std::memcpy(into.data(), piece_.data() + taken_, count);
      taken_ += count;
      if (taken_ == piece_.size()) {
        piece_ready_ = false;
        changed_.notify_all();
      }
      return count;
    }
    if (failure_) return fail(*failure_);
    return std::size_t{0};
  }

 private:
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
    piece_ready_ = !piece_.empty();
    changed_.notify_all();
    return true;
  }

  bool keep_going() override {
    const std::lock_guard guard(mutex_);
    return !closing_ && !monitor_.cancel_requested();
  }

  platform::HttpsRequest request_;
  const DownloadMonitor& monitor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<platform::HttpsResponseHead> head_{};
  std::optional<std::uint64_t> declared_{};
  bool accepted_ = false;
  bool closing_ = false;
  bool finished_ = false;
  std::optional<Error> failure_{};
  std::vector<std::byte> piece_{};
  std::size_t taken_ = 0;
  bool piece_ready_ = false;
  std::thread worker_{};
};

}  // namespace

Result<VendorAnswer> open_https_vendor_answer(const PackageUrl& url, const NetworkPolicy& network,
                                              const DownloadMonitor& monitor) {
  if (url.host.empty()) return fail(kMissingHostText);
  auto addresses = approved_addresses(network, url.host);
  if (!addresses) return fail(addresses.error());
  auto response = std::make_unique<PumpedResponse>(platform::HttpsRequest{.url = url.text,
                                                                          .host = url.host,
                                                                          .pinned_addresses = std::move(*addresses),
                                                                          .connect_port = network.connect_port(),
                                                                          .ca_file = network.ca_file(),
                                                                          .user_agent = std::string(kUserAgent),
                                                                          .connect_timeout = network.connect_timeout(),
                                                                          .total_timeout = network.request_timeout()},
                                                   monitor);
  auto started = response->start();
  if (!started) return fail(started.error());
  if (*started) return VendorAnswer{.redirect = std::move(*started), .response = nullptr};
  return VendorAnswer{.redirect = std::nullopt, .response = std::move(response)};
}

Result<std::unique_ptr<VendorResponse>> open_https_vendor_response(const PackageUrl& url, const NetworkPolicy& network,
                                                                   const DownloadMonitor& monitor) {
  auto answer = open_https_vendor_answer(url, network, monitor);
  if (!answer) return fail(answer.error());
  if (answer->redirect) return fail(ErrorKind::unavailable, kIncompleteResponseText);
  return std::move(answer->response);
}

}  // namespace quillet::download
