/*
 * Turns the detail page of one catalog update into candidate metadata, and refuses a page that is
 * not bound to the requested update. parse_catalog_detail_page first proves identity: the form's
 * action and one page script must both carry the update ID, and the fields must lie inside that
 * form. Only then are values read, with each required value checked before it enters the metadata,
 * so a failure at any step returns an error and no partial result. The architecture list reader
 * serves both this parse and the separate overlap test between a candidate and a machine.
 */
#include <algorithm>
#include <array>
#include <set>

#include "base/ascii.h"
#include "base/white_space.h"
#include "catalog_readers/catalog_html.h"
#include "catalog_readers/microsoft_catalog_metadata.h"

namespace quillet::catalog_readers {
namespace {

constexpr std::string_view kFormId = "scopedViewInline";
constexpr std::string_view kFormActionPrefix = "./ScopedViewInline.aspx?updateid=";
// The order matters: parse_catalog_detail_page stores the indexes in this order and unpacks them
// by position.
constexpr std::array<std::string_view, 4> kApplicabilityIds{"archDiv", "driverhwIDs", "classificationDiv",
                                                            "productsDiv"};
constexpr std::string_view kDriverClassification = "Drivers";

// Only the characters the catalog writes in hardware IDs; a space or quote is a changed page.
constexpr bool is_hardware_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' || c == '*' ||
         c == '-' || c == '.' || c == '\\' || c == '_' || c == '{' || c == '}';
}

// The lookup covers the whole document, so the ancestor test is what ties the element to the form.
// A missing id keeps the lookup's own error; an element found elsewhere gets the caller's text.
Result<ElementIndex> bound_element(const CatalogDocument& document, std::string_view id, ElementIndex form,
                                   std::string_view outside_text) {
  const Result<ElementIndex> element = find_catalog_element(document, id);
  if (!element) return element;
  if (!document.is_inside(*element, form)) return fail(outside_text);
  return element;
}

// The update's line in the page script; more than one script naming it makes the page ambiguous.
Result<void> check_script_binding(const CatalogDocument& document, std::string_view update_id) {
  // The ID is in lower case by now and the comparison is exact, so a script line that writes it in
  // upper case does not bind.
  const std::string expected = "var uId = '" + std::string(update_id) + "';";
  std::size_t binding_scripts = 0;
  for (const CatalogElement& element : document.elements) {
    if (element.name != "script") continue;
    std::string_view rest = element.text;
    bool binds = false;
    // Stops at the first binding line, so a script that repeats the line still counts once. A last
    // line without a line feed is compared before the loop ends.
    while (!binds) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      binds = base::trim_white_space(line) == expected;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (binds) ++binding_scripts;
  }
  if (binding_scripts != 1) return fail("Catalog detail script identity differs or is ambiguous");
  return {};
}

// Accepts an ID with no braces or with exactly one pair in order around a GUID. "A{" is unmatched,
// while "}A{" and "{A}{B}" are ambiguous.
Result<void> check_braces(std::string_view id) {
  const std::size_t open = id.find('{');
  const std::size_t close = id.find('}');
  if (open == std::string_view::npos && close == std::string_view::npos) return {};
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return fail("Unmatched catalog hardware GUID brace");
  }
  if (id.find('{', open + 1) != std::string_view::npos || id.find('}', close + 1) != std::string_view::npos ||
      close < open) {
    return fail("Ambiguous catalog hardware GUID braces");
  }
  // Only the shape check is wanted here; the lower-case copy is dropped. The checks above ensure
  // that close lies after open, so the length cannot wrap, and "{}" fails as an empty GUID.
  if (Result<std::string> guid = read_catalog_update_id(id.substr(open + 1, close - open - 1)); !guid) {
    return fail(guid.error());
  }
  return {};
}

Result<std::vector<std::string>> read_hardware_ids(const CatalogDocument& document, ElementIndex container) {
  std::vector<std::string> ids;
  std::set<std::string> taken;
  for (const CatalogNode& node : document.elements[container].children) {
    const auto* child = std::get_if<ElementIndex>(&node);
    // Text directly in the container, such as line breaks between the entries, is skipped; only
    // child elements carry IDs.
    if (child == nullptr) continue;
    if (document.elements[*child].name != "div") return fail("Unsupported catalog hardware ID markup");
    const Result<std::string> text = catalog_element_text(document, *child);
    if (!text) return fail(text.error());
    // Raised to upper case before the duplicate test, so two entries that differ only in case are
    // refused as duplicates.
    std::string id = base::ascii_upper(*text);
    if (id.empty() || id.size() > kMaxCatalogHardwareIdBytes || !std::ranges::all_of(id, is_hardware_id_character) ||
        taken.contains(id)) {
      return fail("Invalid or duplicate catalog hardware ID");
    }
    if (Result<void> braces = check_braces(id); !braces) return fail(braces.error());
    taken.insert(id);
    ids.push_back(std::move(id));
    // Tested after the insertion, so a list of exactly the maximum length is accepted.
    if (ids.size() > kMaxCatalogHardwareIds) return fail("Too many catalog hardware IDs");
  }
  if (ids.empty()) return fail("Catalog driver has no supported hardware IDs");
  return ids;
}

