/*
 * Runs an embedded PowerShell script through run_windows_query, turns its text output into model
 * records and hands them on only after check_offers has accepted the list. Both searches return at
 * the first failure with its error, so a caller gets either a checked answer or one error, not a
 * shortened list.
 */
#include "windows_services/windows_update_search.h"

#include <string>

#include "hardware_queries/target_matching.h"
#include "json/record.h"
#include "model/scan/inventory.h"
#include "windows_services/embedded_scripts.h"
#include "windows_services/windows_query.h"

namespace quillet::windows_services {

namespace {

// One offer whose id parse_windows_update_key refuses discards the whole answer, as does a count
// above the limit. A count equal to the limit passes, and so does an empty list.
Result<void> check_offers(const std::vector<model::Update>& offers) {
  if (offers.size() > model::kMaxWindowsSearchOffers) {
    return fail(std::string(model::kInvalidPackageIdentityText));
  }
  for (const model::Update& offer : offers) {
    if (!hardware_queries::parse_windows_update_key(offer.id)) {
      return fail(std::string(model::kInvalidPackageIdentityText));
    }
  }
  return {};
}

}  // namespace

Result<model::WindowsSearch> search_windows_update_source(std::optional<std::string_view> saved_service_key,
                                                          const std::atomic<bool>* stop) {
  // The request is one line: a saved key "abc" goes out as "abc\n", no key as "online\n".
  // QueryCall holds only a view of this string, so it must live until the query returns.
  std::string mode(saved_service_key.value_or(kOnlineSearchMode));
  mode += '\n';
  auto output = run_windows_query(QueryCall{.script = windows_update_database_search_script(),
                                            .request = mode,
                                            .timeout = kWindowsUpdateSearchTimeout,
                                            .cancel = stop});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto search = model::read_windows_search_script_output(*output);
  if (!search) {
    return search;
  }
  if (auto checked = check_offers(search->updates); !checked) {
    return std::unexpected(checked.error());
  }
  return search;
}

Result<std::vector<model::Update>> search_windows_update_offers() {
  // The `--search` diagnostic cannot be stopped; its flag is never set.
  const std::atomic<bool> never_set{false};
  auto output = run_windows_query(QueryCall{.script = windows_update_search_script(),
                                            .request = std::nullopt,
                                            .timeout = kWindowsUpdateSearchTimeout,
                                            .cancel = &never_set});
  if (!output) {
    return std::unexpected(output.error());
  }
  // The mark has to go first, since JSON text does not begin with one.
  auto offers = json::read<std::vector<model::Update>>(model::strip_byte_order_mark(*output));
  if (!offers) {
    return std::unexpected(with_context(model::kInvalidWindowsUpdateResponse, offers.error()));
  }
  if (auto checked = check_offers(*offers); !checked) {
    return std::unexpected(checked.error());
  }
  return offers;
}

}  // namespace quillet::windows_services
