#pragma once

// What a scan asks of a driver source: its answer over the device inventory.
// The scan knows a source only by its identifier and its answer; a source that a
// build does not have answers one row that names it and is never counted as
// checked.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"
#include "sources/cancel_token.h"

namespace quillet::sources {

// The folder inside the application-data folder where the source checks keep their metadata.
inline constexpr std::string_view kMetadataFolder = "metadata";

// The answer of one source check. Its own failures arrive as rows; a source
// check never fails as a whole.
struct SourceAnswer {
  std::vector<model::Update> offers{};
  std::vector<model::SourceStatus> rows{};
  // The per-device version checks that the coverage reads.
  std::vector<model::VendorUpdateOffer> version_checks{};
  // Set when the source identified the package its offers come from; only then
  // are they downloadable.
  bool package_identified = false;
  // The devices the source compared, which the coverage reads.
  std::vector<std::string> examined_device_ids{};
  // Manufacturer packs, shown beside the updates rather than as offers.
  std::vector<model::VendorOffer> provider_offers{};
};

// Where a source's answer joins the report.
enum class ReportStage { IndividualDrivers, ManufacturerPacks };

// What a check may use beyond the inventory.
struct SourceCheckContext {
  CancelToken cancel;
  base::WallClock& clock;
  // The folder inside the application-data folder where a source keeps its metadata.
  std::filesystem::path metadata_folder{};
};

// One source of driver offers. Every registered source runs on a thread of its
// own over the same inventory; a long check watches the cancel token.
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  // The identifier that its offers and reviews carry.
  virtual std::string_view id() const = 0;
  virtual ReportStage stage() const = 0;
  // The scan's failure when this check ends abnormally.
  virtual std::string_view unfinished_text() const = 0;
  virtual SourceAnswer check(const model::Inventory& inventory, const SourceCheckContext& context) = 0;
};

// The registered sources in report order, and the coverage that reads their answers.
class ScanSourceList {
 public:
  virtual ~ScanSourceList() = default;
  virtual std::span<ScanSource* const> sources() = 0;
  // `answers` are the sources' answers in list order.
  virtual model::InventoryCoverage classify_coverage(const model::Inventory& inventory,
                                                     const model::UpdateSearch& search,
                                                     std::span<const SourceAnswer> answers) = 0;
};

// A source that this build does not have: one "not configured" row of its own
// and nothing else.
struct UnavailableSourceRow {
  std::string_view source_id;
  std::string_view row_id;
  std::string_view name;
  std::string_view text;
  ReportStage stage;
  std::string_view unfinished_text;
};

class UnavailableSource final : public ScanSource {
 public:
  explicit UnavailableSource(UnavailableSourceRow row) : row_(row) {}
  std::string_view id() const override { return row_.source_id; }
  ReportStage stage() const override { return row_.stage; }
  std::string_view unfinished_text() const override { return row_.unfinished_text; }
  SourceAnswer check(const model::Inventory& inventory, const SourceCheckContext& context) override;

 private:
  UnavailableSourceRow row_;
};

}  // namespace quillet::sources
