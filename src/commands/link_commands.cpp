// The maker's terms page and a prefilled support request, handed to the user's browser or mail
// program. They take no managed state and leave nothing behind in the application.

#include "broker/companion_status.h"
#include "commands/command_bodies.h"

namespace quillet::commands {

Result<bool> open_issue_report() {
  if (broker::open_official_website(broker::kSupportMailLink)) return true;
  // Without a mail program the product page, which names the other ways to reach the maker.
  if (auto opened = broker::open_official_website(broker::kProductPage); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return false;
}

Result<std::string> open_terms_command(CommandRequest&) {
  if (auto opened = broker::open_official_website(broker::kTermsPage); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return std::string("null");
}

Result<std::string> open_support_command(CommandRequest&) {
  auto mailed = open_issue_report();
  if (!mailed) return std::unexpected(std::move(mailed.error()));
  return std::string(*mailed ? "true" : "false");
}

}  // namespace quillet::commands
