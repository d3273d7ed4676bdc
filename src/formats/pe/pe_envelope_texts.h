#pragma once

// The refusals of the PE envelope reader, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::formats::pe {

inline constexpr std::string_view kUnsupportedPeHeaderText = "The package does not have a supported PE header.";
inline constexpr std::string_view kNotExecutableImageText = "The package is not a supported executable PE image.";
inline constexpr std::string_view kUnsupportedMachineText = "The package extractor architecture is unsupported.";
inline constexpr std::string_view kPeHeaderBoundsText = "The PE headers exceed the supported bounds.";
inline constexpr std::string_view kOptionalHeaderMismatchText = "The PE machine and optional header disagree.";
inline constexpr std::string_view kDataDirectoryText = "The PE data-directory table is unsupported or truncated.";
inline constexpr std::string_view kCertificateEnvelopeText = "The package certificate-table envelope is unsupported.";
inline constexpr std::string_view kSectionInHeadersText = "A PE section overlaps the image headers.";
inline constexpr std::string_view kOverlappingSectionsText = "The package has overlapping PE sections.";
inline constexpr std::string_view kTooManyCertificatesText = "The package has too many certificate records.";
inline constexpr std::string_view kCertificateRecordText = "The package certificate record is unsupported.";

}  // namespace quillet::formats::pe
