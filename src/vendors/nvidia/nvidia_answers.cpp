/*
 * Turns the bodies of NVIDIA answers into checked values and builds the addresses that ask for
 * them. An XML lookup list is streamed event by event to find the number of one named entry; a
 * JSON driver answer is first read whole into a JsonValue tree and then tested rule by rule. Those
 * rules go from the echoed query through status, release flags, operating system, product list and
 * version to the package address, and the first to fail ends the reading with its message. The
 * offer is filled in only after they have passed, with its status taken from the installed
 * driver's version.
 */
#include "vendors/nvidia/nvidia_answers.h"

#include <array>
#include <charconv>
#include <vector>
#include "vendors/nvidia/nvidia_offers.h"

#include "base/ascii.h"
#include "base/digest.h"
#include "base/placeholders.h"
#include "base/utf8.h"
#include "formats/xml/xml_pull.h"
#include "json/reader.h"
#include "json/record.h"
#include "vendors/nvidia/nvidia_hosts.h"
#include "vendors/nvidia/nvidia_package_address.h"

namespace quillet::vendors::nvidia {
namespace {

// Sent as languageCode. parse_nvidia_driver_answer expects the same number echoed as the text
// "1033", so the two must change together.
constexpr std::uint32_t kLookupLanguage = 1033;

// Takes the download ID, the GPU's device ID, the scanned device's ID and the operating system ID,
// in that order. The result is hashed into the offer ID, so a change of pattern or order changes
// the offer IDs.
constexpr std::string_view kOfferIdentityPattern = "{}:{}:{}:{}";
constexpr std::string_view kTitlePattern = "{} — Game Ready {}";
constexpr std::string_view kHardwareMatchPattern =
    "NVIDIA PCI vendor 10DE / device {} identifies {}; NVIDIA's Windows package explicitly lists this product.";
constexpr std::string_view kOsMatchPattern =
    "NVIDIA lists {} x64. Exact Windows build support and OEM customizations are not certified by this public feed.";

constexpr std::string_view kMissingCaveat =
    "No NVIDIA driver is installed for this GPU (no driver, or Windows' Microsoft Basic Display Adapter).";
constexpr std::array<std::string_view, 4> kCaveats{
    "A manufacturer offer is not proof of the best driver for every OEM configuration. RTX 20-series notebook and "
    "other ambiguous hardware IDs are excluded from this adapter; NVIDIA's notebook package still checks the exact "
    "laptop model when it installs.",
    "Game Ready and Studio are separate channels. This adapter checks Game Ready WHQL releases; hotfix, beta and "
    "Studio coverage is not claimed.",
    "NVIDIA publishes a rounded file size but no SHA-256 in this feed. The downloaded file must pass NVIDIA "
    "publisher, timestamp and revocation verification; the computed SHA-256 is a receipt, not a vendor-signed "
    "manifest.",
    "The package remains an inert file. OEM-specific suitability and individual INF effects must be reviewed before "
    "any installation path can be enabled."};

// ---- Lookup lists -------------------------------------------------------------------------

// A decimal number of at most 32 bits, digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars reports a number above 4,294,967,295 as out of range, so 4294967296 gives nothing
  // rather than wrapping round. Leading zeros are accepted: "007" is 7.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One LookupValue element while it is being read. A field stays empty until its text arrives,
// which is how a second Name or Value is noticed.
struct LookupEntry {
  std::optional<std::string> name{};
  std::optional<std::uint32_t> value{};
};

// Both sides pass through the same normalization, so differences it removes, and ASCII case, do
// not prevent a match.
bool names_match(std::string_view left, std::string_view right) {
  return base::equal_ignore_ascii_case(normalize_nvidia_name(left), normalize_nvidia_name(right));
}

// ---- Driver answers -----------------------------------------------------------------------

// The driver answer as read: only the shapes the rules look at are kept.
struct JsonValue {
  // Numbers, booleans and null leave only their kind, so a rule that wants the text "1" refuses
  // the number 1.
  json::ValueKind kind = json::ValueKind::Null;
  std::string text{};
  std::vector<std::pair<std::string, JsonValue>> members{};
  std::vector<JsonValue> elements{};

