// The page's tables of the driver sources are a module the build writes from the registrations
// (tools/source_tables) before it bundles the front-end, so that the page and the back end cannot
// disagree on a command name or a source.

#include "app/frontend_source_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/source_registrations.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

fs::path module_path() { return fs::path(QUILLET_FRONTEND_SOURCE_DIR) / "shared/generated/sources.js"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FrontEndSourceTables, TheWrittenModuleIsWhatTheRegistrationsProduce) {
  const Result<std::string> expected = frontend_source_tables(product_source_registrations());
  ASSERT_TRUE(expected) << expected.error().text;
  ASSERT_TRUE(fs::exists(module_path())) << module_path().string()
                                         << " is missing; the build target frontend_source_tables writes it.";
  EXPECT_EQ(read_file(module_path()), *expected)
      << module_path().string() << " differs from what the source registrations produce; the build target "
      << "frontend_source_tables writes it again.";
}

// A text the module cannot hold as it is stops the whole module, naming the source, rather than
// writing a table the page would read wrongly.
TEST(FrontEndSourceTables, RefusesARegistrationTheModuleCannotHold) {
  static constexpr std::array<std::string_view, 1> kPrefixes{"board:lan:"};
  static constexpr std::array<vendors::GroupCommand, 1> kSpacedWord{
      vendors::GroupCommand{.word = "pre pare", .name = "a"}};
  static constexpr std::array<vendors::CommandGroup, 1> kSpacedCommand{
      vendors::CommandGroup{.role = "library", .commands = kSpacedWord}};
  static constexpr std::array<vendors::GroupCommand, 1> kPlainWord{vendors::GroupCommand{.word = "list", .name = "a"}};
  static constexpr std::array<vendors::CommandGroup, 1> kDigitRole{
      vendors::CommandGroup{.role = "2library", .commands = kPlainWord}};
  struct Case {
    std::string_view what;
    vendors::SourceRegistration registration;
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> built;
    built.push_back({"a quote in its label", {.id = "board-official", .label = "Board's official"}});
    built.push_back({"a backslash in its label", {.id = "board-official", .label = "Board\\official"}});
    built.push_back({"a line break in its label", {.id = "board-official", .label = "Board\nofficial"}});
    built.push_back({"a letter outside ASCII in its label", {.id = "board-official", .label = "Bo\xC3\xA4rd"}});
    built.push_back({"a space in a command's word", {.id = "board-official", .command_groups = kSpacedCommand}});
    built.push_back({"a group's word starting with a digit", {.id = "board-official", .command_groups = kDigitRole}});
    built.push_back(
        {"a LAN prefix not among its update-key prefixes",
         {.id = "board-official", .update_key_prefixes = kPrefixes, .lan_install_key_prefix = "board:wifi:"}});
    return built;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<vendors::SourceRegistration, 1> registrations{c.registration};
    const Result<std::string> module = frontend_source_tables(registrations);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, ErrorKind::invalid);
    EXPECT_TRUE(module.error().text.starts_with("The source board-official cannot be written to the page's tables: "))
        << module.error().text;
  }
  const std::array<vendors::SourceRegistration, 1> fitting{
      vendors::SourceRegistration{.id = "board-official",
                                  .label = "Board official",
                                  .update_key_prefixes = kPrefixes,
                                  .lan_install_key_prefix = "board:lan:"}};
  const Result<std::string> module = frontend_source_tables(fitting);
  ASSERT_TRUE(module) << module.error().text;
  EXPECT_TRUE(module->contains("  'board-official': 'board:lan:',\n")) << *module;
}

}  // namespace
}  // namespace quillet::app
