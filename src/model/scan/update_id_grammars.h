#pragma once

// How each excludable source forms the identifiers of its offers. A saved
// exclusion is valid only for a listed source and an identifier of its form;
// the identity rules that check it know no source by name, only these forms.
// The model keeps the rows of the sources it names itself; the driver sources'
// rows come from their registrations, which the application hands over once at
// start-up, since the records are read below the sources.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/update_search.h"

namespace quillet::model::update_source {

enum class UpdateIdForm {
  // A Windows Update key: "wu:<update GUID>:<revision>".
  WindowsUpdateKey,
  // One of `prefixes` followed by 64 lower-case hexadecimal digits.
  DigestAfterPrefix,
  // `prefixes[0]`, a version of four decimal parts, ':' and one of `components`.
  VersionedComponent,
  // "oem:" and up to 96 letters, digits, '-' and '_'.
  ManufacturerItem,
};

struct UpdateIdGrammar {
  std::string_view source{};
  UpdateIdForm form = UpdateIdForm::DigestAfterPrefix;
  std::span<const std::string_view> prefixes{};
  std::span<const std::string_view> components{};
};

// The rows of the sources the model names itself, whose offers have no prefix of a source's own.
inline constexpr auto kModelUpdateIdGrammars = std::to_array<UpdateIdGrammar>({
    {kWindowsUpdate, UpdateIdForm::WindowsUpdateKey},
    {kManufacturerCatalog, UpdateIdForm::ManufacturerItem},
});

// The status-row identifiers the local exports name as they are, besides the registered sources':
// every other identifier is written as "other".
inline constexpr auto kModelReportedStatusIds = std::to_array<std::string_view>({kWindowsUpdate, kManufacturerCatalog});

// The excludable sources: the model's own rows and the registered driver sources'. The texts the
// rows view must outlive the table (the registrations' are constants of their folders).
class SourceRows {
 public:
  // The model's own rows only.
  SourceRows();
  // The model's own rows, then `driver_sources`; `reported_status_ids` are the status-row
  // identifiers of the registered sources that the local exports may name.
  SourceRows(std::span<const UpdateIdGrammar> driver_sources, std::span<const std::string_view> reported_status_ids);

  std::span<const UpdateIdGrammar> grammars() const { return grammars_; }
  // The row of `source`, or null when its offers cannot be excluded.
  const UpdateIdGrammar* find(std::string_view source) const;
  // The driver sources are the rows whose identifiers begin with a prefix of the source's own;
  // each has its own reviewed download.
  bool is_driver_source(std::string_view source) const;
  std::span<const std::string_view> reported_status_ids() const { return reported_status_ids_; }
  // The local exports name this status-row identifier as it is.
  bool is_reported_status_id(std::string_view id) const;

 private:
  std::vector<UpdateIdGrammar> grammars_;
  std::vector<std::string_view> reported_status_ids_;
};

// The application hands the registered sources' rows over once, at start-up, before any record is
// read; a second hand-over is refused, so that no rule reads two tables in one run.
Result<void> hand_over_source_rows(SourceRows rows);

// The rows handed over, or the model's own rows alone in a process that handed none over (an
// elevated worker that reads no offer).
const SourceRows& source_rows();

}  // namespace quillet::model::update_source
