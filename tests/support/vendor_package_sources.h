#pragma once

// Registers the descriptions of one vendor's packages before any test runs, as the program does at
// start for every source, so that a vendor's tests link that vendor only. The tests of the shared
// areas take every source's through the program's own registration (package_sources_environment.cpp).

#include <gtest/gtest.h>

#include <initializer_list>

#include "vendors/common/source_registration.h"

namespace quillet::test {

using MakeRegistration = vendors::SourceRegistration (*)();

::testing::Environment* add_package_sources_environment(std::initializer_list<MakeRegistration> sources);

}  // namespace quillet::test