// Reads a required text in two lookups of the same id: the first proves its place in the form, the
// second collects the text and refuses an empty one.
Result<std::string> form_field(const CatalogDocument& document, std::string_view id, ElementIndex form) {
  const Result<ElementIndex> element =
      bound_element(document, id, form, "Catalog detail field is outside the bound form");
  if (!element) return fail(element.error());
  return required_catalog_text(document, id);
}

}  // namespace

// Gives the listed architectures in page order under one spelling, or nothing if any part is
// empty, unknown or repeated. "AMD64, x86" gives x64 and x86; "x64," fails on its empty last part.
std::optional<std::vector<std::string>> read_catalog_architectures(std::string_view text) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string part = base::ascii_lower(
        base::trim_white_space(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    std::string value;
    if (part == "x64" || part == "amd64") {
      value = "x64";
    } else if (part == "x86" || part == "arm64" || part == "ia64") {
      value = part;
    } else {
      return std::nullopt;
    }
    // Compared after amd64 has become x64, so "x64,amd64" is a repeat.
    if (std::ranges::find(list, value) != list.end()) return std::nullopt;
    list.push_back(std::move(value));
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}

// The machine text must name exactly one architecture. Candidate "x86,amd64" overlaps machine
// "AMD64", but machine "x86,x64" gives false, as does a list that cannot be read on either side.
bool catalog_architectures_overlap(std::string_view candidate, std::string_view machine) {
  const auto candidate_list = read_catalog_architectures(candidate);
  const auto machine_list = read_catalog_architectures(machine);
  return candidate_list && machine_list && machine_list->size() == 1 &&
         std::ranges::find(*candidate_list, machine_list->front()) != candidate_list->end();
}

Result<model::CandidateMetadata> parse_catalog_detail_page(std::string_view page, std::string_view update_id_text) {
  Result<std::string> update_id = read_catalog_update_id(update_id_text);
  if (!update_id) return fail(update_id.error());
  const Result<CatalogDocument> read = read_catalog_html(page);
  if (!read) return fail(read.error());
  const CatalogDocument& document = *read;

  const Result<ElementIndex> form = find_catalog_element(document, kFormId);
  if (!form) return fail(form.error());
  const CatalogElement& form_element = document.elements[*form];
  const std::string* action = form_element.attribute("action");
  // The whole action must match, so an extra query parameter after the ID is refused as well.
  if (form_element.name != "form" || action == nullptr || *action != std::string(kFormActionPrefix) + *update_id) {
    return fail("Catalog detail update identity differs");
  }
  std::array<ElementIndex, kApplicabilityIds.size()> applicability{};
  for (std::size_t i = 0; i < kApplicabilityIds.size(); ++i) {
    const Result<ElementIndex> element = bound_element(document, kApplicabilityIds[i], *form,
                                                       "Catalog detail applicability field is outside the bound form");
    if (!element) return fail(element.error());
    applicability[i] = *element;
  }
  const auto [architecture_div, hardware_div, classification_div, products_div] = applicability;
  if (Result<void> script = check_script_binding(document, *update_id); !script) return fail(script.error());

  model::CandidateMetadata metadata;
  // The ID may be moved away only here, after the form and script checks have used it.
  metadata.update_id = std::move(*update_id);
  // The metadata keeps the page's wording with its white space normalized; the list reader only
  // validates it. A page saying "AMD64" is stored as "AMD64", not as "x64".
  metadata.architecture = catalog_own_text(document, architecture_div);
  if (!read_catalog_architectures(metadata.architecture)) return fail("Unsupported catalog architecture");
  Result<std::vector<std::string>> hardware_ids = read_hardware_ids(document, hardware_div);
  if (!hardware_ids) return fail(hardware_ids.error());
  metadata.hardware_ids = std::move(*hardware_ids);
  // Own text leaves out child elements, so a label in a nested element does not disturb this
  // exact, case-sensitive comparison.
  if (catalog_own_text(document, classification_div) != kDriverClassification) {
    return fail("Catalog candidate is not a driver");
  }
  metadata.classification = std::string(kDriverClassification);

  Result<std::string> provider = form_field(document, "ScopedViewHandler_driverProvider", *form);
  if (!provider) return fail(provider.error());
  metadata.provider = std::move(*provider);
  Result<std::string> version = form_field(document, "ScopedViewHandler_version", *form);
  if (!version) return fail(version.error());
  if (Result<std::string> checked = read_catalog_driver_version(*version); !checked) return fail(checked.error());
  metadata.version = std::move(*version);
  Result<std::string> driver_class = form_field(document, "ScopedViewHandler_driverClass", *form);
  if (!driver_class) return fail(driver_class.error());
  metadata.driver_class = std::move(*driver_class);
  // Read as own text with no emptiness check, so an update without products is accepted, unlike
  // the fields read through form_field.
  metadata.products = catalog_own_text(document, products_div);
  Result<std::string> model_text = form_field(document, "ScopedViewHandler_driverModel", *form);
  if (!model_text) return fail(model_text.error());
  metadata.model = std::move(*model_text);
  const Result<std::string> date_text = form_field(document, "ScopedViewHandler_versionDate", *form);
  if (!date_text) return fail(date_text.error());
  // The page writes the month first; "6/21/2019" is stored as "2019-06-21" if the year is within
  // the reader's range.
  Result<std::string> date = read_catalog_date(*date_text);
  if (!date) return fail(date.error());
  metadata.version_date = std::move(*date);
  return metadata;
}

}  // namespace quillet::catalog_readers
