#pragma once

// A source's native driver installation as the elevated worker of its own switch runs it. The
// workers exist so that a request for them is read and judged completely, but in this version they
// install nothing: each path ends in the source's refusal, and the request's own failures come
// first so that the user hears what is wrong with the request itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "broker/launch_result.h"

namespace quillet::broker {

// What the broker needs of one source's protected installation. The source implements it in its
// own folder, over the package digest the build pins for it; the application hands it in.
class ProtectedInstallStep {
 public:
  virtual ~ProtectedInstallStep() = default;
  // The worker's switch, by which the process entry finds the step.
  virtual std::string_view role() const = 0;
  // The worker's value read whole and checked at `now`: the request's own failure, or nothing.
  virtual Result<void> check_request(std::string_view argument, std::uint64_t now) const = 0;
  // The answer to a request that passed its checks: in this build, the source's refusal.
  virtual Error refusal() const = 0;
};

// The worker's run over its one value: the request's failure, else the refusal.
Result<void> run_protected_install_worker(const ProtectedInstallStep& step, std::string_view argument,
                                          base::WallClock& clock);

// The application's request for the worker, with the value the source encoded (or why it could
// not). Never asks for elevation: answers the refusal, or the request's own failure, always with
// `launched` false.
LaunchFailure request_protected_install(const ProtectedInstallStep& step, const Result<std::string>& argument,
                                        base::WallClock& clock);

}  // namespace quillet::broker
