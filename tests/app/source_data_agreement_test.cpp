#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/source_registrations.h"
#include "context/permissions.h"
#include "model/scan/update_id_grammars.h"
#include "model/scan/update_search.h"

namespace quillet::app {
namespace {

namespace source = model::update_source;

using Words = std::set<std::string, std::less<>>;

Words words_of(std::span<const std::string_view> words) { return {words.begin(), words.end()}; }

std::string listed(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text.empty() ? "none" : text;
}

const source::UpdateIdGrammar* grammar_of(std::string_view id) {
  const auto found = std::ranges::find(source::kExcludableSources, id, &source::UpdateIdGrammar::source);
  return found == source::kExcludableSources.end() ? nullptr : &*found;
}

// The records and the permission list are read below the sources, so they keep the sources'
// identifiers, update-key forms and command names as data of their own. Each side must name
// exactly what the other does: a registration the data lacks would leave its offers unreviewable
// after a restored scan, its exclusions refused or its commands denied to the window, and data
// without a registration would accept what no source answers.
TEST(SourceDataAgreement, TheModelAndThePermissionListNameWhatTheRegistrationsDo) {
  const std::vector<vendors::SourceRegistration> registrations = product_source_registrations();
  Words registered_ids;
  Words registered_commands;
  for (const vendors::SourceRegistration& registration : registrations) {
    const std::string_view id = registration.id;
    registered_ids.emplace(id);
    const bool deployment_row =
        std::ranges::find(source::kDeploymentCatalogRows, id) != source::kDeploymentCatalogRows.end();
    const source::UpdateIdGrammar* grammar = grammar_of(id);
    if (grammar == nullptr && !deployment_row) {
      ADD_FAILURE() << "The source " << id << " is registered, but the model names no source by that identifier.";
    }

    const Words prefixes = words_of(registration.update_key_prefixes);
    const Words components = words_of(registration.update_key_components);
    const Words model_prefixes = grammar == nullptr ? Words{} : words_of(grammar->prefixes);
    const Words model_components = grammar == nullptr ? Words{} : words_of(grammar->components);
    if (prefixes != model_prefixes) {
      ADD_FAILURE() << "The source " << id << " registers the update-key prefixes " << listed(prefixes)
                    << ", but the model's grammar of its identifiers has " << listed(model_prefixes) << ".";
    }
    if (components != model_components) {
      ADD_FAILURE() << "The source " << id << " registers the update-key components " << listed(components)
                    << ", but the model's grammar of its identifiers has " << listed(model_components) << ".";
    }
    if (grammar != nullptr && !prefixes.empty()) {
      const source::UpdateIdForm form =
          components.empty() ? source::UpdateIdForm::DigestAfterPrefix : source::UpdateIdForm::VersionedComponent;
      if (grammar->form != form) {
        ADD_FAILURE() << "The model's grammar of the identifiers of " << id
                      << " has another form than the source's registered update keys.";
      }
    }
    // A restored scan lets the offers of a source with prefixed keys be reviewed again, through
    // the source's own download.
    if (source::is_driver_source(id) && !registration.download_commands) {
      ADD_FAILURE() << "The source " << id << " registers no reviewed download, but the model lets its offers be "
                    << "reviewed after a restored scan.";
    }
    if (!source::is_driver_source(id) && registration.download_commands) {
      ADD_FAILURE() << "The source " << id << " registers a reviewed download, but the model does not let its "
                    << "offers be reviewed after a restored scan.";
    }
    std::vector<std::string_view> commands;
    if (registration.download_commands) {
      commands = {registration.download_commands->prepare, registration.download_commands->execute};
    }
    for (const vendors::CommandGroup& group : registration.command_groups) {
      for (const vendors::GroupCommand& command : group.commands) commands.push_back(command.name);
    }
    if (!registration.library_files_command.empty()) commands.push_back(registration.library_files_command);
    for (const std::string_view command : commands) {
      registered_commands.emplace(command);
      if (std::ranges::find(context::kSourceCommands, command) == context::kSourceCommands.end()) {
        ADD_FAILURE() << "The source " << id << " registers the command " << command
                      << ", which the permission list does not allow the window as a source's command.";
      }
    }
  }

  for (const source::UpdateIdGrammar& grammar : source::kExcludableSources) {
    if (!grammar.prefixes.empty() && !registered_ids.contains(grammar.source)) {
      ADD_FAILURE() << "The model has a grammar of the identifiers of " << grammar.source
                    << ", but no source is registered by that identifier.";
    }
  }
  for (const std::string_view command : context::kSourceCommands) {
    if (!registered_commands.contains(command)) {
      ADD_FAILURE() << "The permission list allows the source command " << command << ", but no source registers it.";
    }
  }
}

}  // namespace
}  // namespace quillet::app
