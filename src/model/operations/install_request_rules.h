#pragma once

// The rules that every driver source's native installation request shares: how long a review
// stays confirmable, the request's size bounds, and the bounded reading of a request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace quillet::model {

// A review may be confirmed for exactly this long.
inline constexpr std::uint64_t kInstallReviewSeconds = 600;
// A request's compact JSON, and the base64 argument that carries it to its worker.
inline constexpr std::size_t kMaxInstallRequestBytes = 4'096;
inline constexpr std::size_t kMaxInstallBrokerValueCharacters = 5'500;

// The review's window is exactly kInstallReviewSeconds long, starts no later than now and has
// not ended.
[[nodiscard]] inline bool is_review_window_open(std::uint64_t reviewed_at, std::uint64_t expires_at,
                                                std::uint64_t now) {
  return reviewed_at <= now && reviewed_at <= expires_at && expires_at - reviewed_at == kInstallReviewSeconds &&
         now < expires_at;
}

// A request within kMaxInstallRequestBytes that reads as one Request, else the caller's texts.
template <class Request>
Result<Request> read_install_request(std::string_view bytes, std::string_view too_large, std::string_view unsupported) {
  if (bytes.size() > kMaxInstallRequestBytes) {
    return fail(std::string(too_large));
  }
  auto request = json::read<Request>(bytes);
  if (!request) {
    return fail(std::string(unsupported));
  }
  return request;
}

}  // namespace quillet::model
