#pragma once

// Values of the Windows registry as RegGetValueW reads them, from either hive the
// program looks in and either registry view. On Linux they come from the
// machine root's registry store: HKEY_CURRENT_USER's keys beside
// HKEY_LOCAL_MACHINE's, and the 32-bit view of "Software" under
// "Software\WOW6432Node", where Windows redirects it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillet::platform {

enum class RegistryRoot { local_machine, current_user };
// RRF_SUBKEY_WOW6464KEY or RRF_SUBKEY_WOW6432KEY.
enum class RegistryView { native, wow32 };

// REG_ value types.
inline constexpr std::uint32_t kRegistrySz = 1;
inline constexpr std::uint32_t kRegistryExpandSz = 2;
inline constexpr std::uint32_t kRegistryBinary = 3;
inline constexpr std::uint32_t kRegistryDword = 4;
inline constexpr std::uint32_t kRegistryMultiSz = 7;
inline constexpr std::uint32_t kRegistryQword = 11;

// The Windows errors these calls answer.
inline constexpr std::uint32_t kRegistryFileNotFound = 2;
inline constexpr std::uint32_t kRegistryAccessDenied = 5;
inline constexpr std::uint32_t kRegistryInvalidData = 13;
inline constexpr std::uint32_t kRegistryMoreData = 234;
inline constexpr std::uint32_t kRegistryUnsupportedType = 1630;

// RegGetValueW with RRF_NOEXPAND, allowing only `allowed_type`, into `data`: 0,
// or a Windows error. `size` is the size of the value in bytes (a REG_SZ gains
// its terminating NUL when stored without one); a buffer too small answers
// ERROR_MORE_DATA; a value of another type ERROR_UNSUPPORTED_TYPE. An empty
// value name is the key's default value.
[[nodiscard]] std::uint32_t get_registry_value(RegistryRoot root, RegistryView view, std::string_view subkey,
                                               std::string_view value_name, std::uint32_t allowed_type,
                                               std::span<std::uint8_t> data, std::uint32_t& size);

// A registry call's answer: the value, or the Windows error.
template <typename T>
using RegistryAnswer = std::expected<T, std::uint32_t>;

// A transaction of the Kernel Transaction Manager (CreateTransaction). Changes
// made through keys opened in it are seen only through such keys until the
// commit, and vanish at a rollback or when it is dropped unfinished.
class RegistryTransaction {
 public:
  // CreateTransaction: the system rolls it back once `timeout` has passed.
  [[nodiscard]] static RegistryAnswer<RegistryTransaction> begin(std::chrono::milliseconds timeout,
                                                                 std::string_view description);
  RegistryTransaction(RegistryTransaction&&) noexcept;
  RegistryTransaction& operator=(RegistryTransaction&&) noexcept;
  ~RegistryTransaction();

  // CommitTransaction: 0, or a Windows error after which nothing was changed.
  [[nodiscard]] std::uint32_t commit();
  // RollbackTransaction.
  void rollback();

  // The changes kept until the commit; shared with the keys opened in it.
  struct Pending;
  std::shared_ptr<Pending> pending() const { return pending_; }

 private:
  explicit RegistryTransaction(std::shared_ptr<Pending> pending);
  std::shared_ptr<Pending> pending_;
};

// RegQueryInfoKeyW's counts.
struct RegistryKeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
};

// An open key of either hive and view, inside a transaction or not.
class RegistryKey {
 public:
  [[nodiscard]] RegistryAnswer<RegistryKeyInfo> query_info() const;
  // RegGetValueW on the key itself, as get_registry_value.
  [[nodiscard]] std::uint32_t get_value(std::string_view value_name, std::uint32_t allowed_type,
                                        std::span<std::uint8_t> data, std::uint32_t& size) const;
  // RegSetValueExW with the value's bytes as stored.
  [[nodiscard]] std::uint32_t set_value(std::string_view value_name, std::uint32_t type,
                                        std::span<const std::uint8_t> bytes) const;
  // RegFlushKey.
  [[nodiscard]] std::uint32_t flush() const;

  // Where the key lies and the transaction it was opened in; made only by the calls below.
  struct Place;
  explicit RegistryKey(std::shared_ptr<const Place> place);

 private:
  std::shared_ptr<const Place> place_;
};

struct CreatedRegistryKey {
  RegistryKey key;
  // REG_CREATED_NEW_KEY, as against REG_OPENED_EXISTING_KEY.
  bool created = false;
};

// RegOpenKeyExW, or RegOpenKeyTransactedW with a transaction; a missing key
// answers ERROR_FILE_NOT_FOUND.
[[nodiscard]] RegistryAnswer<RegistryKey> open_registry_key(RegistryRoot root, RegistryView view,
                                                            std::string_view subkey,
                                                            const RegistryTransaction* transaction = nullptr);
// RegCreateKeyExW, or RegCreateKeyTransactedW with a transaction.
[[nodiscard]] RegistryAnswer<CreatedRegistryKey> create_registry_key(RegistryRoot root, RegistryView view,
                                                                     std::string_view subkey,
                                                                     const RegistryTransaction* transaction = nullptr);
// RegDeleteKeyExW, or RegDeleteKeyTransactedW with a transaction: a key with
// subkeys answers ERROR_ACCESS_DENIED.
[[nodiscard]] std::uint32_t delete_registry_key(RegistryRoot root, RegistryView view, std::string_view subkey,
                                                const RegistryTransaction* transaction = nullptr);

}  // namespace quillet::platform
