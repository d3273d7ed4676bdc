#include "app/frontend_source_tables.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace quillet::app {
namespace {

// What the module's tables hold of the registrations, written as it goes. The first text the
// module could not hold stops the writing and becomes the failure.
class ModuleWriter {
 public:
  std::ostringstream out;

  // A registration's texts are plain words, which the module holds in single quotes.
  std::string quoted(std::string_view source, std::string_view text) {
    const bool plain =
        std::ranges::none_of(text, [](char c) { return c == '\'' || c == '\\' || c < 0x20 || c > 0x7E; });
    if (!plain) refuse(source, "the text \"" + std::string(text) + "\" is not a plain word");
    return "'" + std::string(text) + "'";
  }

  // A group's word, or a command's in it, is a key the page names without quotes.
  std::string_view identifier(std::string_view source, std::string_view word) {
    const bool plain =
        !word.empty() && std::isalpha(static_cast<unsigned char>(word.front())) != 0 &&
        std::ranges::all_of(word, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (!plain) refuse(source, "the word \"" + std::string(word) + "\" is not a plain identifier");
    return word;
  }

  void refuse(std::string_view source, std::string_view why) {
    if (failure.empty())
      failure =
          "The source " + std::string(source) + " cannot be written to the page's tables: " + std::string(why) + ".";
  }

  std::string failure;
};

}  // namespace

Result<std::string> frontend_source_tables(std::span<const vendors::SourceRegistration> registrations) {
  ModuleWriter writer;
  std::ostringstream& out = writer.out;
  out << "// Generated from the driver source registrations (src/app/source_registrations.cpp) by the build\n"
         "// (tools/source_tables), before it bundles the front-end; do not edit.\n\n";

  out << "// Every registered source, in report order.\n"
         "export const REGISTERED_SOURCE_IDS = [\n";
  for (const vendors::SourceRegistration& registration : registrations) {
    out << "  " << writer.quoted(registration.id, registration.id) << ",\n";
  }
  out << "];\n\n";

  out << "// The sources whose offers the page reviews and downloads through the source's own two commands:\n"
         "// `confirm` when the download takes an explicit confirmation in place of a licence acceptance,\n"
         "// `batched` when one review holds several of the source's offers, `ask` when the user confirms each\n"
         "// of its downloads, even in a sequence that runs other reviews by themselves.\n"
         "export const SOURCE_REVIEWS = {\n";
  for (const vendors::SourceRegistration& registration : registrations) {
    if (!registration.download_commands) continue;
    const vendors::DownloadCommandNames& commands = *registration.download_commands;
    const std::string_view id = registration.id;
    out << "  " << writer.quoted(id, id) << ": { prepare: " << writer.quoted(id, commands.prepare)
        << ", execute: " << writer.quoted(id, commands.execute)
        << ", confirm: " << (commands.consent == vendors::DownloadConsent::Confirmation ? "true" : "false")
        << ", batched: " << (commands.reviews_several_offers ? "true" : "false")
        << ", ask: " << (commands.confirmed_each_time ? "true" : "false") << " },\n";
  }
  out << "};\n\n";

  out << "// The commands of the sources' own beyond their reviewed downloads, by the page's word for each\n"
         "// group it offers together and for each command in it.\n"
         "export const SOURCE_COMMANDS = {\n";
  for (const vendors::SourceRegistration& registration : registrations) {
    if (registration.command_groups.empty()) continue;
    const std::string_view id = registration.id;
    out << "  " << writer.quoted(id, id) << ": {\n";
    for (const vendors::CommandGroup& group : registration.command_groups) {
      out << "    " << writer.identifier(id, group.role) << ": {";
      for (std::size_t i = 0; i < group.commands.size(); ++i) {
        out << (i == 0 ? " " : ", ") << writer.identifier(id, group.commands[i].word) << ": "
            << writer.quoted(id, group.commands[i].name);
      }
      out << " },\n";
    }
    out << "  },\n";
  }
  out << "};\n\n";

  out << "// The page's names of the sources in its lists.\n"
         "export const REGISTERED_SOURCE_LABELS = {\n";
  for (const vendors::SourceRegistration& registration : registrations) {
    if (!registration.label.empty())
      out << "  " << writer.quoted(registration.id, registration.id) << ": "
          << writer.quoted(registration.id, registration.label) << ",\n";
  }
  out << "};\n\n";

  // A library entry's offer key is a prefix and a digest: a prefix of the library's offers, or of
  // the source's update keys of that form.
  out << "// The maker that an offer key's prefix names, by the word its packages are registered under,\n"
         "// and the source that registers its packages.\n"
         "export const OFFER_KEY_WORDS = [\n";
  std::set<std::string_view> written;
  auto word = [&](std::string_view prefix, std::string_view maker, std::string_view source) {
    if (written.insert(prefix).second)
      out << "  [" << writer.quoted(source, prefix) << ", " << writer.quoted(source, maker) << ", "
          << writer.quoted(source, source) << "],\n";
  };
  for (const vendors::SourceRegistration& registration : registrations) {
    for (const downloads::PackageSource& package : registration.package_sources) {
      for (const downloads::LibraryOfferRule& rule : package.library_offers)
        word(rule.prefix, package.manufacturer, registration.id);
    }
    if (registration.package_sources.empty() || !registration.update_key_components.empty()) continue;
    for (const std::string_view prefix : registration.update_key_prefixes) {
      word(prefix, registration.package_sources.front().manufacturer, registration.id);
    }
  }
  out << "];\n\n";

  out << "// The update-key prefix of the archives whose LAN installation the page reviews, by the source\n"
         "// that offers them.\n"
         "export const LAN_INSTALL_KEY_PREFIXES = {\n";
  // The page's table holds one prefix for each source that has the review.
  for (const vendors::SourceRegistration& registration : registrations) {
    for (const std::string_view prefix : registration.lan_install_key_prefixes) {
      if (std::ranges::find(registration.update_key_prefixes, prefix) == registration.update_key_prefixes.end())
        writer.refuse(registration.id, "its LAN installation prefix is not one of its update-key prefixes");
    }
    if (registration.lan_install_key_prefixes.empty()) continue;
    if (registration.lan_install_key_prefixes.size() > 1)
      writer.refuse(registration.id, "it has several LAN installation prefixes, and the page's table holds one");
    out << "  " << writer.quoted(registration.id, registration.id) << ": "
        << writer.quoted(registration.id, registration.lan_install_key_prefixes.front()) << ",\n";
  }
  out << "};\n\n";

  // The window answers the driver files check of every registration that brings library checks;
  // the page's module names one such source.
  std::vector<const vendors::SourceRegistration*> files_checks;
  for (const vendors::SourceRegistration& registration : registrations) {
    if (registration.make_library_checks && !registration.library_files_command.empty())
      files_checks.push_back(&registration);
  }
  if (files_checks.size() > 1)
    writer.refuse(files_checks[1]->id, "another source brings a driver files check, and the page's module names one");
  out << "// The source whose library packages have their driver files checked, and the command that checks them.\n"
         "export const LIBRARY_FILES_CHECK = ";
  if (files_checks.empty()) {
    out << "null;\n";
  } else {
    const vendors::SourceRegistration& files_check = *files_checks.front();
    out << "{ source: " << writer.quoted(files_check.id, files_check.id)
        << ", command: " << writer.quoted(files_check.id, files_check.library_files_command) << " };\n";
  }
  if (!writer.failure.empty()) return fail(writer.failure);
  return out.str();
}

}  // namespace quillet::app
