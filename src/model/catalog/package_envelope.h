#pragma once

// What the package library learns from an installer package's PE envelope
// without running it. These records are only written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record_fwd.h"

namespace quillet::model {

// How the directory header of the embedded archive is stored.
enum class CompressionMethod { Plain, Lzma, Lzma2 };
const json::EnumTable<CompressionMethod>& json_texts(CompressionMethod);

struct PackageInspection {
  std::string format{};
  std::uint64_t file_bytes = 0;
  std::string pe_machine{};
  std::uint64_t archive_offset = 0;
  std::uint64_t archive_bytes = 0;
  std::uint64_t certificate_table_offset = 0;
  std::uint64_t certificate_table_bytes = 0;
  std::uint64_t next_header_bytes = 0;
  // A plain header has no declared sizes; an encoded one has both.
  CompressionMethod header_encoding = CompressionMethod::Plain;
  std::optional<std::uint64_t> declared_decoded_header_bytes{};
  std::optional<std::uint64_t> declared_dictionary_bytes{};
  bool entries_inspected = false;
  bool payloads_verified = false;

  static const json::RecordTable<PackageInspection> json_table;
};

inline constexpr std::string_view kEnvelopeFormat = "pe7zEnvelope";

}  // namespace quillet::model
