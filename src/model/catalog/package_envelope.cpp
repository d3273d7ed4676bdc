/*
 * Supplies the JSON texts for the header encodings and the JSON member names for the package
 * inspection record.
 */
#include "model/catalog/package_envelope.h"
#include "json/record.h"

namespace quillet::model {

// The parameter is unnamed because only its type matters: it selects this overload for the enum.
// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new enumerator needs a row here.
const json::EnumTable<CompressionMethod>& json_texts(CompressionMethod) {
  static const json::EnumTable<CompressionMethod> table{
      {CompressionMethod::Plain, "plain"}, {CompressionMethod::Lzma, "lzma"}, {CompressionMethod::Lzma2, "lzma2"}};
  return table;
}

// An untouched record has Plain as its encoding, whose text is "plain", and both declared sizes
// empty.
const json::RecordTable<PackageInspection> PackageInspection::json_table{
    "PackageInspection",
    json::Strict,
    json::field("format", &PackageInspection::format),
    json::field("fileBytes", &PackageInspection::file_bytes),
    json::field("peMachine", &PackageInspection::pe_machine),
    json::field("archiveOffset", &PackageInspection::archive_offset),
    json::field("archiveBytes", &PackageInspection::archive_bytes),
    json::field("certificateTableOffset", &PackageInspection::certificate_table_offset),
    json::field("certificateTableBytes", &PackageInspection::certificate_table_bytes),
    json::field("nextHeaderBytes", &PackageInspection::next_header_bytes),
    json::field("headerEncoding", &PackageInspection::header_encoding),
    json::field("declaredDecodedHeaderBytes", &PackageInspection::declared_decoded_header_bytes),
    json::field("declaredDictionaryBytes", &PackageInspection::declared_dictionary_bytes),
    json::field("entriesInspected", &PackageInspection::entries_inspected),
    json::field("payloadsVerified", &PackageInspection::payloads_verified)};

}  // namespace quillet::model
