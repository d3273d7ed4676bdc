#include "vendors/amd/offer_binding.h"

#include "base/digest.h"
#include "json/record.h"
#include "json/writer.h"

namespace quillet::vendors::amd {

std::string encode_offer_binding_identity(const model::Machine& machine, const model::Device& device,
                                          std::string_view device_identity, model::VendorUpdateOffer offer,
                                          std::string_view licence_text) {
  // A review made a minute earlier must still bind: the check time is not what the user saw.
  offer.checked_at = 0;
  std::string text = "[";
  text += json::write(machine);
  text += ',';
  text += json::write(device);
  text += ',';
  json::append_quoted(text, device_identity);
  text += ',';
  text += json::write(offer);
  text += ',';
  json::append_quoted(text, licence_text);
  text += ']';
  return base::sha256_hex(text);
}

}  // namespace quillet::vendors::amd