  // A value that is not an object has no members and gives null for any key, so callers can look
  // up before they check the kind. If a key is stored twice, the first one is found. The pointer
  // is into this tree.
  const JsonValue* member(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

// Reads one value and calls itself for each member or element, so the result has the nesting of
// the body. A failure at any depth is passed up and no partial tree is returned.
Result<JsonValue> read_value(json::Reader& reader) {
  JsonValue value;
  value.kind = reader.peek();
  switch (value.kind) {
    case json::ValueKind::Object: {
      if (auto opened = reader.begin_object(); !opened) return fail(opened.error());
      while (true) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        // The key is copied first, because the nested read moves the reader on before the pair is
        // stored.
        std::string name(**key);
        auto member = read_value(reader);
        if (!member) return fail(member.error());
        value.members.emplace_back(std::move(name), std::move(*member));
      }
      return value;
    }
    case json::ValueKind::Array: {
      if (auto opened = reader.begin_array(); !opened) return fail(opened.error());
      while (true) {
        auto more = reader.next_element();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto element = read_value(reader);
        if (!element) return fail(element.error());
        value.elements.push_back(std::move(*element));
      }
      return value;
    }
    case json::ValueKind::String: {
      if (auto read = reader.read_string(value.text); !read) return fail(read.error());
      return value;
    }
    // The value is still consumed; otherwise the reader would not stand at the next key or element
    // when the enclosing loop asks for it.
    default:
      if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
      return value;
  }
}

std::unexpected<Error> lacks(std::string_view key) {
  return fail(base::fill_placeholders(kLacksFieldText, {std::string(key)}));
}

// A text value of at most 4,096 bytes.
Result<std::string_view> text_field(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.member(key);
  // A missing key, a value of another kind and an over-long text all give the same failure, which
  // names the key.
  if (value == nullptr || value->kind != json::ValueKind::String || value->text.size() > kMaxNvidiaJsonTextBytes) {
    return lacks(key);
  }
  // The view points into the JsonValue tree, so the tree must outlive it.
  return std::string_view(value->text);
}

// Fails in two ways: an absent or unusable field is reported by its key, a field with another
// value by the caller's text. The comparison is exact, including case.
Result<void> expect_text(const JsonValue& object, std::string_view key, std::string_view wanted,
                         std::string_view differs) {
  auto value = text_field(object, key);
  if (!value) return fail(value.error());
  if (*value != wanted) return fail(differs);
  return {};
}

// Bytes that no displayable text holds: C0 controls, DEL and the C1 controls.
bool has_unsupported_character(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // UTF-8 writes the C1 controls, U+0080 to U+009F, as C2 80 to C2 9F. The no-break space, C2
    // A0, is above that range and passes.
    if (byte == 0xC2 && index + 1 < text.size()) {
      const auto second = static_cast<unsigned char>(text[index + 1]);
      if (second >= 0x80 && second <= 0x9F) return true;
    }
  }
  return false;
}

// Gives -1 for a character that is no hex digit; callers must test for it before combining two
// digits into a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The limit applies to the text as received, before decoding, in addition to the general limit in
// text_field.
Result<std::string> decoded_field(const JsonValue& object, std::string_view key, std::size_t max_bytes) {
  auto value = text_field(object, key);
  if (!value) return fail(value.error());
  return percent_decode_metadata(*value, max_bytes);
}

// Succeeds only when the GPU's product occurs exactly once across the product lists of all series
// together.
Result<std::optional<std::string_view>> check_product_listed(const JsonValue& info, const GpuIdentity& gpu) {
  const JsonValue* series = info.member("series");
  if (series == nullptr || series->kind != json::ValueKind::Array || series->elements.size() > kMaxNvidiaSeries) {
    return fail(kNoProductsText);
  }
  // An empty list has an accepted shape but cannot name the GPU, so it gets the same message as a
  // product that was not found.
  if (series->elements.empty()) return fail(kNotUniquelyListedText);
  std::size_t matches = 0;
  for (const JsonValue& entry : series->elements) {
    const JsonValue* products = entry.member("products");
    // The product limit holds for each series separately. A series entry that is not an object has
    // no products member and fails here too.
    if (products == nullptr || products->kind != json::ValueKind::Array ||
        products->elements.size() > kMaxNvidiaProducts) {
      return fail(kProductPolicyText);
    }
    for (const JsonValue& product : products->elements) {
      auto name = decoded_field(product, "productName", kMaxProductNameBytes);
      if (!name) return fail(name.error());
      // Only the listed name is normalized. The GPU's name is compared as given, so it has to be
      // in normalized form already to match.
      if (base::equal_ignore_ascii_case(normalize_nvidia_name(*name), gpu.product_name)) ++matches;
    }
  }
  // The count runs over the whole list before this test, so a product named in two series is
  // refused like one named in none.
  if (matches != 1) return fail(kNotUniquelyListedText);
  return std::optional<std::string_view>{};
}

// The device's `LookupState` against the offered version.
std::string_view lookup_state(const model::Device& device, std::uint32_t offered) {
  // Has to come first: a Microsoft provider yields no NVIDIA version, so the next test would call
  // the device unknown and the offer could not be downloaded.
  if (is_display_on_microsoft_driver(device)) return model::version_status::kMissing;
  const auto installed = installed_nvidia_version(device);
  if (!installed) return model::version_status::kUnknown;
  // Both numbers are in hundredths, so 58157 offered against 56094 installed is newer.
  if (installed->number == offered) return model::version_status::kSame;
  return offered > installed->number ? model::version_status::kNewer : model::version_status::kOlder;
}

}  // namespace

// The identifiers are written as decimal digits, so they need no escaping. The answer must echo
// beta, isWHQL, languageCode and numberOfResults with the values sent here; change them together
// with the echoed table.
std::string nvidia_driver_service_address(std::uint32_t psid, std::uint32_t pfid, std::uint32_t os_id) {
  return "https://" + std::string(hosts::kNvidiaDriverServicesHost) + std::string(hosts::kNvidiaDriverServicePath) +
         "?func=DriverManualLookup&pfid=" + std::to_string(pfid) + "&psid=" + std::to_string(psid) +
         "&osID=" + std::to_string(os_id) + "&languageCode=" + std::to_string(kLookupLanguage) +
         "&beta=0&isWHQL=1&dch=1&upCRD=0&numberOfResults=1";
}

std::string nvidia_lookup_list_address(std::uint32_t type_id, std::uint32_t parent_id) {
  return "https://" + std::string(hosts::kNvidiaWebHost) + std::string(hosts::kNvidiaLookupPath) +
         "?TypeID=" + std::to_string(type_id) + "&ParentID=" + std::to_string(parent_id);
}

// Reads the list to its end even after a match, so that a second matching entry or broken XML
// further on still fails the lookup.
Result<std::uint32_t> parse_lookup_values(std::string_view body, std::string_view wanted) {
  if (body.size() > kMaxNvidiaAnswerBytes) return fail(kLookupTooLargeText);
  formats::xml::PullReader reader(body);
  std::size_t depth = 0;
  std::size_t count = 0;
  // The element opened last, as long as no end tag has followed. It decides whether text belongs
  // to a Name, to a Value or to neither.
  std::optional<std::string_view> current;
  LookupEntry entry;
  std::optional<std::uint32_t> matched;
  while (true) {
    auto event = reader.next();
    if (!event) return fail(kInvalidLookupXmlText);
    switch (event->kind) {
      case formats::xml::EventKind::StartTag:
        // Twelve levels are accepted and the thirteenth fails.
        if (++depth > kMaxLookupDepth) return fail(kLookupNestingText);
        current = event->name;
        if (event->name == "LookupValue") {
          if (++count > kMaxLookupValues) return fail(kLookupCountText);
          // Starts each entry afresh; otherwise the second entry's Name and Value would be taken
          // for duplicates of the first one's.
          entry = LookupEntry{};
        }
        break;
      case formats::xml::EventKind::Text: {
        if (!current || (*current != "Value" && *current != "Name")) break;
        const std::string_view text = base::trim_ascii_white_space(event->text);
        if (!base::is_valid_utf8(text)) return fail(kInvalidLookupText);
        // A bare ampersand is the one part of character data that cannot be unescaped.
        if (text.find('&') != std::string_view::npos) return fail(kUnsupportedEntityText);
        if (*current == "Value") {
          if (entry.value) return fail(kDuplicateLookupValueText);
          const auto value = parse_u32(text);
          // Every Value must be a number, even in entries that are not wanted. The range is tested
          // later, and only for the matching entry.
          if (!value) return fail(kInvalidLookupIdentityText);
          entry.value = *value;
        } else {
          if (entry.name) return fail(kDuplicateLookupNameText);
          auto name = percent_decode_metadata(text, kMaxLookupNameBytes);
          if (!name) return fail(name.error());
          entry.name = std::move(*name);
        }
        break;
      }
      case formats::xml::EventKind::EndTag:
        // An entry is judged at its end tag, when Name and Value have both been seen in whichever
        // order they came.
        if (event->name == "LookupValue" && entry.name && names_match(*entry.name, wanted)) {
          if (!entry.value || *entry.value < 1 || *entry.value > kMaxLookupIdentity) {
            return fail(kInvalidLookupIdentityText);
          }
          // Two matching entries are ambiguous even when they carry the same number.
          if (matched) return fail(kAmbiguousMappingText);
          matched = entry.value;
        }
        // depth is unsigned, so subtracting from zero would wrap to a huge value and defeat the
        // checks on it.
        if (depth == 0) return fail(kInvalidXmlDepthText);
        --depth;
        // Text between an end tag and the next start tag, such as indentation, then belongs to no
        // element and is ignored.
        current.reset();
        break;
      case formats::xml::EventKind::ProcessingInstruction:
      case formats::xml::EventKind::DocumentType:
      case formats::xml::EventKind::Reference: return fail(kUnsupportedXmlContentText);
      // A name or value written as CDATA is skipped, not read, so its entry counts as lacking that
      // field.
      case formats::xml::EventKind::CData:
      case formats::xml::EventKind::Comment:
      case formats::xml::EventKind::Declaration: break;
      case formats::xml::EventKind::End:
        if (depth != 0) return fail(kTruncatedLookupText);
        if (!matched) return fail(kNotListedText);
        return *matched;
    }
  }
}

Result<std::optional<model::VendorUpdateOffer>> parse_nvidia_driver_answer(std::string_view body,
                                                                           const DriverQuery& query) {
  // Tested before parsing, so an oversized body is never built into a tree.
  if (body.size() > kMaxNvidiaAnswerBytes) return fail(kAnswerTooLargeText);
  json::Reader reader(body);
  auto root = read_value(reader);
  if (!root || !reader.finish()) return fail(kInvalidDriverJsonText);

  const JsonValue* request = root->member("Request");
  // The echo must be an array holding exactly one object; anything else cannot show which question
  // was answered.
  if (root->kind != json::ValueKind::Object || root->members.empty() || request == nullptr ||
      request->kind != json::ValueKind::Array || request->elements.size() != 1 ||
      request->elements[0].kind != json::ValueKind::Object) {
    return fail(kNoEchoText);
  }
  const JsonValue& echo = request->elements[0];
  // The table below holds views of these three strings, so they must stay alive until the loop
  // over it has ended.
  const std::string pfid = std::to_string(query.pfid);
  const std::string psid = std::to_string(query.psid);
  const std::string os_id = std::to_string(query.os_id);
  const std::array<std::pair<std::string_view, std::string_view>, 9> echoed{{{"pfid", pfid},
                                                                             {"psid", psid},
                                                                             {"osID", os_id},
                                                                             {"languageCode", "1033"},
                                                                             {"beta", "0"},
                                                                             {"isWHQL", "1"},
                                                                             {"theSystemIsDc", "1"},
                                                                             {"theUserRequestedCRD", "0"},
                                                                             {"numberOfResults", "1"}}};
  for (const auto& [key, wanted] : echoed) {
    if (auto checked = expect_text(echo, key, wanted, kDifferentQueryText); !checked) return fail(checked.error());
  }

  auto success = text_field(*root, "Success");
  if (!success) return fail(success.error());
  // A zero status means there is no driver to offer, which is a successful result without a value
  // and not an error. It is accepted only after the echo has shown that the answer belongs to this
  // query.
  if (*success == "0") return std::optional<model::VendorUpdateOffer>{};
  if (*success != "1") return fail(kUnsupportedResultText);

  const JsonValue* ids = root->member("IDS");
  // Exactly one result is accepted, which fits the numberOfResults=1 in the address; with several,
  // none is picked.
  if (ids == nullptr || ids->kind != json::ValueKind::Array || ids->elements.size() != 1 ||
      ids->elements[0].member("downloadInfo") == nullptr) {
    return fail(kNotSingleOfferText);
  }
  const JsonValue& info = *ids->elements[0].member("downloadInfo");

  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFlags{{{"Success", "1"},
                                                                                 {"IsBeta", "0"},
                                                                                 {"IsWHQL", "1"},
                                                                                 {"IsDC", "1"},
                                                                                 {"IsCRD", "0"},
                                                                                 {"IsActive", "1"},
                                                                                 {"Is64Bit", "1"},
                                                                                 {"IsFeaturePreview", "0"},
                                                                                 {"IsEmailRequired", "0"}}};
  // Each flag must be present as text. A missing one fails with its key, while a different value
  // gives the message about the release.
  for (const auto& [key, wanted] : kFlags) {
    if (auto checked = expect_text(info, key, wanted, kNotActiveReleaseText); !checked) return fail(checked.error());
  }

  auto os_name = decoded_field(info, "OSName", kMaxOsNameBytes);
  if (!os_name) return fail(os_name.error());
  // Unlike product names, the decoded operating system name must match byte for byte, without
  // normalization or case folding.
  if (*os_name != query.os_name) return fail(kDifferentOsText);

  if (auto listed = check_product_listed(info, query.gpu); !listed) return fail(listed.error());

  auto version_text = text_field(info, "Version");
  if (!version_text) return fail(version_text.error());
  const auto version = parse_nvidia_version(*version_text);
  if (!version) return fail(kVersionFormatText);

  auto package_url = text_field(info, "DownloadURL");
  if (!package_url) return fail(package_url.error());
  // The address is judged together with the version and with whether the GPU belongs to a notebook
  // series, so the version format has to be settled first.
  if (auto checked =
          check_nvidia_package_address(*package_url, *version_text, is_notebook_series(query.gpu.series_name));
      !checked) {
    return fail(checked.error());
  }

  auto download_id_text = text_field(info, "ID");
  if (!download_id_text) return fail(download_id_text.error());
  const auto download_id = parse_u32(*download_id_text);
  // Zero is refused as an identity. The parsed number and not its text goes into the offer ID, so
  // leading zeros do not alter it.
  if (!download_id || *download_id == 0) return fail(kInvalidDownloadIdentityText);

  const std::string_view state = lookup_state(query.device, *version);

  auto release_date = decoded_field(info, "ReleaseDateTime", kMaxReleaseDateBytes);
  if (!release_date) return fail(release_date.error());
  auto size_display = decoded_field(info, "DownloadURLFileSize", kMaxFileSizeTextBytes);
  if (!size_display) return fail(size_display.error());

  model::VendorUpdateOffer offer;
  // The check time is left out, so asking again yields the same ID for the same download, device
  // and operating system. Two devices offered the same download get different IDs.
  offer.id = std::string(kNvidiaOfferIdPrefix) +
             base::sha256_hex(base::fill_placeholders(
                 kOfferIdentityPattern,
                 {std::to_string(*download_id), std::string(query.gpu.device_id), query.device.id, os_id}));
  offer.vendor = "NVIDIA";
  offer.device_ids = {query.device.id};
  offer.device_names = {query.device.name};
  offer.title =
      base::fill_placeholders(kTitlePattern, {std::string(query.gpu.product_name), std::string(*version_text)});
  offer.installed_version = query.device.driver_version;
  const bool comparable = state != model::version_status::kMissing && state != model::version_status::kUnknown;
  // Can be dereferenced without a test: lookup_state gives same, newer or older only after this
  // same call has returned a version.
  if (comparable) offer.installed_display_version = installed_nvidia_version(query.device)->text;
  offer.available_version = std::string(*version_text);
  offer.version_status = std::string(state);
  offer.channel = std::string(kGameReadyChannel);
  offer.release_date = std::move(*release_date);
  // The query holds only views and a reference to the device, so the offer takes its own copies
  // and can outlive both the query and the parsed answer.
  offer.metadata_url = std::string(query.address);
  offer.package_url = std::string(*package_url);
  offer.license_url = std::string(hosts::kNvidiaLicenseUrl);
  offer.size_display = std::move(*size_display);
  offer.hardware_match = base::fill_placeholders(
      kHardwareMatchPattern, {std::string(query.gpu.device_id), std::string(query.gpu.product_name)});
  offer.os_match = base::fill_placeholders(kOsMatchPattern, {std::string(query.os_name)});
  // An unknown installed version does not allow a download, since nothing shows that the offer is
  // newer. Installing is off in every state.
  offer.can_download = state == model::version_status::kNewer || state == model::version_status::kMissing;
  offer.can_install = false;
  // Goes ahead of the general caveats, so the one about the missing driver is first in the list.
  if (state == model::version_status::kMissing) offer.caveats.emplace_back(kMissingCaveat);
  offer.caveats.insert(offer.caveats.end(), kCaveats.begin(), kCaveats.end());
  offer.checked_at = query.checked_at;
  return std::optional<model::VendorUpdateOffer>(std::move(offer));
}

Result<std::string> percent_decode_metadata(std::string_view text, std::size_t max_bytes) {
  // The raw text is checked before decoding, and the result again below, since escapes can bring
  // in what the raw text did not show: "%0A" passes here but decodes to a line break.
  if (text.size() > max_bytes || has_unsupported_character(text)) return fail(kUnsupportedTextFieldText);
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '%') {
      decoded += text[index];
      continue;
    }
    // Both digits must lie inside the text: in "%41" the last index is 2 and passes, while "%4"
    // ends too early.
    if (index + 2 >= text.size()) return fail(kInvalidPercentText);
    const int high = hex_value(text[index + 1]);
    const int low = hex_value(text[index + 2]);
    if (high < 0 || low < 0) return fail(kInvalidMetadataText);
    decoded += static_cast<char>(high * 16 + low);
    // Steps over the two digits, so decoding happens once only: "%2541" becomes "%41" and not "A".
    index += 2;
  }
  // Escapes can spell any byte, so the result has to be checked as UTF-8. The control test below
  // also relies on it, since C2 is then always the first byte of a pair.
  if (!base::is_valid_utf8(decoded)) return fail(kNotUtf8Text);
  // Angle brackets are looked for in the decoded text, which catches both a plain "<" and "%3C".
  if (decoded.size() > max_bytes || has_unsupported_character(decoded) ||
      decoded.find_first_of("<>") != std::string::npos) {
    return fail(kNotPlainText);
  }
  return decoded;
}

