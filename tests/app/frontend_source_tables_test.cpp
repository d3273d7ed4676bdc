// The page's tables of the driver sources are a module generated from the registrations, so that
// the page and the back end cannot disagree on a command name or a source. After a change to a
// registration, write the module again with
//   QUILLET_RECORD_SOURCE_TABLES=1 build/dev/tests/app/console_tests --gtest_filter='FrontEndSourceTables.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/source_registrations.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordVariable = "QUILLET_RECORD_SOURCE_TABLES";

fs::path module_path() { return fs::path(QUILLET_FRONTEND_SOURCE_DIR) / "shared/generated/sources.js"; }

// A registration's texts are plain words; one the module could not hold in single quotes fails.
std::string quoted(std::string_view text) {
  for (const char c : text) {
    if (c == '\'' || c == '\\' || c < 0x20 || c > 0x7E) ADD_FAILURE() << "The text " << text << " is not a plain word.";
  }
  return "'" + std::string(text) + "'";
}

// A group's word, or a command's in it, is a key the page names without quotes.
std::string_view identifier(std::string_view word) {
  const bool plain = !word.empty() && std::isalpha(static_cast<unsigned char>(word.front())) != 0 &&
                     std::ranges::all_of(word, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (!plain) ADD_FAILURE() << "The word " << word << " is not a plain identifier.";
  return word;
}

std::string generated_module(const std::vector<vendors::SourceRegistration>& registrations) {
  std::ostringstream out;
  out << "// Generated from the driver source registrations (src/app/source_registrations.cpp); do not edit.\n"
         "// The C++ test FrontEndSourceTables.* fails when this file differs from what the registrations\n"
         "// produce; write it again with\n"
         "//   "
      << kRecordVariable << "=1 build/dev/tests/app/console_tests --gtest_filter='FrontEndSourceTables.*'\n\n";

  out << "// The sources whose offers the page reviews and downloads through the source's own two commands:\n"
         "// `confirm` when the download takes an explicit confirmation in place of a licence acceptance,\n"
         "// `batched` when one review holds several of the source's offers, `ask` when the user confirms each\n"
         "// of its downloads, even in a sequence that runs other reviews by themselves.\n"
         "export const SOURCE_REVIEWS = {\n";
  for (const vendors::SourceRegistration& registration : registrations) {
    if (!registration.download_commands) continue;
    const vendors::DownloadCommandNames& commands = *registration.download_commands;
    out << "  " << quoted(registration.id) << ": { prepare: " << quoted(commands.prepare)
        << ", execute: " << quoted(commands.execute)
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
    out << "  " << quoted(registration.id) << ": {\n";
    for (const vendors::CommandGroup& group : registration.command_groups) {
      out << "    " << identifier(group.role) << ": {";
      for (std::size_t i = 0; i < group.commands.size(); ++i) {
        out << (i == 0 ? " " : ", ") << identifier(group.commands[i].word) << ": " << quoted(group.commands[i].name);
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
      out << "  " << quoted(registration.id) << ": " << quoted(registration.label) << ",\n";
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
      out << "  [" << quoted(prefix) << ", " << quoted(maker) << ", " << quoted(source) << "],\n";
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
        ADD_FAILURE() << registration.id << "'s LAN installation prefix " << prefix
                      << " is not one of its update-key prefixes.";
    }
    if (registration.lan_install_key_prefixes.empty()) continue;
    if (registration.lan_install_key_prefixes.size() > 1)
      ADD_FAILURE() << registration.id << " has several LAN installation prefixes; the page's table holds one.";
    out << "  " << quoted(registration.id) << ": " << quoted(registration.lan_install_key_prefixes.front()) << ",\n";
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
    ADD_FAILURE() << "Several sources bring a driver files check; the page's module names one.";
  out << "// The source whose library packages have their driver files checked, and the command that checks them.\n"
         "export const LIBRARY_FILES_CHECK = ";
  if (files_checks.empty()) {
    out << "null;\n";
  } else {
    out << "{ source: " << quoted(files_checks.front()->id)
        << ", command: " << quoted(files_checks.front()->library_files_command) << " };\n";
  }
  return out.str();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FrontEndSourceTables, TheCommittedModuleIsWhatTheRegistrationsProduce) {
  const std::string expected = generated_module(product_source_registrations());
  const char* record = std::getenv(kRecordVariable.data());
  if (record != nullptr && std::string_view(record) == "1") {
    fs::create_directories(module_path().parent_path());
    std::ofstream(module_path(), std::ios::binary | std::ios::trunc) << expected;
    GTEST_SKIP() << "Wrote " << module_path().string() << ".";
  }
  ASSERT_TRUE(fs::exists(module_path())) << module_path().string() << " is missing; write it with " << kRecordVariable
                                         << "=1.";
  EXPECT_EQ(read_file(module_path()), expected)
      << module_path().string() << " differs from what the source registrations produce; write it again with "
      << kRecordVariable << "=1.";
}

}  // namespace
}  // namespace quillet::app
