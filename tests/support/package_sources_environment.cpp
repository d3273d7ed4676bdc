// Registers each source's description of its packages before any test runs,
// through the same registration the program makes at start.

#include <gtest/gtest.h>

#include "app/source_registrations.h"

namespace quillet::test {
namespace {

class PackageSourcesEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { app::register_package_sources(); }
};

[[maybe_unused]] ::testing::Environment* const kPackageSources =
    ::testing::AddGlobalTestEnvironment(new PackageSourcesEnvironment);

}  // namespace
}  // namespace quillet::test
