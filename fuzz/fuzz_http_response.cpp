// Feeds arbitrary bytes as an HTTP/1.1 answer to what this program reads of
// one: its header lines, split as the client hands them over, then the head
// as the catalog transport and the vendor download each judge it, and the body
// as the catalog decodes it (lengths, gzip, UTF-8). The status line's three
// digits stand in for the status the client library reads itself. A decoded
// page is UTF-8 within its limit, and an accepted vendor head announces the
// length its own reader finds.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/utf8.h"
#include "catalog_web/catalog_transport.h"
#include "downloads/response_head.h"
#include "fuzz_http_head.h"
#include "package_library/vendor_response.h"
#include "platform/network.h"

namespace {

namespace platform = quillet::platform;

// A clock that never moves, so that no deadline passes during a run.
class StillClock final : public quillet::base::MonotonicClock {
 public:
  std::chrono::nanoseconds now() override { return {}; }
};

constexpr std::chrono::nanoseconds kFuzzDeadline = std::chrono::hours(1);

void check_catalog(const platform::HttpsResponseHead& head, std::string_view body) {
  namespace catalog_web = quillet::catalog_web;
  (void)catalog_web::accept_catalog_head(head, true);
  auto framing = catalog_web::accept_catalog_head(head, false);
  if (!framing) {
    return;
  }
  static const std::atomic<bool> kNotCancelled{false};
  StillClock clock;
  auto page = catalog_web::decode_catalog_body(body, framing->declared_length, framing->gzip, kFuzzDeadline,
                                               kNotCancelled, clock);
  if (page &&
      (page->empty() || page->size() > catalog_web::kMaxCatalogHtmlBytes || !quillet::base::is_valid_utf8(*page))) {
    __builtin_trap();
  }
}

void check_vendor(const platform::HttpsResponseHead& head) {
  namespace downloads = quillet::downloads;
  namespace package_library = quillet::package_library;
  const auto announced = downloads::announced_length(head);
  if (announced) {
    // The catalog's reader takes every length the downloads' stricter one takes.
    auto same = quillet::catalog_web::parse_content_length(head.values("Content-Length").front());
    if (!same || *same != *announced) {
      __builtin_trap();
    }
  }
  auto length = package_library::check_vendor_response_head(head);
  if (length &&
      (!announced || *length != *announced || *length == 0 || *length > package_library::kMaxVendorPackageBytes)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view body;
  const platform::HttpsResponseHead head = quillet::fuzz::read_head(input, body);
  check_catalog(head, body);
  check_vendor(head);
  return 0;
}
