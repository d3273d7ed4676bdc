#include "app/console_documents.h"

#include <optional>
#include <string_view>

#include "json/writer.h"

namespace quillet::app {
namespace {

// The buffer a document starts in; it grows as the document needs.
constexpr std::size_t kInitialDocumentBytes = 128;

// Member writers over one json::Writer, in the vocabulary of the document tables.
class Document {
 public:
  Document() : writer_(text_) { text_.reserve(kInitialDocumentBytes); }

  json::Writer& writer() { return writer_; }

  void text(std::string_view key, std::string_view value) {
    writer_.key(key);
    writer_.string(value);
  }
  void text_or_null(std::string_view key, const std::optional<std::string>& value) {
    writer_.key(key);
    value ? writer_.string(*value) : writer_.null();
  }
  void text_when_present(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    writer_.key(key);
    writer_.begin_array();
    for (const std::string& value : values) writer_.string(value);
    writer_.end_array();
  }
  void number(std::string_view key, std::uint64_t value) {
    writer_.key(key);
    writer_.unsigned_integer(value);
  }
  template <class T>
  void number_or_null(std::string_view key, const std::optional<T>& value) {
    writer_.key(key);
    if (!value) {
      writer_.null();
    } else if constexpr (std::is_signed_v<T>) {
      writer_.signed_integer(*value);
    } else {
      writer_.unsigned_integer(*value);
    }
  }
  void boolean(std::string_view key, bool value) {
    writer_.key(key);
    writer_.boolean(value);
  }
  void boolean_or_null(std::string_view key, std::optional<bool> value) {
    writer_.key(key);
    value ? writer_.boolean(*value) : writer_.null();
  }
  template <class T, class WriteOne>
  void list(std::string_view key, const std::vector<T>& values, WriteOne write_one) {
    if (!key.empty()) writer_.key(key);
    writer_.begin_array();
    for (const T& value : values) write_one(*this, value);
    writer_.end_array();
  }

  Result<std::string> finish() {
    if (auto checked = writer_.check(); !checked) return std::unexpected(checked.error());
    return std::move(text_);
  }

