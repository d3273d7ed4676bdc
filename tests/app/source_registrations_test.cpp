#include "app/source_registrations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillet::app {
namespace {

// A download pair reaches its source by the registration's identifier, and the offers it reviews carry
// the scan source's: the two must be one, and no two sources may share one or a command name.
TEST(SourceRegistrations, EachSourceAnswersUnderItsOwnIdentifierAndCommandNames) {
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> command_names;
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    ASSERT_TRUE(source.make_scan_source) << source.id;
    EXPECT_EQ(source.make_scan_source(downloads::production_network_policy())->id(), source.id);
    EXPECT_TRUE(ids.emplace(source.id).second) << source.id;
    if (!source.download_commands) continue;
    EXPECT_TRUE(command_names.emplace(source.download_commands->prepare).second) << source.id;
    EXPECT_TRUE(command_names.emplace(source.download_commands->execute).second) << source.id;
  }
}

}  // namespace
}  // namespace quillet::app
