#include "vendors/oem/oem_hosts.h"

#include "vendors/oem/oem_addresses.h"

namespace quillet::vendors::oem {

download::PackageSource dell_package_source() {
  return {.manufacturer = kDellVendor, .package_hosts = {hosts::kDellDownloadHost}};
}

download::PackageSource lenovo_package_source() {
  return {.manufacturer = kLenovoVendor, .package_hosts = {hosts::kLenovoDownloadHost}};
}

download::PackageSource hp_package_source() {
  return {.manufacturer = kHpVendor, .package_hosts = {hosts::kHpFtpHost, hosts::kHpExternalFtpHost}};
}

}  // namespace quillet::vendors::oem
