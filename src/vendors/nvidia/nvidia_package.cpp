/*
 * Turns what the 7z readers report about an installer into the model's own records and JSON text.
 * The envelope function reads the package itself and copies the offsets and sizes over, using
 * compression_method_of for the header encoding. The payload function works on a summary that has
 * already been read. Failures of the reader or the JSON writer are passed on with their own error.
 */
#include "vendors/nvidia/nvidia_package.h"

#include <utility>

#include "json/written_json.h"

namespace quillet::vendors::nvidia {
namespace {

// Filled by position in serialize_payload_summary, so the member order must match the initializer
// there. The JSON key names come from the table below, not from the member names.
struct EntryRecord {
  std::string path{};
  bool directory = false;
  std::uint64_t bytes = 0;

  static const json::RecordTable<EntryRecord> json_table;
};

const json::RecordTable<EntryRecord> EntryRecord::json_table{
    "PayloadEntry", json::Strict, json::field("path", &EntryRecord::path),
    json::field("directory", &EntryRecord::directory), json::field("bytes", &EntryRecord::bytes)};

}  // namespace

Result<model::PackageInspection> read_pe_7z_envelope(formats::ByteSource& package) {
  auto envelope = formats::sevenzip::read_installer_envelope(package);
  if (!envelope) return fail(envelope.error());
  model::PackageInspection inspection{};
  inspection.format = std::string(model::kEnvelopeFormat);
  inspection.file_bytes = envelope->file_bytes;
  // Every machine value other than x86 is recorded as "x64", so a further enumerator would need
  // its own case here.
  inspection.pe_machine = envelope->machine == formats::pe::PeMachine::x86 ? "x86" : "x64";
  inspection.archive_offset = envelope->archive_offset;
  inspection.archive_bytes = envelope->archive_bytes;
  inspection.certificate_table_offset = envelope->certificate_table_offset;
  inspection.certificate_table_bytes = envelope->certificate_table_bytes;
  inspection.next_header_bytes = envelope->next_header_bytes;
  // An envelope without a header encoding is recorded as Plain, which keeps the field filled in
  // either case.
  inspection.header_encoding =
      envelope->header_encoding ? compression_method_of(*envelope->header_encoding) : model::CompressionMethod::Plain;
  inspection.declared_decoded_header_bytes = envelope->declared_decoded_header_bytes;
  inspection.declared_dictionary_bytes = envelope->declared_dictionary_bytes;
  return inspection;
}

model::CompressionMethod compression_method_of(formats::sevenzip::DirectoryCoding coding) {
  switch (coding) {
    case formats::sevenzip::DirectoryCoding::Lzma: return model::CompressionMethod::Lzma;
    case formats::sevenzip::DirectoryCoding::Lzma2: return model::CompressionMethod::Lzma2;
  }
  // Reached only by a value that matches neither case above.
  return model::CompressionMethod::Plain;
}

std::string serialize_compression_method(model::CompressionMethod method) { return json::write(method); }

Result<model::PayloadSummary> serialize_payload_summary(const formats::sevenzip::ArchiveSummary& summary) {
  model::PayloadSummary record{};
  // Entries keep the order of the archive summary. The first entry that can't be written or
  // wrapped ends the call with its error, so a caller never gets a partial list.
  for (const formats::sevenzip::ArchiveEntry& entry : summary.entries) {
    auto text = json::write_checked(EntryRecord{entry.path, entry.directory, entry.bytes});
    if (!text) return fail(text.error());
    auto written = json::WrittenJson::from_text(std::move(*text));
    if (!written) return fail(written.error());
    record.entries.push_back(std::move(*written));
  }
  record.declared_expanded_bytes = summary.declared_expanded_bytes;
  record.compression_methods = summary.compression_methods;
  record.payloads_verified = summary.streams_verified;
  return record;
}

}  // namespace quillet::vendors::nvidia
