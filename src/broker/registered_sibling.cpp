/*
 * Finds the sibling application, checks its installation and gives access to its executable's
 * bytes for the operation lease. Each step returns its own result, and the caller keeps the
 * returned objects for as long as it needs the files held.
 */
#include "broker/registered_sibling.h"

#include "broker/companion_registration.h"
#include "broker/suite_trust.h"
#include "platform/file_cursor.h"
#include "platform/object_security.h"

namespace quillet::broker {
namespace {

// An executable held against change, read at absolute offsets.
class HeldImage final : public ImageReader {
 public:
  explicit HeldImage(platform::HeldObject file) : file_(std::move(file)) {}

  // Moves the handle's file position and then reads until the span is full, since one read may
  // return less than was asked. Reads through the same object must not overlap, because they share
  // that position.
  Result<void> read_exact(std::uint64_t offset, std::span<std::byte> out) const override {
    if (auto placed = platform::set_file_position(file_.handle(), offset); !placed) {
      return placed;
    }
    std::size_t filled = 0;
    while (filled < out.size()) {
      auto read = platform::read_at_position(
          file_.handle(), std::span(reinterpret_cast<char*>(out.data()) + filled, out.size() - filled));
      if (!read) {
        return fail(read.error());
      }
      // Zero bytes means the end of the file; without this check the loop would never finish.
      if (*read == 0) {
        return fail("The sibling's executable ended before the expected data.");
      }
      filled += *read;
    }
    return {};
  }

 private:
  platform::HeldObject file_;
};

}  // namespace

Result<std::optional<std::filesystem::path>> RegisteredSibling::registered_sibling() {
  auto registered = read_companion_registration(CompanionApp::Sibling);
  if (!registered) {
    return fail(registered.error());
  }
  if (!registered->has_value()) {
    // Not being registered is a normal answer, an empty optional, and not an error.
    return std::optional<std::filesystem::path>();
  }
  return std::optional<std::filesystem::path>(**registered);
}

Result<std::shared_ptr<const void>> RegisteredSibling::assert_protected_installation(
    const std::filesystem::path& path) {
  auto trusted = broker::assert_protected_installation(path.string(), pinned_thumbprint_);
  if (!trusted) {
    return fail(trusted.error());
  }
  // The caller sees only an opaque pointer, but the shared pointer still destroys a
  // TrustedInstallation, which releases the held folders and file with the last reference.
  return std::shared_ptr<const void>(std::make_shared<TrustedInstallation>(std::move(*trusted)));
}

Result<std::unique_ptr<ImageReader>> RegisteredSibling::open_executable(const std::filesystem::path& path) {
  auto file = platform::hold_object(path.string(), false);
  if (!file) {
    return fail(with_context("Cannot open the sibling's executable: ", file.error()));
  }
  return std::unique_ptr<ImageReader>(std::make_unique<HeldImage>(std::move(*file)));
}

}  // namespace quillet::broker
