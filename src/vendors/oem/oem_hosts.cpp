/*
 * Pairs each maker's vendor word with the hosts that serve its packages, for the shared download
 * layer; HP lists two, while Dell's catalog host is not among them.
 */
#include "vendors/oem/oem_hosts.h"

#include "vendors/oem/oem_addresses.h"

namespace quillet::vendors::oem {

downloads::PackageSource dell_package_source() {
  return {.manufacturer = kDellVendor, .package_hosts = {hosts::kDellDownloadHost}};
}

downloads::PackageSource lenovo_package_source() {
  return {.manufacturer = kLenovoVendor, .package_hosts = {hosts::kLenovoDownloadHost}};
}

downloads::PackageSource hp_package_source() {
  return {.manufacturer = kHpVendor, .package_hosts = {hosts::kHpFtpHost, hosts::kHpExternalFtpHost}};
}

}  // namespace quillet::vendors::oem
