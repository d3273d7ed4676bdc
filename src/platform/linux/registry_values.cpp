/*
 * Answers Windows-style registry calls from a store that the machine root reads and writes whole.
 * Reads and writes start from a fresh copy of that store, match key and value names without regard
 * to ASCII case, and report Win32 status codes, with zero for success. Inside a transaction,
 * changes wait in a shared Pending record and are replayed over the fresh copy, so its keys see
 * their own unwritten changes; commit replays them once more and writes the result. Keys hold the
 * same record, so the transaction's end or time-out stops them too.
 */
#include "platform/registry_values.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf16.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/test_seams.h"

namespace quillet::platform {
namespace {

inline constexpr std::string_view kSoftwareKey = "Software";
inline constexpr std::string_view kWow32Key = "WOW6432Node";

// The store's name of a key: the hive, then the subkey as the view sees it.
std::string stored_key_name(RegistryRoot root, RegistryView view, std::string_view subkey) {
  std::string name = root == RegistryRoot::local_machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
  // The length test must come first, since the last condition reads the character just past the
  // prefix. That character has to be a backslash, so neither "Software" alone nor "SoftwareX\A" is
  // redirected.
  const bool redirected = view == RegistryView::wow32 && subkey.size() > kSoftwareKey.size() &&
                          base::equal_ignore_ascii_case(subkey.substr(0, kSoftwareKey.size()), kSoftwareKey) &&
                          subkey[kSoftwareKey.size()] == '\\';
  if (redirected) {
    // This piece keeps its backslash and the last one begins with it, so "Software\Vendor" becomes
    // "Software\WOW6432Node\Vendor" in the caller's own spelling.
    name += subkey.substr(0, kSoftwareKey.size() + 1);
    name += kWow32Key;
    name += subkey.substr(kSoftwareKey.size());
  } else {
    name += subkey;
  }
  return name;
}

// Decodes two digits of either case per byte, so "4a0F" gives 0x4A and 0x0F. An odd length or a
// character that is no hex digit gives nothing, while empty input gives an empty string, which is
// a valid value.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = digit(hex[at]);
    const int low = digit(hex[at + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The raw bytes of a stored value and its type, or nothing when the store names an unknown kind.
std::optional<std::pair<std::uint32_t, std::string>> raw_value(const RegistryValue& stored) {
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes{
      {"String", kRegistrySz},   {"ExpandString", kRegistryExpandSz}, {"Binary", kRegistryBinary},
      {"DWord", kRegistryDword}, {"MultiString", kRegistryMultiSz},   {"QWord", kRegistryQword}};
  const auto kind = kTypes.find(stored.kind);
  if (kind == kTypes.end()) {
    return std::nullopt;
  }
  std::string bytes;
  // Hex takes precedence over number and text whatever the kind, because stored_value falls back
  // to it for bytes the readable forms can't reproduce.
  if (stored.hex) {
    auto decoded = bytes_of_hex(*stored.hex);
    if (!decoded) {
      return std::nullopt;
    }
    bytes = std::move(*decoded);
  } else if (kind->second == kRegistryDword || kind->second == kRegistryQword) {
    // A number the store leaves out reads as zero, still at its full width of four or eight bytes.
    const std::uint64_t number = stored.number.value_or(0);
    for (std::size_t at = 0; at < (kind->second == kRegistryDword ? 4U : 8U); ++at) {
      // Lowest byte first, as Windows keeps numbers: a DWord of 258 becomes 02 01 00 00.
      bytes.push_back(static_cast<char>((number >> (8 * at)) & 0xFF));
    }
  } else if (stored.text) {
    // Adds the UTF-16 terminator, two zero bytes, that stored_value strips before it keeps text.
    bytes = base::encode_utf16le(*stored.text) + std::string(2, '\0');
  }
  return std::pair{kind->second, std::move(bytes)};
}

// The store's key of that name, its letter case ignored.
template <typename Store>
auto find_key(Store& store, std::string_view name) {
  // Scans every entry because the match ignores case. As a template it yields a read-only iterator
  // for read_value and a mutable one for apply_change.
  return std::find_if(store.keys.begin(), store.keys.end(),
                      [&](const auto& each) { return base::equal_ignore_ascii_case(each.first, name); });
}

// True at any depth below the parent, not just for direct children. The backslash test keeps "AB"
// from counting as below "A", and the length test asks for at least one character after the
// backslash.
bool is_below(std::string_view name, std::string_view parent) {
  return name.size() > parent.size() + 1 && name[parent.size()] == '\\' &&
         base::equal_ignore_ascii_case(name.substr(0, parent.size()), parent);
}

// A key exists when the store names it or a key below it.
bool key_exists(const RegistryStore& store, std::string_view name) {
  return std::any_of(store.keys.begin(), store.keys.end(), [&](const auto& each) {
    return base::equal_ignore_ascii_case(each.first, name) || is_below(each.first, name);
  });
}

// Shared by the reads inside and outside transactions. Failures are told apart in a fixed order:
// missing key or value, undecodable data, wrong type, then a buffer too small.
std::uint32_t read_value(const RegistryStore& registry, std::string_view key_name, std::string_view value_name,
                         std::uint32_t allowed_type, std::span<std::uint8_t> data, std::uint32_t& size) {
  size = 0;
  const auto key = find_key(registry, key_name);
  // A key that exists only because the store names one below it has no entry here, so reading a
  // value from it reports "not found", just as for a missing value.
  if (key == registry.keys.end()) return kRegistryFileNotFound;
  const auto value = std::find_if(key->second.begin(), key->second.end(), [&](const auto& each) {
    return base::equal_ignore_ascii_case(each.first, value_name);
  });
  if (value == key->second.end()) return kRegistryFileNotFound;
  auto raw = raw_value(value->second);
  if (!raw) return kRegistryInvalidData;
  // The type must match exactly; allowed_type is one type, not a mask of several.
  if (raw->first != allowed_type) return kRegistryUnsupportedType;
  std::string& bytes = raw->second;
  // RegGetValueW ends a string value with a NUL even when it was stored without one.
  if (allowed_type == kRegistrySz &&
      (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[bytes.size() - 2] != '\0' || bytes.back() != '\0')) {
    bytes.append(bytes.size() % 2 == 0 ? 2 : 1, '\0');
  }
  // Set before the buffer is checked, so a caller told kRegistryMoreData learns how many bytes to
  // provide. Nothing is copied in that case.
  size = static_cast<std::uint32_t>(bytes.size());
  if (data.size() < bytes.size()) return kRegistryMoreData;
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return 0;
}

inline constexpr std::uint32_t kRegistryInvalidParameter = 87;
inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;
inline constexpr std::uint32_t kErrorTransactionNotActive = 6701;

// Holds the one hook in a function-local static, built on first use. The reference it returns lets
// the test seam replace the hook in place.
std::function<std::uint32_t(std::string_view)>& registry_call_hook() {
  static std::function<std::uint32_t(std::string_view)> hook;
  return hook;
}

// Zero means carry on. The test for an empty hook is needed because calling an empty std::function
// throws.
std::uint32_t injected_registry_failure(std::string_view call) {
  return registry_call_hook() ? registry_call_hook()(call) : 0;
}

// How a written value is kept: text and numbers readably, anything else as its bytes.
std::optional<RegistryValue> stored_value(std::uint32_t type, std::span<const std::uint8_t> bytes) {
  static const std::map<std::uint32_t, std::string> kKinds{
      {kRegistrySz, "String"},   {kRegistryExpandSz, "ExpandString"}, {kRegistryBinary, "Binary"},
      {kRegistryDword, "DWord"}, {kRegistryMultiSz, "MultiString"},   {kRegistryQword, "QWord"}};
  const auto kind = kKinds.find(type);
  // set_value turns this empty answer into kRegistryInvalidParameter.
  if (kind == kKinds.end()) return std::nullopt;
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  RegistryValue value{.kind = kind->second};
  // A number of the wrong width, such as a three-byte DWord, falls through to hex so that its
  // exact bytes survive.
  if ((type == kRegistryDword && raw.size() == 4) || (type == kRegistryQword && raw.size() == 8)) {
    std::uint64_t number = 0;
    // Runs from the last byte to the first to undo the little-endian order: 02 01 00 00 gives 258.
    // The test decrements the unsigned index, so the loop still handles index 0 and then stops.
    for (std::size_t at = raw.size(); at-- > 0;) number = number << 8 | static_cast<std::uint8_t>(raw[at]);
    value.number = number;
    return value;
  }
  // Text is kept readable only when it ends in a UTF-16 NUL, which is dropped here and added back
  // on reading. The explicit length of 2 matters, since a plain literal would end at its first
  // zero.
  if (type == kRegistrySz && raw.size() >= 2 && raw.size() % 2 == 0 && raw.ends_with(std::string_view("\0\0", 2))) {
    auto text = base::decode_utf16le(raw.substr(0, raw.size() - 2));
    // Text that doesn't decode, or that holds a further NUL inside, is kept as hex instead.
    if (text && text->find('\0') == std::string::npos) {
      value.text = std::move(*text);
      return value;
    }
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : raw) {
    // The cast comes before the shift because char may be signed, and a negative index would read
    // outside the digit table.
    hex.push_back(kHexDigits[static_cast<std::uint8_t>(byte) >> 4]);
    hex.push_back(kHexDigits[static_cast<std::uint8_t>(byte) & 0xF]);
  }
  value.hex = std::move(hex);
  return value;
}

// One recorded edit, replayable on any copy of the store. The value name and value matter only to
// set_value.
struct RegistryChange {
  enum class Kind { create_key, set_value, delete_key };
  Kind kind;
  std::string key;
  std::string value_name{};
  RegistryValue value{};
};

// Edits only the copy it is given; saving it is the caller's task. Creating a key that has an
// entry, or deleting one that has none, changes nothing, so a replay over a store that has since
// moved on still works.
void apply_change(RegistryStore& store, const RegistryChange& change) {
  auto key = find_key(store, change.key);
  switch (change.kind) {
    case RegistryChange::Kind::create_key:
      if (key == store.keys.end()) store.keys.emplace(change.key, std::map<std::string, RegistryValue>{});
      return;
    case RegistryChange::Kind::delete_key:
      if (key != store.keys.end()) store.keys.erase(key);
      return;
    case RegistryChange::Kind::set_value: {
      // Needed for a key that exists only through its subkeys: its first value gives it an entry
      // of its own.
      if (key == store.keys.end()) key = store.keys.emplace(change.key, std::map<std::string, RegistryValue>{}).first;
      auto& values = key->second;
      const auto existing = std::find_if(values.begin(), values.end(), [&](const auto& each) {
        return base::equal_ignore_ascii_case(each.first, change.value_name);
      });
      if (existing != values.end()) {
        // Replaces the data but keeps the name's first spelling, so "Path" and "PATH" never become
        // two values.
        existing->second = change.value;
      } else {
        values.emplace(change.value_name, change.value);
      }
      return;
    }
  }
}

}  // namespace

// Shared between a RegistryTransaction and the keys opened in it. Once active turns false it stays
// so, whether through commit, rollback or time-out.
struct RegistryTransaction::Pending {
  // Kept in the order made, since a create followed by a delete differs from the reverse.
  std::vector<RegistryChange> changes{};
  // Measured on the steady clock, so changes to the wall clock don't move it.
  std::chrono::steady_clock::time_point deadline{};
  bool active = true;
};

// What a key handle refers to: the full stored name, with hive and view already applied, and the
// transaction, null outside one. Sharing ownership keeps Pending valid for a key that outlives its
// transaction object; the key's calls then report an inactive transaction.
struct RegistryKey::Place {
  std::string name;
  std::shared_ptr<RegistryTransaction::Pending> transaction;
};

namespace {

// The registry as seen inside the transaction, or outside any when there is none.
RegistryAnswer<RegistryStore> registry_seen(const RegistryTransaction::Pending* transaction) {
  auto machine = current_machine_root();
  if (!machine) return std::unexpected(kRegistryInvalidData);
  auto registry = machine->read_registry();
  if (!registry) return std::unexpected(kRegistryInvalidData);
  if (transaction) {
    for (const RegistryChange& change : transaction->changes) apply_change(*registry, change);
  }
  return std::move(*registry);
}

// Keeps the change in the transaction, or makes it at once.
std::uint32_t make_change(RegistryTransaction::Pending* transaction, RegistryChange change) {
  // Queued without touching the store, so callers check beforehand that the key's state allows the
  // change.
  if (transaction) {
    transaction->changes.push_back(std::move(change));
    return 0;
  }
  auto machine = current_machine_root();
  if (!machine) return kErrorRegistryIoFailed;
  // The store is read again here, so the change is applied to its present content and not to the
  // copy the caller checked.
  auto registry = machine->read_registry();
  if (!registry) return kErrorRegistryIoFailed;
  apply_change(*registry, change);
  return machine->write_registry(*registry) ? 0 : kErrorRegistryIoFailed;
}

// A transaction past its time-out is rolled back, as the system does.
std::uint32_t transaction_state(RegistryTransaction::Pending* transaction) {
  // No timer runs: expiry takes effect when the next call asks for the state. Calls on a
  // transaction therefore come here before they read or queue anything.
  if (transaction && transaction->active && std::chrono::steady_clock::now() >= transaction->deadline) {
    transaction->changes.clear();
    transaction->active = false;
  }
  return transaction && !transaction->active ? kErrorTransactionNotActive : 0;
}

// What opening or creating a key sees first: a failure injected under the call's Windows name (the
// transacted name inside a transaction), then the transaction's own state, then the registry.
RegistryAnswer<RegistryStore> seen_by_key_call(RegistryTransaction::Pending* pending, std::string_view call,
                                               std::string_view transacted_call) {
  if (const std::uint32_t failure = injected_registry_failure(pending ? transacted_call : call); failure != 0) {
    return std::unexpected(failure);
  }
  if (const std::uint32_t state = transaction_state(pending); state != 0) return std::unexpected(state);
  return registry_seen(pending);
}

}  // namespace

// Reads outside any transaction, so queued changes stay invisible here until they are committed.
std::uint32_t get_registry_value(RegistryRoot root, RegistryView view, std::string_view subkey,
                                 std::string_view value_name, std::uint32_t allowed_type, std::span<std::uint8_t> data,
                                 std::uint32_t& size) {
  size = 0;
  auto registry = registry_seen(nullptr);
  if (!registry) return registry.error();
  return read_value(*registry, stored_key_name(root, view, subkey), value_name, allowed_type, data, size);
}

// The description only names the transaction for the system's tools.
RegistryAnswer<RegistryTransaction> RegistryTransaction::begin(std::chrono::milliseconds timeout, std::string_view) {
  if (const std::uint32_t failure = injected_registry_failure("CreateTransaction"); failure != 0) {
    return std::unexpected(failure);
  }
  auto pending = std::make_shared<Pending>();
  pending->deadline = std::chrono::steady_clock::now() + timeout;
  return RegistryTransaction(std::move(pending));
}

RegistryTransaction::RegistryTransaction(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
RegistryTransaction::RegistryTransaction(RegistryTransaction&&) noexcept = default;
RegistryTransaction& RegistryTransaction::operator=(RegistryTransaction&&) noexcept = default;
// A moved-from transaction has a null pending_ and nothing to undo. Otherwise uncommitted changes
// are dropped, and after a commit this finds an empty list.
RegistryTransaction::~RegistryTransaction() {
  if (pending_) rollback();
}

std::uint32_t RegistryTransaction::commit() {
  if (const std::uint32_t state = transaction_state(pending_.get()); state != 0) return state;
  if (const std::uint32_t failure = injected_registry_failure("CommitTransaction"); failure != 0) {
    // A refused commit also ends the transaction, so it can't be tried again.
    rollback();
    return failure;
  }
  std::vector<RegistryChange> changes = std::move(pending_->changes);
  pending_->changes.clear();
  // Ended before the store is touched: if the read or write below fails, the changes are gone and
  // a second commit reports an inactive transaction.
  pending_->active = false;
  auto machine = current_machine_root();
  if (!machine) return kErrorRegistryIoFailed;
  auto registry = machine->read_registry();
  if (!registry) return kErrorRegistryIoFailed;
  // Replays onto the store as it is now, keeping unrelated edits made since the transaction began.
  // The single write that follows carries all the changes together.
  for (const RegistryChange& change : changes) apply_change(*registry, change);
  return machine->write_registry(*registry) ? 0 : kErrorRegistryIoFailed;
}

// Nothing was written before commit, so forgetting the queue is enough. Needs a pending_ that
// hasn't been moved away; repeating it does no harm.
void RegistryTransaction::rollback() {
  pending_->changes.clear();
  pending_->active = false;
}

RegistryKey::RegistryKey(std::shared_ptr<const Place> place) : place_(std::move(place)) {}

RegistryAnswer<RegistryKeyInfo> RegistryKey::query_info() const {
  if (const std::uint32_t failure = injected_registry_failure("RegQueryInfoKeyW"); failure != 0)
    return std::unexpected(failure);
  if (const std::uint32_t state = transaction_state(place_->transaction.get()); state != 0) {
    return std::unexpected(state);
  }
  auto registry = registry_seen(place_->transaction.get());
  if (!registry) return std::unexpected(registry.error());
  // The handle holds only a name, so the key may have been deleted since it was opened.
  if (!key_exists(*registry, place_->name)) return std::unexpected(kErrorKeyDeleted);
  RegistryKeyInfo info;
  std::set<std::string> children;
  for (const auto& [name, values] : registry->keys) {
    if (base::equal_ignore_ascii_case(name, place_->name)) {
      info.values = static_cast<std::uint32_t>(values.size());
    } else if (is_below(name, place_->name)) {
      const std::string_view rest = std::string_view(name).substr(place_->name.size() + 1);
      // Keeps only the next path segment in lower case, so that for key "A" the entries "A\B\C"
      // and "A\b" count as one subkey. Without a further backslash, find returns npos and substr
      // takes the whole rest.
      children.insert(base::ascii_lower(rest.substr(0, rest.find('\\'))));
    }
  }
  info.subkeys = static_cast<std::uint32_t>(children.size());
  return info;
}

std::uint32_t RegistryKey::get_value(std::string_view value_name, std::uint32_t allowed_type,
                                     std::span<std::uint8_t> data, std::uint32_t& size) const {
  size = 0;
  if (const std::uint32_t failure = injected_registry_failure("RegGetValueW"); failure != 0) return failure;
  if (const std::uint32_t state = transaction_state(place_->transaction.get()); state != 0) return state;
  auto registry = registry_seen(place_->transaction.get());
  if (!registry) return registry.error();
  if (!key_exists(*registry, place_->name)) return kErrorKeyDeleted;
  return read_value(*registry, place_->name, value_name, allowed_type, data, size);
}

std::uint32_t RegistryKey::set_value(std::string_view value_name, std::uint32_t type,
                                     std::span<const std::uint8_t> bytes) const {
  if (const std::uint32_t failure = injected_registry_failure("RegSetValueExW"); failure != 0) return failure;
  if (const std::uint32_t state = transaction_state(place_->transaction.get()); state != 0) return state;
  auto value = stored_value(type, bytes);
  if (!value) return kRegistryInvalidParameter;
  auto registry = registry_seen(place_->transaction.get());
  if (!registry) return registry.error();
  // Without this check apply_change would bring a deleted key back by adding an entry for it.
  if (!key_exists(*registry, place_->name)) return kErrorKeyDeleted;
  return make_change(place_->transaction.get(),
                     {RegistryChange::Kind::set_value, place_->name, std::string(value_name), std::move(*value)});
}

// Has nothing to write, since make_change and commit save the store themselves; only an injected
// failure can come back.
std::uint32_t RegistryKey::flush() const { return injected_registry_failure("RegFlushKey"); }

RegistryAnswer<RegistryKey> open_registry_key(RegistryRoot root, RegistryView view, std::string_view subkey,
                                              const RegistryTransaction* transaction) {
  const auto pending = transaction ? transaction->pending() : nullptr;
  auto registry = seen_by_key_call(pending.get(), "RegOpenKeyExW", "RegOpenKeyTransactedW");
  if (!registry) return std::unexpected(registry.error());
  std::string name = stored_key_name(root, view, subkey);
  if (!key_exists(*registry, name)) return std::unexpected(kRegistryFileNotFound);
  return RegistryKey(std::make_shared<const RegistryKey::Place>(RegistryKey::Place{std::move(name), pending}));
}

RegistryAnswer<CreatedRegistryKey> create_registry_key(RegistryRoot root, RegistryView view, std::string_view subkey,
                                                       const RegistryTransaction* transaction) {
  const auto pending = transaction ? transaction->pending() : nullptr;
  auto registry = seen_by_key_call(pending.get(), "RegCreateKeyExW", "RegCreateKeyTransactedW");
  if (!registry) return std::unexpected(registry.error());
  std::string name = stored_key_name(root, view, subkey);
  const bool created = !key_exists(*registry, name);
  // A key that exists only through its subkeys counts as existing, so it is reported as not
  // created and gets no entry. The name is copied into the change because the returned handle
  // needs it too.
  if (created) {
    if (const std::uint32_t made = make_change(pending.get(), {RegistryChange::Kind::create_key, name}); made != 0) {
      return std::unexpected(made);
    }
  }
  return CreatedRegistryKey{
      RegistryKey(std::make_shared<const RegistryKey::Place>(RegistryKey::Place{std::move(name), pending})), created};
}

std::uint32_t delete_registry_key(RegistryRoot root, RegistryView view, std::string_view subkey,
                                  const RegistryTransaction* transaction) {
  const auto pending = transaction ? transaction->pending() : nullptr;
  if (const std::uint32_t failure = injected_registry_failure(pending ? "RegDeleteKeyTransactedW" : "RegDeleteKeyExW");
      failure != 0) {
    return failure;
  }
  if (const std::uint32_t state = transaction_state(pending.get()); state != 0) return state;
  auto registry = registry_seen(pending.get());
  if (!registry) return registry.error();
  std::string name = stored_key_name(root, view, subkey);
  if (!key_exists(*registry, name)) return kRegistryFileNotFound;
  const bool has_subkeys = std::any_of(registry->keys.begin(), registry->keys.end(),
                                       [&](const auto& each) { return is_below(each.first, name); });
  // Erasing the entry alone would leave the key existing through its subkeys. Subkeys deleted
  // earlier in the same transaction are already gone from this copy and don't block it.
  if (has_subkeys) return kRegistryAccessDenied;
  return make_change(pending.get(), {RegistryChange::Kind::delete_key, std::move(name)});
}

namespace test_seam {

// The hook receives the Windows name of the call, and a nonzero result becomes that call's
// failure. An empty function turns injection off.
void set_registry_call_hook(std::function<std::uint32_t(std::string_view call)> hook) {
  registry_call_hook() = std::move(hook);
}

}  // namespace test_seam

}  // namespace quillet::platform
