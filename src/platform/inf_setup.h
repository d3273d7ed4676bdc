#pragma once

// SetupAPI's reading of one INF file as Windows reads it (the INF_STYLE_WIN4
// handle, its sections, lines and fields with [Strings] substituted, and the
// install section decorated for this architecture), and its verification of an
// INF against the signed catalog the INF names. Answers are Windows' error
// codes and UTF-16 buffers, so the calling code handles them as on Windows.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "platform/device_setup.h"

namespace quillet::platform {

// ERROR_LINE_NOT_FOUND and ERROR_SECTION_NOT_FOUND of SetupAPI.
inline constexpr std::uint32_t kErrorLineNotFound = 0xE0000102;
inline constexpr std::uint32_t kErrorSectionNotFound = 0xE0000101;
// ERROR_NO_CATALOG_FOR_OEM_INF: the INF names no catalog, or it is not there.
inline constexpr std::uint32_t kErrorNoCatalogForOemInf = 0xE000022F;

// An open INF (SetupOpenInfFileW, INF_STYLE_WIN4); destroying it is SetupCloseInfFile.
class InfFile {
 public:
  struct Data;

  [[nodiscard]] static std::expected<InfFile, std::uint32_t> open(std::string_view path);

  InfFile(InfFile&&) noexcept;
  InfFile& operator=(InfFile&&) noexcept;
  ~InfFile();

  // SetupDiGetActualSectionToInstallW for 64-bit x86 Windows: the decorated
  // name with its NUL; `required` is set to the units it needs with the NUL.
  [[nodiscard]] std::uint32_t actual_section_to_install(std::string_view section, std::span<char16_t> buffer,
                                                        std::uint32_t& required) const;
  // SetupEnumInfSectionsW: kErrorNoMoreItems past the last section.
  [[nodiscard]] std::uint32_t enum_section(std::uint32_t index, std::span<char16_t> buffer,
                                           std::uint32_t& required) const;
  // SetupGetLineCountW: -1 when the section is absent.
  [[nodiscard]] std::int64_t line_count(std::string_view section) const;
  // SetupGetLineByIndexW, then SetupGetFieldCount: the fields after the key.
  [[nodiscard]] std::uint32_t line_field_count(std::string_view section, std::uint32_t line,
                                               std::uint32_t& count) const;
  // SetupGetStringFieldW: field 0 is the key.
  [[nodiscard]] std::uint32_t string_field(std::string_view section, std::uint32_t line, std::uint32_t field,
                                           std::span<char16_t> buffer, std::uint32_t& required) const;

 private:
  explicit InfFile(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

// SP_INF_SIGNER_INFO_V2's text fields, MAX_PATH units each.
struct InfSignerInfo {
  std::array<char16_t, kMaxPathUnits> catalog_file{};
  std::array<char16_t, kMaxPathUnits> digital_signer{};
};

// SetupVerifyInfFileW: the INF verified as a member of its signed catalog
// under the driver policy; the catalog's full path and its signer's name.
[[nodiscard]] std::uint32_t verify_inf_file(std::string_view path, InfSignerInfo& info);

}  // namespace quillet::platform
