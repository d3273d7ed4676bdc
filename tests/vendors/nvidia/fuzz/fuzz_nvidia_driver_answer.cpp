// Feeds arbitrary bytes to the reader of NVIDIA's driver-service answers, asked
// for a GeForce RTX 4090 on Windows 11. An offer must carry only plain,
// bounded texts from the answer and be download-only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "vendors/nvidia/nvidia_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nvidia = quillet::vendors::nvidia;
  // Built on the first input and kept for all later ones, so each run asks about the same device.
  static const quillet::model::Device device = [] {
    quillet::model::Device gpu;
    gpu.id = "PCI\\VEN_10DE&DEV_2684\\1";
    gpu.name = "NVIDIA GeForce RTX 4090";
    gpu.device_class = "Display";
    gpu.hardware_ids = {"PCI\\VEN_10DE&DEV_2684"};
    gpu.driver_version = "32.0.15.6094";
    gpu.provider = "NVIDIA";
    return gpu;
  }();
  // The address is made from 1, 2 and 3, the same numbers the query below carries as psid, pfid
  // and os_id. Change them together.
  static const std::string address = nvidia::nvidia_driver_service_address(1, 2, 3);
  // The GeForce name is dereferenced unchecked, so the device above must stay one that
  // geforce_name_for_device identifies.
  const nvidia::DriverQuery query{.device = device,
                                  .gpu = *nvidia::geforce_name_for_device(device),
                                  .os_name = "Windows 11",
                                  .address = address,
                                  .psid = 1,
                                  .pfid = 2,
                                  .os_id = 3,
                                  .checked_at = 0};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto offer = nvidia::parse_nvidia_driver_answer(body, query);
  // A refused answer and a readable answer without an offer both end the run here. Only a real
  // offer is checked further.
  if (!offer || !*offer) return 0;
  const quillet::model::VendorUpdateOffer& o = **offer;
  if (o.can_install || !nvidia::parse_nvidia_version(o.available_version)) std::abort();
  // An angle bracket in either text would mean that markup from the answer had come through.
  for (const std::string_view text : {std::string_view(o.release_date), std::string_view(o.size_display)}) {
    if (!quillet::base::is_valid_utf8(text) || text.find_first_of("<>") != std::string_view::npos) std::abort();
  }
  return 0;
}