std::optional<std::uint32_t> parse_nvidia_version(std::string_view text) {
  constexpr std::size_t kLength = 6;
  constexpr std::size_t kPoint = 3;
  // Exactly three digits, a point and two digits fit, so "581.5" and "1000.10" give nothing.
  if (text.size() != kLength || text[kPoint] != '.') return std::nullopt;
  const auto major = parse_u32(text.substr(0, kPoint));
  const auto minor = parse_u32(text.substr(kPoint + 1));
  if (!major || !minor) return std::nullopt;
  // The minor part has two digits and stays below 100, so the numbers sort like the versions:
  // 581.57 gives 581 * 100 + 57 = 58157.
  return *major * 100 + *minor;
}

// Derives the NVIDIA version from a four-part Windows driver version. It gives nothing when the
// provider is not NVIDIA, the version is absent or too long, or its parts do not fit the expected
// form.
std::optional<InstalledNvidiaVersion> installed_nvidia_version(const model::Device& device) {
  constexpr std::uint32_t kMaxBuildPart = 9'999;
  if (!device.provider || !base::equal_ignore_ascii_case(*device.provider, "NVIDIA") || !device.driver_version ||
      device.driver_version->size() > kMaxInstalledVersionBytes) {
    return std::nullopt;
  }
  std::array<std::uint32_t, 4> parts{};
  std::string_view rest = *device.driver_version;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::size_t dot = rest.find('.');
    const bool last = index + 1 == parts.size();
    // The first three parts must be followed by a dot and the fourth must not, so both "32.0.15"
    // and "32.0.15.6094.1" are refused.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = parse_u32(rest.substr(0, dot));
    if (!part) return std::nullopt;
    parts[index] = *part;
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  const auto [a, b, c, d] = parts;
  // The last part must stay below 10,000, or it would spill into the digit that comes from the
  // third part.
  if ((a != 31 && a != 32) || b != 0 || (c != 15 && c != 16) || d > kMaxBuildPart) return std::nullopt;
  // The third part gives the leading digit: 32.0.15.6094 becomes (15 - 10) * 10,000 + 6094 =
  // 56094, shown as 560.94. This is the same scale as parse_nvidia_version, so the two can be
  // compared.
  const std::uint32_t number = (c - 10) * 10'000 + d;
  const std::uint32_t minor = number % 100;
  // The added zero keeps two digits after the point: 56009 is shown as 560.09 and not 560.9.
  return InstalledNvidiaVersion{number,
                                std::to_string(number / 100) + (minor < 10 ? ".0" : ".") + std::to_string(minor)};
}

}  // namespace quillet::vendors::nvidia
