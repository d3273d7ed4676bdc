/*
 * Resolves a host name to endpoints on one fixed port, within a time limit and with cancellation,
 * although the lookup itself cannot be interrupted. resolve_catalog_endpoint claims the in_flight
 * flag, starts a detached thread and waits on a shared Channel; the thread looks the host up,
 * checks the addresses against the rule and sends one message. A caller that gives up leaves the
 * thread running, and the flag stays set until that thread ends its work, so at most one lookup
 * runs at a time.
 */
#include "downloads/endpoint_resolution.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "downloads/network_policy.h"
#include "platform/thread_name.h"

namespace quillet::downloads {
namespace {

// Set by the caller that starts a lookup and cleared by the lookup thread, or by the caller when
// the thread could not be started.
std::atomic<bool> in_flight{false};

// A failed lookup is handed on as it came; otherwise the addresses keep their order.
Result<std::vector<Endpoint>> on_endpoint_port(const Result<std::vector<platform::IpAddress>>& addresses) {
  if (!addresses) return fail(addresses.error());
  std::vector<Endpoint> endpoints;
  endpoints.reserve(addresses->size());
  for (const platform::IpAddress& address : *addresses) endpoints.push_back(Endpoint{address, kEndpointPort});
  return endpoints;
}

bool is_permitted_endpoint(const Endpoint& endpoint, const AddressRule& may_contact) {
  return endpoint.port == kEndpointPort && may_contact(endpoint.address);
}

// The one-shot channel from the lookup thread to the waiting caller. The
// sender closes it when it goes, message or not.
struct Channel {
  // Guards both message and closed.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<std::vector<Endpoint>>> message;
  bool closed = false;
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // Moving empties the source's channel_, so the senders left behind while the thread is being
  // started do not close the channel in their destructors.
  Sender(Sender&&) = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!channel_) return;
    {
      // Taken for the change so that it cannot fall between the waiter's test and its sleep, where
      // the notification would be lost until the next poll.
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
  }

  // A message whose receiver is gone stays in the channel until the last owner drops it.
  void send(Result<std::vector<Endpoint>> message) {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->message.emplace(std::move(message));
    }
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<Channel> channel_;
};

// The body of the lookup thread: one message, then the flag is cleared.
void catalog_dns_lookup(std::string host, Sender sender, HostLookup lookup, AddressRule may_contact) {
  platform::name_current_thread(kLookupThreadName);
  auto answer = lookup(host);
  if (!answer) {
    sender.send(fail(ErrorKind::unavailable, kEndpointUnresolvedText));
  } else {
    // The cut comes before the check, so addresses beyond it are neither judged nor returned.
    if (answer->size() > kKeptLookupAnswers) answer->resize(kKeptLookupAnswers);
    if (auto permitted = check_catalog_endpoint_addresses(*answer, may_contact); !permitted) {
      sender.send(fail(permitted.error()));
    } else {
      sender.send(std::move(*answer));
    }
  }
  // Cleared only after the message is sent, so a caller that has its answer and at once asks again
  // can briefly be refused as busy.
  in_flight.store(false, std::memory_order_release);
}

}  // namespace

Result<std::vector<Endpoint>> system_host_lookup(const std::string& host) {
  return on_endpoint_port(platform::resolve_host(host, kEndpointPort));
}

// A live view of the flag, which can stay true after the caller that started the lookup has
// returned.
const std::atomic<bool>& catalog_resolution_in_flight() { return in_flight; }

Result<void> check_catalog_endpoint_addresses(const std::vector<Endpoint>& endpoints, const AddressRule& may_contact) {
  // One address that fails the rule refuses the whole answer; it is not filtered out. Emptiness
  // needs its own test because all_of is true for an empty list.
  if (endpoints.empty() || endpoints.size() > kMaxEndpointAddresses ||
      !std::all_of(endpoints.begin(), endpoints.end(),
                   [&](const Endpoint& endpoint) { return is_permitted_endpoint(endpoint, may_contact); })) {
    return fail(kEndpointPolicyText);
  }
  return {};
}

