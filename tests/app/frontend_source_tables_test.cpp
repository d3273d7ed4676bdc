// The page's tables of the driver sources are a module the build writes from the registrations
// (tools/source_tables) before it bundles the front-end, so that the page and the back end cannot
// disagree on a command name or a source.

#include "app/frontend_source_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/source_registrations.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The folder comes from a macro fixed when the test is built, so the result does not depend on the
// directory the test is started from.
fs::path module_path() { return fs::path(QUILLET_FRONTEND_SOURCE_DIR) / "shared/generated/sources.js"; }

// Binary mode keeps line endings untranslated, so the comparison with the generated text is byte
// for byte. A file that cannot be opened gives an empty string and no error, which is why the
// caller checks that the file exists first.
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

// A registration of one board source, as the case changes it.
vendors::SourceRegistration board_source(const std::function<void(vendors::SourceRegistration&)>& change) {
  // The id matters to the assertions below: it is the name the refusal must cite and the key of
  // the written row. The change runs after these defaults are set, so a case alters only the
  // fields it touches.
  vendors::SourceRegistration registration{.id = "board-official", .make_scan_source = {}, .coverage = {}};
  change(registration);
  return registration;
}

// A text the module cannot hold as it is stops the whole module, naming the source, rather than
// writing a table the page would read wrongly.
TEST(FrontEndSourceTables, RefusesARegistrationTheModuleCannotHold) {
  // The prefix and command arrays are static so that the lambdas below can use them without
  // capturing anything, and so that they outlive each registration that refers to them.
  static constexpr std::array<std::string_view, 1> kPrefixes{"board:lan:"};
  static constexpr std::array<std::string_view, 1> kWifiPrefixes{"board:wifi:"};
  static constexpr std::array<std::string_view, 2> kTwoPrefixes{"board:lan:", "board:lan2:"};
  // Only the space in the word is out of order here; the name is plain, so the word alone can
  // cause the refusal.
  static constexpr std::array<vendors::GroupCommand, 1> kSpacedWord{
      vendors::GroupCommand{.word = "pre pare", .name = "a"}};
  static constexpr std::array<vendors::CommandGroup, 1> kSpacedCommand{
      vendors::CommandGroup{.role = "library", .commands = kSpacedWord}};
  // A well-formed command, so that in the group below the role's leading digit is the only thing
  // left to refuse.
  static constexpr std::array<vendors::GroupCommand, 1> kPlainWord{vendors::GroupCommand{.word = "list", .name = "a"}};
  static constexpr std::array<vendors::CommandGroup, 1> kDigitRole{
      vendors::CommandGroup{.role = "2library", .commands = kPlainWord}};
  const std::vector<std::pair<std::string_view, std::function<void(vendors::SourceRegistration&)>>> cases{
      {"a quote in its label", [](auto& r) { r.label = "Board's official"; }},
      {"a backslash in its label", [](auto& r) { r.label = "Board\\official"; }},
      {"a line break in its label", [](auto& r) { r.label = "Board\nofficial"; }},
      {"a letter outside ASCII in its label", [](auto& r) { r.label = "Bo\xC3\xA4rd"; }},
      {"a space in a command's word", [](auto& r) { r.command_groups = kSpacedCommand; }},
      {"a group's word starting with a digit", [](auto& r) { r.command_groups = kDigitRole; }},
      {"a LAN prefix not among its update-key prefixes",
       [](auto& r) {
         // Both prefixes are well formed and there is one of each; what fails is that board:wifi:
         // does not appear in the update-key list, which holds only board:lan:.
         r.update_key_prefixes = kPrefixes;
         r.lan_install_key_prefixes = kWifiPrefixes;
       }},
      {"two LAN prefixes", [](auto& r) {
         // The same two prefixes go into both lists, so membership holds and the count of two is
         // the only reason to refuse.
         r.update_key_prefixes = kTwoPrefixes;
         r.lan_install_key_prefixes = kTwoPrefixes;
       }}};
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    const std::array<vendors::SourceRegistration, 1> registrations{board_source(change)};
    const Result<std::string> module = frontend_source_tables(registrations);
    // A failed ASSERT leaves the whole test, not just this round, so the cases after it do not
    // run; the trace above tells which case stopped it.
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().kind, ErrorKind::invalid);
    EXPECT_TRUE(module.error().text.starts_with("The source board-official cannot be written to the page's tables: "))
        << module.error().text;
  }
  // The counterpart to the refusals: the same base registration with a plain label and one LAN
  // prefix that is also an update-key prefix must be accepted.
  const std::array<vendors::SourceRegistration, 1> fitting{board_source([](auto& r) {
    r.label = "Board official";
    r.update_key_prefixes = kPrefixes;
    r.lan_install_key_prefixes = kPrefixes;
  })};
  const Result<std::string> module = frontend_source_tables(fitting);
  ASSERT_TRUE(module) << module.error().text;
  // The row maps the source's id to its single LAN prefix, both in single quotes, and the match
  // includes the indent, the comma and the line break.
  EXPECT_TRUE(module->contains("  'board-official': 'board:lan:',\n")) << *module;
}

}  // namespace
}  // namespace quillet::app
