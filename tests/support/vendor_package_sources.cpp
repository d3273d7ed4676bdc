/*
 * Turns a list of registration functions into a googletest global environment whose set-up calls
 * each one and moves its package descriptions into the shared registry.
 */
#include "support/vendor_package_sources.h"

#include <utility>
#include <vector>

#include "downloads/package_sources.h"

namespace quillet::test {
namespace {

class VendorPackageSources final : public ::testing::Environment {
 public:
  explicit VendorPackageSources(std::vector<MakeRegistration> sources) : sources_(std::move(sources)) {}

  void SetUp() override {
    downloads::PackageSources& packages = downloads::package_sources();
    for (const MakeRegistration make : sources_) {
      for (downloads::PackageSource& package : make().package_sources) packages.add(std::move(package));
    }
  }

 private:
  std::vector<MakeRegistration> sources_;
};

}  // namespace

::testing::Environment* add_package_sources_environment(std::initializer_list<MakeRegistration> sources) {
  // googletest takes ownership of the environment and deletes it, so callers must not; call this
  // before RUN_ALL_TESTS.
  return ::testing::AddGlobalTestEnvironment(new VendorPackageSources(sources));
}

}  // namespace quillet::test
