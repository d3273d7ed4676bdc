// The source's package descriptions, registered before its tests run as the program registers them.

#include "support/vendor_package_sources.h"
#include "vendors/amd/amd_registration.h"

namespace quillet::test {
namespace {

[[maybe_unused]] ::testing::Environment* const kPackageSources =
    add_package_sources_environment({vendors::amd::amd_chipset_registration, vendors::amd::amd_graphics_registration});

}  // namespace
}  // namespace quillet::test