Result<std::chrono::nanoseconds> check_catalog_resolution_deadline(std::chrono::nanoseconds deadline,
                                                                   const std::atomic<bool>& cancelled,
                                                                   base::MonotonicClock& clock) {
  // Cancellation is looked at first, so it is the reason given when the time has run out as well.
  if (cancelled.load()) return fail(ErrorKind::cancelled, kResolutionCancelledText);
  // The deadline is a reading of the same clock, not a duration: a deadline of 10 s at clock time
  // 7 s leaves 3 s, and at 10 s it has passed.
  const std::chrono::nanoseconds left = deadline - clock.now();
  if (left <= std::chrono::nanoseconds::zero()) return fail(ErrorKind::timed_out, kResolutionTimedOutText);
  return left;
}

Result<std::vector<Endpoint>> resolve_catalog_endpoint(const std::string& host, std::chrono::nanoseconds deadline,
                                                       const std::atomic<bool>& cancelled, base::MonotonicClock& clock,
                                                       const HostLookup& lookup, const AddressRule& may_contact) {
  // Checked before the flag is claimed, so a call that is already late or cancelled starts no
  // lookup and blocks nobody else.
  if (auto checked = check_catalog_resolution_deadline(deadline, cancelled, clock); !checked) {
    return fail(checked.error());
  }
  bool expected = false;
  // Test and claim are one atomic step, so of two callers arriving together only one goes on; the
  // other is refused without waiting.
  if (!in_flight.compare_exchange_strong(expected, true)) return fail(ErrorKind::busy, kResolutionBusyText);

  auto channel = std::make_shared<Channel>();
  try {
    std::thread(catalog_dns_lookup, host, Sender(channel), lookup, may_contact).detach();
  } catch (const std::system_error&) {
    // The thread that would have cleared the flag never ran, so it is cleared here; otherwise
    // every later lookup would be refused as busy.
    in_flight.store(false, std::memory_order_release);
    return fail(ErrorKind::unavailable, kResolutionNotStartedText);
  }
  // The earlier of the caller's deadline and this function's own bound, counted from now, governs
  // the rest of the wait.
  const std::chrono::nanoseconds effective = std::min(deadline, clock.now() + kResolutionTimeBound);

  std::unique_lock lock(channel->mutex);
  for (;;) {
    // The lock is let go while checking, so the lookup thread can deliver meanwhile.
    lock.unlock();
    auto left = check_catalog_resolution_deadline(effective, cancelled, clock);
    lock.lock();
    if (!left) return fail(left.error());
    // Setting `cancelled` wakes nobody, so one wait lasts at most the poll interval before the
    // loop checks again. The condition is tested before sleeping, which catches a message that
    // came while the lock was let go.
    channel->changed.wait_for(lock, std::min<std::chrono::nanoseconds>(*left, kResolutionPollInterval),
                              [&] { return channel->message.has_value() || channel->closed; });
    // Looked at before closed, since the sender closes the channel after a delivered message too
    // and both can be seen at once.
    if (channel->message) {
      lock.unlock();
      // An answer that arrives after the time limit is not used.
      if (auto late = check_catalog_resolution_deadline(effective, cancelled, clock); !late) return fail(late.error());
      lock.lock();
      return std::move(*channel->message);
    }
    // The sender went away without leaving a message, so waiting longer would bring nothing.
    if (channel->closed) return fail(ErrorKind::unavailable, kResolutionIncompleteText);
  }
}

Result<std::vector<Endpoint>> resolve_endpoint_by_policy(const std::string& host, std::chrono::nanoseconds deadline,
                                                         const std::atomic<bool>& cancelled,
                                                         base::MonotonicClock& clock, const NetworkPolicy& network) {
  // The same policy object both resolves the name and judges each address found, and the endpoints
  // get the fixed port that the check asks for.
  const HostLookup lookup = [&network](const std::string& name) { return on_endpoint_port(network.resolve(name)); };
  const AddressRule may_contact = [&network](const platform::IpAddress& address) {
    return network.may_contact(address);
  };
  return resolve_catalog_endpoint(host, deadline, cancelled, clock, lookup, may_contact);
}

}  // namespace quillet::downloads
