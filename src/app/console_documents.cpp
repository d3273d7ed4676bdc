/*
 * Turns each console record into its JSON text through the one checked writer, whose refusal
 * reaches the caller unchanged. The overload is chosen by the record's type, and only the network
 * record is altered before it is written.
 */
#include "app/console_documents.h"
#include "json/record.h"

namespace quillet::app {

Result<std::string> write_console_document(const model::Inventory& inventory) { return json::write_checked(inventory); }

Result<std::string> write_console_document(const std::vector<model::Update>& updates) {
  return json::write_checked(updates);
}

Result<std::string> write_console_document(const windows_services::NetworkDiagnostics& diagnostics) {
  // The console tests neither reachability nor name resolution, whatever the record holds.
  windows_services::NetworkDiagnostics shown = diagnostics;
  // Both fields take the values of a default-constructed record, so the output follows the
  // record's own defaults. The caller's record stays untouched because only the copy changes.
  shown.internet_reachability = windows_services::NetworkDiagnostics{}.internet_reachability;
  shown.dns_resolution = windows_services::NetworkDiagnostics{}.dns_resolution;
  return json::write_checked(shown);
}

Result<std::string> write_console_document(const model::LifecycleResponse& response) {
  return json::write_checked(response);
}

Result<std::string> write_console_document(const ProviderDiscovery& discovery) {
  return json::write_checked(discovery);
}

Result<std::string> write_console_document(const model::PublisherIdentity& identity) {
  return json::write_checked(identity);
}

}  // namespace quillet::app
