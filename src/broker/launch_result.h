#pragma once

// What a launcher of an elevated worker answers: the worker's trusted result,
// or a failure together with whether a worker may have run. The caller may
// take "nothing was started" for granted only when `launched` is false.

#include <expected>
#include <string_view>

#include "base/result.h"

namespace quillet::broker {

struct LaunchFailure {
  Error error;
  // False only when it is certain that no elevated worker ran.
  bool launched = false;

  friend bool operator==(const LaunchFailure&, const LaunchFailure&) = default;
};

template <class T>
using LaunchResult = std::expected<T, LaunchFailure>;

// The outcomes a worker may report with a non-zero exit code.
inline bool outcome_admits_failure(std::string_view outcome) {
  return outcome == "failed" || outcome == "partial" || outcome == "uncertain";
}

inline std::unexpected<LaunchFailure> not_launched(Error error) {
  return std::unexpected(LaunchFailure{.error = std::move(error), .launched = false});
}

inline std::unexpected<LaunchFailure> maybe_launched(Error error) {
  return std::unexpected(LaunchFailure{.error = std::move(error), .launched = true});
}

}  // namespace quillet::broker
