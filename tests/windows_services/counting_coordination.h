#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "windows_services/driver_service.h"

namespace quillet::test {

// The coordination the driver-service tests run under: a lease that is free unless `busy`, counted
// each time it is asked for, and workers started directly.
class CountingCoordination final : public windows_services::OperationCoordination {
 public:
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override {
    ++acquired;
    if (busy) return fail(ErrorKind::busy, "Another driver or system operation is running.");
    return std::make_shared<int>(0);
  }
  Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram program) override {
    return platform::Child::start(std::move(program));
  }

  bool busy = false;
  int acquired = 0;
};

// The DMTF time CIM reports for a Unix time.
inline std::string dmtf_time(std::time_t unix_seconds) {
  std::tm utc{};
  ::gmtime_r(&unix_seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S.000000+000", &utc);
  return text;
}

}  // namespace quillet::test
