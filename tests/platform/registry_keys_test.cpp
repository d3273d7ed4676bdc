/*
 * Drives the registry calls against a machine root on disk, both directly and inside a
 * transaction. The fixture makes a new root and names it in QUILLET_MACHINE_ROOT, which is how the
 * calls find it, as none of them takes a root. Changes made in a transaction are judged by
 * read_text, which looks from outside it, and the stored file is read back through root_.
 */
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"
#include "platform/registry_values.h"
#include "support/temp_folder.h"

namespace quillet::platform {
namespace {

inline constexpr std::string_view kRegistryTestKey = "Software\\Velmora\\Settings";
inline constexpr std::chrono::milliseconds kRegistryTestTimeout{30'000};

// A machine root whose registry starts empty.
class RegistryKeysTest : public ::testing::Test {
 public:
  RegistryKeysTest() {
    auto made = create_machine_root(folder_.path() / "machine", MachineFacts{}, {}, "/bin/sh");
    // Throws because ASSERT macros return from the function and cannot be used in a constructor.
    if (!made) throw std::runtime_error(made.error().text);
    root_ = *made;
    ::setenv(std::string(kMachineRootVariable).c_str(), root_.folder().c_str(), 1);
  }
  // Runs before folder_ is removed, so the variable does not go on naming a folder that is gone.
  ~RegistryKeysTest() override { ::unsetenv(std::string(kMachineRootVariable).c_str()); }

  // The value as a reader outside any transaction sees it, or the Windows error.
  static std::string read_text(std::string_view subkey, std::string_view name) {
    std::vector<std::uint8_t> buffer(256);
    std::uint32_t size = 0;
    const std::uint32_t status =
        get_registry_value(RegistryRoot::local_machine, RegistryView::native, subkey, name, kRegistrySz, buffer, size);
    if (status != 0) return "error " + std::to_string(status);
    // The raw bytes, cut to the size that was reported; the rest of the buffer is just zeros.
    return std::string(buffer.begin(), buffer.begin() + size);
  }

  // Widens text to the UTF-16 little-endian form with terminator that registry strings have: ab
  // gives 61 00 62 00 00 00. Only ASCII can be widened by adding a zero byte.
  static std::vector<std::uint8_t> text_bytes(std::string_view ascii) {
    std::vector<std::uint8_t> bytes;
    for (const char c : ascii) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  }

  static RegistryTransaction begin_transaction() {
    auto begun = RegistryTransaction::begin(kRegistryTestTimeout, "test");
    if (!begun) throw std::runtime_error("no transaction");
    return std::move(*begun);
  }

  test::TempFolder folder_;
  MachineRoot root_{""};
};

TEST_F(RegistryKeysTest, WritesOutsideATransactionAreSeenAtOnceAndStoredReadably) {
  auto created = create_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
  ASSERT_EQ(created->key.set_value("Name", kRegistrySz, text_bytes("ab")), 0U);
  const std::array<std::uint8_t, 4> one{1, 0, 0, 0};
  ASSERT_EQ(created->key.set_value("Count", kRegistryDword, one), 0U);
  // The name differs in case from the one written. The explicit length 6 is needed because the
  // text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(read_text(kRegistryTestKey, "name"), std::string("a\0b\0\0\0", 6));

  auto stored = root_.read_registry();
  ASSERT_TRUE(stored);
  const auto& values = stored->keys.at("HKEY_LOCAL_MACHINE\\Software\\Velmora\\Settings");
  EXPECT_EQ(values.at("Name").text, "ab");
  EXPECT_EQ(values.at("Count").number, 1U);

  // Key names ignore case too, so this opens the key made above, with both of its values.
  auto again = create_registry_key(RegistryRoot::local_machine, RegistryView::native, "SOFTWARE\\velmora\\settings");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  auto info = again->key.query_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->values, 2U);
  EXPECT_EQ(info->subkeys, 0U);

  // A parent with a subkey cannot be deleted; the leaf can, and is then gone.
  EXPECT_EQ(delete_registry_key(RegistryRoot::local_machine, RegistryView::native, "Software\\Velmora"),
            kRegistryAccessDenied);
  EXPECT_EQ(delete_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey), 0U);
  EXPECT_EQ(open_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey).error(),
            kRegistryFileNotFound);
}

TEST_F(RegistryKeysTest, TransactedChangesAppearOnlyAtTheCommit) {
  {
    RegistryTransaction transaction = begin_transaction();
    auto created =
        create_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey, &transaction);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->key.set_value("", kRegistrySz, text_bytes("x")), 0U);
    // Outside the transaction the key itself does not exist yet, hence error 2, file not found.
    EXPECT_EQ(read_text(kRegistryTestKey, ""), "error 2");
    auto inside = open_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey, &transaction);
    ASSERT_TRUE(inside);
    ASSERT_EQ(transaction.commit(), 0U);
    EXPECT_EQ(read_text(kRegistryTestKey, ""), std::string("x\0\0\0", 4));
    // A finished transaction takes no more changes.
    EXPECT_NE(created->key.set_value("", kRegistrySz, text_bytes("y")), 0U);
  }
  EXPECT_EQ(read_text(kRegistryTestKey, ""), std::string("x\0\0\0", 4));

  // Dropped unfinished, failed at the commit, or past its time-out: nothing changes.
  const auto delete_in = [](RegistryTransaction& transaction) {
    return delete_registry_key(RegistryRoot::local_machine, RegistryView::native, kRegistryTestKey, &transaction);
  };
  {
    RegistryTransaction dropped = begin_transaction();
    ASSERT_EQ(delete_in(dropped), 0U);
  }
  {
    RegistryTransaction failing = begin_transaction();
    ASSERT_EQ(delete_in(failing), 0U);
    // Set after the deletion so that just the commit fails; 0 lets the other calls go on as usual.
    test_seam::RegistryCallHook refuse([](std::string_view call) { return call == "CommitTransaction" ? 1'234U : 0U; });
    EXPECT_EQ(failing.commit(), 1'234U);
  }
  {
    // With no time at all the transaction still begins but has ended by its first use.
    auto expired = RegistryTransaction::begin(std::chrono::milliseconds(0), "test");
    ASSERT_TRUE(expired);
    EXPECT_EQ(delete_in(*expired), 6'701U);
    EXPECT_EQ(expired->commit(), 6'701U);
  }
  // One check for all three blocks: a deletion that took hold in any of them would give an error
  // here.
  EXPECT_EQ(read_text(kRegistryTestKey, ""), std::string("x\0\0\0", 4));
}

}  // namespace
}  // namespace quillet::platform
