// SetupAPI's INF reading and INF verification over the machine root: the INF
// is read as the driver list reads it (comments, sections merged by name,
// [Strings] substituted), and the catalog it names beside it is checked with
// the same catalog trust the rest of the stand-in uses.

#include "platform/inf_setup.h"

#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "platform/linux/device_setup_standin.h"
#include "platform/linux/native_file.h"
#include "platform/linux/unique_fd.h"
#include "platform/trust.h"

namespace quillet::platform {
namespace {

// The decorations SetupDiGetActualSectionToInstallW tries for 64-bit x86 Windows, most specific first.
constexpr std::array<std::string_view, 3> kSectionDecorations = {".NTamd64", ".NT", ""};
// The length of a SHA-256 digest; verify_inf_file refuses a hash of any other size.
constexpr std::size_t kCatalogHashBytes = 32;

// `required` counts the closing null and is set even when the text does not fit, so a caller can
// size its buffer and ask again. A text of 5 units sets it to 6: a buffer of 5 gets
// kErrorInsufficientBuffer and stays untouched, a buffer of 6 is filled exactly.
std::uint32_t write_units(std::string_view text, std::span<char16_t> buffer, std::uint32_t& required) {
  const std::u16string units = setup::to_units(text);
  required = static_cast<std::uint32_t>(units.size() + 1);
  if (required > buffer.size()) return kErrorInsufficientBuffer;
  std::copy(units.begin(), units.end(), buffer.begin());
  buffer[units.size()] = u'\0';
  return kErrorSuccess;
}

// The first line of [Version] whose key matches wins. A missing section, a missing key and an
// empty value all give the same empty string, which verify_inf_file takes as "not named".
std::string version_value(const setup::ModelInf& inf, std::string_view key) {
  if (const auto* version = setup::section(inf, "version")) {
    for (const setup::InfLine& line : *version) {
      if (base::equal_ignore_ascii_case(line.key, key)) return setup::substitute(inf, line.value);
    }
  }
  return {};
}

// O_NOFOLLOW refuses a path whose last part is a symbolic link. A failed open is not reported
// here: callers must test valid() on the handle.
FileHandle open_for_reading(const std::filesystem::path& path) {
  return NativeFile::adopt(UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
}

}  // namespace

struct InfFile::Data {
  setup::ModelInf inf{};
};

InfFile::InfFile(std::unique_ptr<Data> data) : data_(std::move(data)) {}
InfFile::InfFile(InfFile&&) noexcept = default;
InfFile& InfFile::operator=(InfFile&&) noexcept = default;
// The destructor and the moves are defaulted here because unique_ptr needs the complete Data to
// delete it. A moved-from InfFile holds no data, so it may only be destroyed or assigned to.
InfFile::~InfFile() = default;

// The INF is parsed once, here, and the other methods answer from that copy. Whatever the reason
// it cannot be read, the answer is kErrorFileNotFound.
std::expected<InfFile, std::uint32_t> InfFile::open(std::string_view path) {
  if (const auto error = setup::injected("SetupOpenInfFileW")) return std::unexpected(error);
  auto inf = setup::read_model_inf(std::filesystem::path(path));
  if (!inf) return std::unexpected(kErrorFileNotFound);
  return InfFile(std::make_unique<Data>(Data{std::move(*inf)}));
}

std::uint32_t InfFile::actual_section_to_install(std::string_view section, std::span<char16_t> buffer,
                                                 std::uint32_t& required) const {
  if (const auto error = setup::injected("SetupDiGetActualSectionToInstallW")) return error;
  for (std::string_view decoration : kSectionDecorations) {
    const std::string decorated = std::string(section) + std::string(decoration);
    // The bare name is accepted without a lookup. With only "Install.NT" present, "Install" gives
    // "Install.NT"; with no such section at all it still gives "Install", so success does not
    // prove that the section exists.
    if (setup::section(data_->inf, decorated) != nullptr || decoration.empty()) {
      return write_units(decorated, buffer, required);
    }
  }
  return kErrorSectionNotFound;
}

// Meant to be called with 0, 1, 2 and so on until kErrorNoMoreItems; the order is that of the
// parsed container.
std::uint32_t InfFile::enum_section(std::uint32_t index, std::span<char16_t> buffer, std::uint32_t& required) const {
  if (const auto error = setup::injected("SetupEnumInfSectionsW")) return error;
  if (index >= data_->inf.sections.size()) return kErrorNoMoreItems;
  auto section = data_->inf.sections.begin();
  std::advance(section, index);
  return write_units(section->first, buffer, required);
}

// -1 tells a missing section from one that is present but has no lines, which gives 0.
std::int64_t InfFile::line_count(std::string_view section) const {
  const auto* lines = setup::section(data_->inf, section);
  return lines == nullptr ? -1 : static_cast<std::int64_t>(lines->size());
}

// Lines count from 0 and only the value's fields are counted, not the key, so string_field accepts
// fields 0 to `count`. `count` is left alone on failure.
std::uint32_t InfFile::line_field_count(std::string_view section, std::uint32_t line, std::uint32_t& count) const {
  if (const auto error = setup::injected("SetupGetLineByIndexW")) return error;
  const auto* lines = setup::section(data_->inf, section);
  if (lines == nullptr) return kErrorSectionNotFound;
  if (line >= lines->size()) return kErrorLineNotFound;
  count = static_cast<std::uint32_t>(setup::split_fields((*lines)[line].value).size());
  return kErrorSuccess;
}

// Field 0 is the key, written without substitution; the value's fields start at 1. With three
// fields, field 3 reads fields[2] and field 4 is kErrorInvalidParameter.
std::uint32_t InfFile::string_field(std::string_view section, std::uint32_t line, std::uint32_t field,
                                    std::span<char16_t> buffer, std::uint32_t& required) const {
  if (const auto error = setup::injected("SetupGetStringFieldW")) return error;
  const auto* lines = setup::section(data_->inf, section);
  if (lines == nullptr) return kErrorSectionNotFound;
  if (line >= lines->size()) return kErrorLineNotFound;
  const setup::InfLine& entry = (*lines)[line];
  if (field == 0) return write_units(entry.key, buffer, required);
  const std::vector<std::string> fields = setup::split_fields(entry.value);
  if (field > fields.size()) return kErrorInvalidParameter;
  // Substitution comes after the split, so a separator inside a [Strings] text cannot change the
  // field count.
  return write_units(setup::substitute(data_->inf, fields[field - 1]), buffer, required);
}

// Checks two links in turn: that the INF's hash is a member of its catalog, then that the catalog
// itself is signed. `info` is filled only after both, so a failure before that leaves it as the
// caller passed it.
std::uint32_t verify_inf_file(std::string_view path, InfSignerInfo& info) {
  if (const auto error = setup::injected("SetupVerifyInfFileW")) return error;
  const std::filesystem::path inf_path(path);
  const auto inf = setup::read_model_inf(inf_path);
  if (!inf) return kErrorFileNotFound;
  // The entry for 64-bit x86 goes before the general one, which is read only when the first gives
  // nothing.
  std::string catalog_name = version_value(*inf, "CatalogFile.NTamd64");
  if (catalog_name.empty()) catalog_name = version_value(*inf, "CatalogFile");
  if (catalog_name.empty()) return kErrorNoCatalogForOemInf;
  const std::filesystem::path catalog_path = inf_path.parent_path() / catalog_name;
  const FileHandle catalog = open_for_reading(catalog_path);
  const FileHandle member = open_for_reading(inf_path);
  // A catalog that is named but cannot be opened is reported like one that is not named.
  if (!catalog.valid()) return kErrorNoCatalogForOemInf;
  if (!member.valid()) return kErrorFileNotFound;

  auto admin = acquire_catalog_admin("SHA256");
  if (!admin) return kErrorInvalidData;
  std::array<std::uint8_t, kCatalogHashBytes> hash{};
  std::uint32_t hash_size = 0;
  // The size is compared as well, so a shorter digest is never looked up with trailing zero bytes.
  if (!calculate_catalog_hash(*admin, member, hash, hash_size) || hash_size != hash.size()) {
    return kErrorInvalidData;
  }
  // The member tag is the hash in upper-case hex, two digits a byte: 0x0a becomes "0A", and 32
  // bytes make 64 characters.
  const std::string tag =
      base::ascii_upper(base::to_lower_hex(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  if (const std::uint32_t result = verify_catalog_member(
          *admin, {.catalog_file = catalog, .member_tag = tag, .member_file = member, .member_hash = hash});
      result != trust_result::kSuccess) {
    return result;
  }
  // A handle of its own, so that the signature is read from the start whatever the membership check read.
  const FileHandle signed_catalog = open_for_reading(catalog_path);
  if (!signed_catalog.valid()) return kErrorNoCatalogForOemInf;
  const TrustVerification signer = verify_file_trust(signed_catalog);
  const TrustCertificate* certificate = signer.state.signer_certificate();
  if (signer.result != trust_result::kSuccess || certificate == nullptr) return signer.result;
  std::uint32_t required = 0;
  if (const auto error = write_units(catalog_path.string(), info.catalog_file, required)) return error;
  certificate_name_string(*certificate, kCertNameSimpleDisplayType, 0, 0, info.digital_signer);
  return kErrorSuccess;
}

}  // namespace quillet::platform
