// Lays out this product's signed installation in a machine root for the window's end-to-end test,
// which runs from node and so cannot sign at test time itself. Usage: signed_installation_program
// <machine root> <program>. Afterwards the root trusts the test maker's authority (test_maker/,
// whose certificate test builds pin in place of the maker's), "C:\Program Files\Quillet
// Driver\Quillet Driver.exe" is an image signed and time stamped with that certificate, and the
// desktop runs that image as <program>, so a process of <program> is that protected, signed
// installation (and its elevated workers with it).

#include <openssl/pem.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"

namespace {

namespace test = quillet::test;

constexpr std::string_view kInstalledImage = "C:\\Program Files\\Quillet Driver\\Quillet Driver.exe";

// One certificate of test_maker/ with its key.
test::TestCertificate load_certificate(const std::string& name) {
  const std::filesystem::path folder = QUILLET_TEST_MAKER_FOLDER;
  const std::string certificate_pem = test::read_file(folder / (name + ".pem"));
  const std::string key_pem = test::read_file(folder / (name + "-key.pem"));
  const std::unique_ptr<BIO, decltype(&BIO_free)> certificate_bio(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
  std::shared_ptr<X509> certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr), X509_free);
  std::shared_ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!certificate || !key) throw std::runtime_error("cannot read the test maker's " + name);
  return test::TestCertificate(std::move(certificate), std::move(key));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: signed_installation_program <machine root> <program>\n";
    return 2;
  }
  try {
    const std::filesystem::path root = std::filesystem::canonical(argv[1]);
    const std::filesystem::path program = std::filesystem::canonical(argv[2]);
    // The test maker's authority, and beside it the shared test root that the time stamps chain to.
    test::TestPki pki = test::TestPki::shared();
    const test::TestCertificate stamping_root = pki.root;
    pki.root = load_certificate("root");
    pki.intermediate = load_certificate("intermediate");
    test::install_trust_store(root, pki);
    const std::filesystem::path store = root / "trust-store";
    test::write_file(store / "roots" / "time-stamping-root.cer", stamping_root.der());
    test::write_file(store / "crls" / "time-stamping-root.crl", test::make_revocation_list(stamping_root, {}));

    const test::Signer maker{load_certificate("maker"), {pki.intermediate, pki.root}};
    // Stamped now: the test maker's certificates are no older than the day they were made.
    const std::string image = test::sign_pe(test::make_test_pe("Quillet Driver"), maker,
                                            {.digest = "sha256", .time_stamp = std::time(nullptr)});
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
