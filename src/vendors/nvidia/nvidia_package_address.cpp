/*
 * Accepts a package address only if its host is approved and its path equals the one path built
 * from the version and the desktop or notebook kind. The host check comes first and supplies the
 * value returned on success; the version, URL and path checks can only turn that into a refusal.
 */
#include "vendors/nvidia/nvidia_package_address.h"

#include <string>

#include "formats/url.h"

namespace quillet::vendors::nvidia {
namespace {

constexpr std::string_view kNvidiaPolicyTextStart = "NVIDIA returned a package outside the reviewed ";
constexpr std::string_view kNvidiaPolicyTextEnd = " DCH policy.";
constexpr std::string_view kNvidiaPackageFileTail = "-win10-win11-64bit-international-dch-whql.exe";

// Three digits, a point and two digits, as NVIDIA writes a driver version.
bool is_nvidia_package_version(std::string_view text) {
  // The length test comes first so that index 3 exists. "566.36" passes; "1566.36" and "56.636"
  // don't.
  if (text.size() != 6 || text[3] != '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 3 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Puts a slash before each segment, so "Windows" and "566.36" give "/Windows/566.36". A URL
// without segments gives an empty string, which can't equal the expected path.
std::string nvidia_package_path(const formats::Url& url) {
  std::string path;
  for (const std::string& segment : url.path) {
    path += '/';
    path += segment;
  }
  return path;
}

}  // namespace

downloads::PackageSource nvidia_package_hosts() {
  return {.manufacturer = kNvidiaPackageManufacturer,
          .package_hosts = {"us.download.nvidia.com", "international.download.nvidia.com", "download.nvidia.com"}};
}

// A case-sensitive search anywhere in the address. It tells the kind only and checks neither host
// nor version.
bool is_nvidia_notebook_package(std::string_view address) {
  return address.find(kNotebookPackageMarker) != address.npos;
}

Result<downloads::PackageUrl> check_nvidia_package_address(std::string_view address, std::string_view version,
                                                           bool notebook) {
  const downloads::PackageSource hosts = nvidia_package_hosts();
  auto approved = downloads::approved_package_host(address, &hosts);
  if (!approved) return approved;
  const std::string_view kind = notebook ? "notebook" : "desktop";
  // Shared by all the checks below, so they give the same message; a host failure above keeps its
  // own.
  const Error refusal =
      fail(std::string(kNvidiaPolicyTextStart) + std::string(kind) + std::string(kNvidiaPolicyTextEnd)).error();
  // The version becomes part of the expected path, so its form is settled before that path is
  // built.
  if (!is_nvidia_package_version(version)) return std::unexpected(refusal);
  auto parsed = formats::parse_absolute_url(address);
  // The path comparison doesn't see a query, so one is refused here.
  if (!parsed || parsed->query) return std::unexpected(refusal);
  const std::string expected = "/Windows/" + std::string(version) + "/" + std::string(version) + "-" +
                               std::string(kind) + std::string(kNvidiaPackageFileTail);
  if (nvidia_package_path(*parsed) != expected) return std::unexpected(refusal);
  return approved;
}

}  // namespace quillet::vendors::nvidia
