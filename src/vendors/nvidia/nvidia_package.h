#pragma once

// The package library's written forms of what the installer archive reading
// (`formats/sevenzip/installer_archive.h`) finds in a driver package: the envelope as
// the inspection record, the header encoding and the payload summary.

#include <string>

#include "base/result.h"
#include "formats/byte_source.h"
#include "formats/sevenzip/archive_directory.h"
#include "formats/sevenzip/installer_archive.h"
#include "model/catalog/package_envelope.h"
#include "model/catalog/package_library_results.h"

namespace quillet::vendors::nvidia {

// The envelope read by `formats::sevenzip::read_installer_envelope`, as the library records it.
Result<model::PackageInspection> read_pe_7z_envelope(formats::ByteSource& package);

model::CompressionMethod compression_method_of(formats::sevenzip::DirectoryCoding coding);

// The JSON text of a header encoding: "plain", "lzma" or "lzma2" in quotes.
std::string serialize_compression_method(model::CompressionMethod method);

// The summary as the package library records it, each entry written as
// {"path":...,"directory":...,"bytes":...}.
Result<model::PayloadSummary> serialize_payload_summary(const formats::sevenzip::ArchiveSummary& summary);

}  // namespace quillet::vendors::nvidia
