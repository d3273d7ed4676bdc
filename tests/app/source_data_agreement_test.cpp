#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/source_registrations.h"
#include "context/permissions.h"
#include "model/scan/update_id_grammars.h"
#include "support/driver_source_rows.h"

namespace quillet::app {
namespace {

namespace source = model::update_source;

using Words = std::set<std::string, std::less<>>;

Words words_of(std::span<const std::string_view> words) { return {words.begin(), words.end()}; }

// The records and rules below the sources read the rows the registrations give, so what remains to
// go wrong is two sources claiming one thing: an identifier, or an update key that two rows accept
// (one prefix beginning another's), which would let an exclusion of one source's offer be read as
// the other's.
TEST(SourceDataAgreement, NoTwoSourcesClaimOneIdentifierOrUpdateKey) {
  const source::SourceRows rows = source_rows_of(product_source_registrations());
  Words sources;
  std::vector<std::pair<std::string_view, std::string_view>> prefixes;
  for (const source::UpdateIdGrammar& grammar : rows.grammars()) {
    EXPECT_TRUE(sources.emplace(grammar.source).second) << "Two rows name the source " << grammar.source << ".";
    for (const std::string_view prefix : grammar.prefixes) {
      EXPECT_FALSE(prefix.empty()) << grammar.source;
      for (const auto& [other_source, other] : prefixes) {
        if (prefix.starts_with(other) || other.starts_with(prefix)) {
          ADD_FAILURE() << "The update keys of " << grammar.source << " (" << prefix << ") and of " << other_source
                        << " (" << other << ") overlap.";
        }
      }
      prefixes.emplace_back(grammar.source, prefix);
    }
    if (grammar.form == source::UpdateIdForm::VersionedComponent) {
      EXPECT_EQ(grammar.prefixes.size(), 1u) << grammar.source;
      EXPECT_FALSE(grammar.components.empty()) << grammar.source;
    }
  }
  Words reported;
  for (const vendors::SourceRegistration& registration : product_source_registrations()) {
    for (const std::string_view id : registration.reported_status_ids) {
      EXPECT_TRUE(reported.emplace(id).second) << "Two sources report the status row " << id << ".";
      EXPECT_TRUE(rows.is_reported_status_id(id)) << id;
    }
  }
  // The sources the model names itself are reported as they are; a source cannot take their names.
  for (const source::UpdateIdGrammar& grammar : source::kModelUpdateIdGrammars) {
    EXPECT_FALSE(reported.contains(grammar.source)) << grammar.source;
    EXPECT_TRUE(rows.is_reported_status_id(grammar.source)) << grammar.source;
  }
}

// A restored scan lets the offers of a source with prefixed keys be reviewed again, through the
// source's own download, so each such source must register one, and only they.
TEST(SourceDataAgreement, EveryDriverSourceHasItsReviewedDownload) {
  const source::SourceRows rows = source_rows_of(product_source_registrations());
  for (const vendors::SourceRegistration& registration : product_source_registrations()) {
    EXPECT_EQ(rows.is_driver_source(registration.id), registration.download_commands.has_value())
        << "The source " << registration.id << " has update keys of its own "
        << (registration.download_commands ? "nowhere, but a reviewed download" : "but no reviewed download") << ".";
  }
}

// The tests of the records and rules below the sources link no source and read a copy of some
// registrations' rows: each row there must say what its registration does, or those tests would
// prove rules over forms no source answers. A new source need not be copied there: those tests
// prove the forms, not the list of sources.
TEST(SourceDataAgreement, TheTestsRowsSayWhatTheirRegistrationsDo) {
  const source::SourceRows registered = source_rows_of(product_source_registrations());
  const source::SourceRows copied = test_support::driver_source_rows();
  for (const source::UpdateIdGrammar& copy : copied.grammars()) {
    const source::UpdateIdGrammar* grammar = registered.find(copy.source);
    ASSERT_NE(grammar, nullptr) << "The tests' rows name " << copy.source << ", which no source registers.";
    EXPECT_EQ(copy.form, grammar->form) << copy.source;
    EXPECT_EQ(words_of(copy.prefixes), words_of(grammar->prefixes)) << copy.source;
    EXPECT_EQ(words_of(copy.components), words_of(grammar->components)) << copy.source;
  }
  for (const std::string_view id : copied.reported_status_ids()) {
    EXPECT_TRUE(registered.is_reported_status_id(id))
        << "The tests' rows name the status row " << id << ", which no source registers.";
  }
}

// The elevated worker of a source's installation is started with the switch its registration names,
// and the command line takes a switch as a worker's by that name: the step must answer it, and no
// two sources may share one.
TEST(SourceDataAgreement, EachInstallationWorkerAnswersTheRoleItsRegistrationNames) {
  Words roles;
  for (const vendors::SourceRegistration& registration : product_source_registrations()) {
    EXPECT_EQ(registration.install_worker_role.empty(), !registration.make_protected_install_step) << registration.id;
    if (!registration.make_protected_install_step) continue;
    EXPECT_EQ(registration.make_protected_install_step({})->role(), registration.install_worker_role)
        << registration.id;
    EXPECT_TRUE(registration.install_worker_role.starts_with("--")) << registration.id;
    EXPECT_TRUE(roles.emplace(registration.install_worker_role).second) << registration.install_worker_role;
  }
}

// The permission list and the command table take the sources' commands from their registrations
// beside the window's own: a source that names one of the window's commands or another source's
// would answer in its place, so every name is a source's own.
TEST(SourceDataAgreement, EverySourceCommandIsItsOwn) {
  Words registered_commands;
  for (const vendors::SourceRegistration& registration : product_source_registrations()) {
    std::vector<std::string_view> commands;
    if (registration.download_commands) {
      commands = {registration.download_commands->prepare, registration.download_commands->execute};
    }
    for (const vendors::CommandGroup& group : registration.command_groups) {
      for (const vendors::GroupCommand& command : group.commands) commands.push_back(command.name);
    }
    if (!registration.library_files_command.empty()) commands.push_back(registration.library_files_command);
    for (const std::string_view command : commands) {
      EXPECT_TRUE(registered_commands.emplace(command).second)
          << "The source " << registration.id << " registers the command " << command << ", which another names.";
      EXPECT_FALSE(std::ranges::binary_search(context::kWindowCommands, command))
          << "The source " << registration.id << " registers the window's own command " << command << ".";
    }
  }
  Words listed;
  for (const std::string_view command : source_command_names()) listed.emplace(command);
  EXPECT_EQ(listed, registered_commands);
  EXPECT_TRUE(std::ranges::is_sorted(source_command_names()));
}

// The window of this build is allowed its own commands, the sources' and twelve of the framework.
TEST(SourceDataAgreement, TheMainWindowIsAllowedTheProductsCommands) {
  const std::vector<std::string_view> own = context::own_commands(source_command_names());
  EXPECT_EQ(own.size(), 95u);
  const Result<context::PermissionAuthority> authority =
      context::resolve_permissions(context::permission_manifests(own), context::main_capability(own));
  ASSERT_TRUE(authority) << authority.error().text;
  EXPECT_EQ(authority->allowed.size(), 107u);
  for (const std::string_view command : source_command_names()) {
    EXPECT_TRUE(authority->allowed.contains(command)) << command;
  }
}

}  // namespace
}  // namespace quillet::app