 private:
  std::string text_;
  json::Writer writer_;
};

void write_machine(Document& out, const model::Machine& machine) {
  out.writer().begin_object();
  out.text("manufacturer", machine.manufacturer);
  out.text("model", machine.model);
  out.text_when_present("baseboardProduct", machine.baseboard_product);
  out.text_when_present("baseboardManufacturer", machine.baseboard_manufacturer);
  out.text("os", machine.os);
  out.number("build", machine.build);
  out.text("architecture", machine.architecture);
  out.writer().end_object();
}

void write_device(Document& out, const model::Device& device) {
  out.writer().begin_object();
  out.text("id", device.id);
  out.text("name", device.name);
  out.text("class", device.device_class);
  out.text("manufacturer", device.manufacturer);
  out.texts("hardwareIds", device.hardware_ids);
  if (!device.compatible_ids.empty()) out.texts("compatibleIds", device.compatible_ids);
  out.text_or_null("driverVersion", device.driver_version);
  out.text_or_null("driverDate", device.driver_date);
  out.text_or_null("provider", device.provider);
  out.text_or_null("inf", device.inf);
  out.boolean_or_null("signed", device.is_signed);
  out.boolean("present", device.present);
  out.number("problemCode", device.problem_code);
  out.writer().end_object();
}

void write_update(Document& out, const model::Update& update) {
  out.writer().begin_object();
  out.text("id", update.id);
  out.text("title", update.title);
  out.text("provider", update.provider);
  out.text_or_null("version", update.version);
  out.number("sizeBytes", update.size_bytes);
  out.texts("deviceIds", update.device_ids);
  out.text_or_null("hardwareId", update.hardware_id);
  out.text_or_null("driverClass", update.driver_class);
  out.text("source", update.source);
  out.boolean("canDownload", update.can_download);
  out.boolean("canInstall", update.can_install);
  out.boolean("ignored", update.ignored);
  out.text_or_null("packageSha256", update.package_sha256);
  out.text("note", update.note);
  out.writer().end_object();
}

void write_finding(Document& out, const windows_services::DiagnosticFinding& finding) {
  out.writer().begin_object();
  out.text("code", finding.code);
  out.text("severity", finding.severity);
  out.text("title", finding.title);
  out.text("detail", finding.detail);
  out.writer().end_object();
}

void write_adapter(Document& out, const windows_services::NetworkAdapter& adapter) {
  out.writer().begin_object();
  out.text("name", adapter.name);
  out.text("kind", adapter.kind);
  out.text("linkState", adapter.link_state);
  out.number("ipv4AddressCount", adapter.ipv4_address_count);
  out.number("ipv6AddressCount", adapter.ipv6_address_count);
  out.boolean("ipv4LinkLocal", adapter.ipv4_link_local);
  out.boolean("ipv6LinkLocal", adapter.ipv6_link_local);
  out.number("tentativeOrDuplicateAddressCount", adapter.tentative_or_duplicate_address_count);
  out.number("gatewayCount", adapter.gateway_count);
  out.number("dnsServerCount", adapter.dns_server_count);
  out.list("findings", adapter.findings, write_finding);
  out.writer().end_object();
}

std::string_view routing_status_text(model::NetworkRoutingStatus status) {
  return status == model::NetworkRoutingStatus::Observed ? "observed" : "unavailable";
}

std::string_view action_text(model::LifecycleAction action) {
  switch (action) {
    case model::LifecycleAction::Prepare: return "prepare";
    case model::LifecycleAction::Download: return "download";
    case model::LifecycleAction::Install: return "install";
    case model::LifecycleAction::RecoveryList: return "recoveryList";
    case model::LifecycleAction::ReadResult: return "readResult";
  }
  return "";
}

void write_driver_state(Document& out, const model::DriverState& state) {
  out.writer().begin_object();
  out.text("deviceId", state.device_id);
  out.text_or_null("inf", state.inf);
  out.text_or_null("version", state.version);
  out.text_or_null("provider", state.provider);
  out.number("problemCode", state.problem_code);
  out.writer().end_object();
}

void write_lifecycle_update(Document& out, const model::LifecycleUpdate& update) {
  out.writer().begin_object();
  out.text("id", update.id);
  out.text("title", update.title);
  out.text("provider", update.provider);
  out.text("hardwareId", update.hardware_id);
  out.texts("deviceIds", update.device_ids);
  out.number("sizeBytes", update.size_bytes);
  out.boolean("downloaded", update.downloaded);
  out.boolean("eulaAccepted", update.eula_accepted);
  out.text_or_null("eulaText", update.eula_text);
  out.texts("backupInfs", update.backup_infs);
  out.text("status", update.status);
  out.number_or_null("resultCode", update.result_code);
  out.number_or_null("hResult", update.h_result);
  out.boolean("rebootRequired", update.reboot_required);
  out.list("beforeState", update.before_state, write_driver_state);
  out.list("afterState", update.after_state, write_driver_state);
  out.writer().end_object();
}

void write_recovery_entry(Document& out, const model::RecoveryEntry& entry) {
  out.writer().begin_object();
  out.text("operationId", entry.operation_id);
  out.number("createdAt", entry.created_at);
  out.text("status", entry.status);
  out.text("message", entry.message);
  out.number("updateCount", entry.update_count);
  out.number_or_null("restorePointId", entry.restore_point_id);
  out.number("backupFileCount", entry.backup_file_count);
  out.boolean("backupsVerified", entry.backups_verified);
  out.boolean("canRestore", entry.can_restore);
  out.boolean("rebootRequired", entry.reboot_required);
  out.texts("deviceNames", entry.device_names);
  out.writer().end_object();
}

void write_source_status(Document& out, const model::SourceStatus& source) {
  out.writer().begin_object();
  out.text("id", source.id);
  out.text("name", source.name);
  out.text("status", source.status);
  out.text("message", source.message);
  out.number("checkedAt", source.checked_at);
  out.writer().end_object();
}

void write_vendor_offer(Document& out, const model::VendorOffer& offer) {
  out.writer().begin_object();
  out.text("id", offer.id);
  out.text("vendor", offer.vendor);
  out.text("title", offer.title);
  out.text_or_null("version", offer.version);
  out.text_or_null("releaseDate", offer.release_date);
  out.text("metadataUrl", offer.metadata_url);
  out.text("packageUrl", offer.package_url);
  out.text_or_null("metadataSha256", offer.metadata_sha256);
  out.number_or_null("sizeBytes", offer.size_bytes);
  out.text("format", offer.format);
  out.text("applicability", offer.applicability);
  out.text("trust", offer.trust);
  out.boolean("canDownload", offer.can_download);
  out.text("note", offer.note);
  out.writer().end_object();
}

}  // namespace

Result<std::string> write_console_document(const model::Inventory& inventory) {
  Document out;
  out.writer().begin_object();
  out.writer().key("machine");
  write_machine(out, inventory.machine);
  out.list("devices", inventory.devices, write_device);
  out.number("scannedAt", inventory.scanned_at);
  out.writer().end_object();
  return out.finish();
}

Result<std::string> write_console_document(const std::vector<model::Update>& updates) {
  Document out;
  out.list("", updates, write_update);
  return out.finish();
}

Result<std::string> write_console_document(const windows_services::NetworkDiagnostics& diagnostics) {
  Document out;
  out.writer().begin_object();
  out.number("checkedAt", diagnostics.checked_at);
  out.text("summary", diagnostics.summary);
  out.text("internetReachability", "notTested");
  out.text("dnsResolution", "notTested");
  out.writer().key("routing");
  out.writer().begin_object();
  out.text("status", routing_status_text(diagnostics.routing.status));
  out.number_or_null("ipv4DefaultRouteCount", diagnostics.routing.ipv4_default_route_count);
  out.number_or_null("ipv6DefaultRouteCount", diagnostics.routing.ipv6_default_route_count);
  out.number_or_null("matchedUpAdapterCount", diagnostics.routing.matched_up_adapter_count);
  out.text("detail", diagnostics.routing.detail);
  out.writer().end_object();
  out.list("adapters", diagnostics.adapters, write_adapter);
  out.writer().end_object();
  return out.finish();
}

Result<std::string> write_console_document(const model::LifecycleResponse& response) {
  Document out;
  out.writer().begin_object();
  out.text("operationId", response.operation_id);
  out.text("action", action_text(response.action));
  out.text("status", response.status);
  out.text("message", response.message);
  out.list("updates", response.updates, write_lifecycle_update);
  out.list("recovery", response.recovery, write_recovery_entry);
  out.boolean("rebootRequired", response.reboot_required);
  out.writer().end_object();
  return out.finish();
}

Result<std::string> write_console_document(const ProviderDiscovery& discovery) {
  Document out;
  out.writer().begin_object();
  out.list("sources", discovery.sources, write_source_status);
  out.list("offers", discovery.offers, write_vendor_offer);
  out.writer().end_object();
  return out.finish();
}

Result<std::string> write_console_document(const model::PublisherIdentity& identity) {
  Document out;
  out.writer().begin_object();
  out.text("subject", identity.subject);
  out.text("name", identity.name);
  out.text("thumbprint", identity.thumbprint);
  out.boolean("timestamped", identity.timestamped);
  out.text("issuer", identity.issuer);
  out.writer().end_object();
  return out.finish();
}

}  // namespace quillet::app
