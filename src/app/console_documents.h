#pragma once

// The one-line JSON documents that the console modes print: the compact forms of
// the records' own key tables, which the front-end's answers share.

#include <string>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/catalog/download_receipt.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "vendors/oem/oem_discovery.h"
#include "windows_services/network_diagnostics.h"

namespace quillet::app {

// The deployment-catalog discovery over the current inventory: its source's
// status, then the offers found.
using ProviderDiscovery = vendors::oem::ProviderDiscovery;

// Each answers the whole document, without its final line feed, or the JSON
// writer's refusal of a text that is not UTF-8.
Result<std::string> write_console_document(const model::Inventory& inventory);
Result<std::string> write_console_document(const std::vector<model::Update>& updates);
Result<std::string> write_console_document(const windows_services::NetworkDiagnostics& diagnostics);
Result<std::string> write_console_document(const model::LifecycleResponse& response);
Result<std::string> write_console_document(const ProviderDiscovery& discovery);
Result<std::string> write_console_document(const model::PublisherIdentity& identity);

}  // namespace quillet::app
