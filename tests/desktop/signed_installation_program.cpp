// Lays out this product's signed installation in a machine root for the window's end-to-end test,
// which runs from node and so cannot sign at test time itself. Usage: signed_installation_program
// <machine root> <program>. Afterwards the root trusts a test authority under the names of the
// maker's own, "C:\Program Files\Quillet Driver\Quillet Driver.exe" is an image signed and time
// stamped under the maker's names, and the desktop runs that image as <program>, so a process of
// <program> is that protected, signed installation (and its elevated workers with it).

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"
#include "trust/publisher.h"

namespace {

constexpr std::string_view kInstalledImage = "C:\\Program Files\\Quillet Driver\\Quillet Driver.exe";

// The shared test authority with an intermediate that carries the maker's authority's names, so
// that a certificate renewed under them is taken for the maker's (the renewal rule of the pin).
quillet::test::TestPki maker_pki() {
  quillet::test::TestPki pki = quillet::test::TestPki::shared();
  pki.intermediate = quillet::test::issue_certificate(pki.root, {.common_name = "Harbourline Code Signing CA R2",
                                                                 .organization = "Harbourline Trust Services Ltd",
                                                                 .authority = true,
                                                                 .country = "GB"});
  return pki;
}

}  // namespace

int main(int argc, char** argv) {
  namespace test = quillet::test;
  if (argc != 3) {
    std::cerr << "Usage: signed_installation_program <machine root> <program>\n";
    return 2;
  }
  try {
    const std::filesystem::path root = std::filesystem::canonical(argv[1]);
    const std::filesystem::path program = std::filesystem::canonical(argv[2]);
    const test::TestPki pki = maker_pki();
    test::install_trust_store(root, pki);
    const test::Signer maker = pki.publisher({.common_name = std::string(quillet::trust::kMakerSignerName),
                                              .organization = std::string(quillet::trust::kMakerSignerName),
                                              .country = "GB",
                                              .locality = "Leeds"});
    const std::string image = test::sign_pe(test::make_test_pe("Quillet Driver"), maker,
                                            {.digest = "sha256", .time_stamp = std::time(nullptr) - 60});
    const std::filesystem::path installed =
        root / "drive_c" / "Program Files" / "Quillet Driver" / "Quillet Driver.exe";
    std::filesystem::create_directories(installed.parent_path());
    test::write_file(installed, image);

    const quillet::platform::MachineRoot machine(root);
    auto desktop = machine.read_desktop();
    if (!desktop) throw std::runtime_error(desktop.error().text);
    desktop->programs[std::string(kInstalledImage)] = program.string();
    if (auto written = machine.write_desktop(*desktop); !written) throw std::runtime_error(written.error().text);
  } catch (const std::exception& failure) {
    std::cerr << "Cannot lay out the signed installation: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
