#include "app/source_registrations.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "vendors/common/source_services.h"

namespace quillet::app {
namespace {

using Names = std::set<std::string, std::less<>>;

// A download pair reaches its source by the registration's identifier, and the offers it reviews carry
// the scan source's: the two must be one, and no two sources may share one or a command name.
TEST(SourceRegistrations, EachSourceAnswersUnderItsOwnIdentifierAndCommandNames) {
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> command_names;
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    ASSERT_TRUE(source.make_scan_source) << source.id;
    EXPECT_EQ(source.make_scan_source(downloads::production_network_policy())->id(), source.id);
    EXPECT_TRUE(ids.emplace(source.id).second) << source.id;
    for (const vendors::CommandGroup& group : source.command_groups) {
      for (const vendors::GroupCommand& command : group.commands) {
        EXPECT_TRUE(command_names.emplace(command.name).second) << command.name;
      }
    }
    if (!source.download_commands) continue;
    EXPECT_TRUE(command_names.emplace(source.download_commands->prepare).second) << source.id;
    EXPECT_TRUE(command_names.emplace(source.download_commands->execute).second) << source.id;
  }
}

// Building a runtime runs nothing, so the lease is never asked for.
class NoCoordination final : public windows_services::OperationCoordination {
 public:
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override {
    return fail(ErrorKind::unavailable, "No lease is lent to this test.");
  }
  Result<platform::Child> spawn_coordinated_worker(platform::ChildProgram) override {
    return fail(ErrorKind::unavailable, "No worker is started in this test.");
  }
};

// The lists read below the sources are held to a registration's command names, so a runtime must
// register exactly those: one it answers beyond them would be denied to the window, and one it lacks
// would be allowed with nothing to answer it.
TEST(SourceRegistrations, EachRuntimeRegistersTheCommandsItsRegistrationNames) {
  NoCoordination coordination;
  const vendors::SourceServices services{.network = downloads::production_network_policy(),
                                         .package_sources = product_package_sources(),
                                         .collect_inventory = []() -> Result<model::Inventory> {
                                           return fail(ErrorKind::unavailable,
                                                       "No inventory is collected in this test.");
                                         },
                                         .pick_folder = [](std::string_view) -> Result<std::filesystem::path> {
                                           return fail(ErrorKind::unavailable, "No folder is chosen in this test.");
                                         },
                                         .pick_json_file = [](std::string_view) -> Result<std::filesystem::path> {
                                           return fail(ErrorKind::unavailable, "No file is chosen in this test.");
                                         },
                                         .coordination = coordination};
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    Names named;
    for (const vendors::CommandGroup& group : source.command_groups) {
      EXPECT_FALSE(group.role.empty()) << source.id;
      EXPECT_FALSE(group.commands.empty()) << source.id << " " << group.role;
      // The page finds each command of a group by its word.
      Names words;
      for (const vendors::GroupCommand& command : group.commands) {
        EXPECT_TRUE(words.emplace(command.word).second) << source.id << " " << group.role << " " << command.word;
        named.emplace(command.name);
      }
    }
    Names registered;
    if (source.make_runtime) {
      const std::unique_ptr<vendors::SourceRuntime> runtime = source.make_runtime(services);
      for (const vendors::SourceCommandHandler& command : runtime->roles().commands) {
        EXPECT_TRUE(registered.emplace(command.name).second) << source.id << " registers " << command.name << " twice.";
      }
    }
    EXPECT_EQ(registered, named) << "The runtime of " << source.id
                                 << " registers other commands than its registration names.";
  }
}

}  // namespace
}  // namespace quillet::app
