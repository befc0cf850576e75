// What belongs to this device alone: the key/value table `device_settings` and the addresses the
// user has written to (`pisane_adresy`). Both tables are created on first use.
#include "pelinar/core/store.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Both setting functions below run this before their own statement, so reading from a file that
// never held a setting finds an empty table instead of failing on a missing one.
constexpr std::string_view kDeviceSettings =
    "CREATE TABLE IF NOT EXISTS device_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr std::string_view kPisaneAdresy =
    "CREATE TABLE IF NOT EXISTS pisane_adresy (email TEXT PRIMARY KEY, zdroj TEXT NOT NULL DEFAULT '', kedy TEXT NOT "
    "NULL DEFAULT (datetime('now')))";

}  // namespace

// Goes through `with` and not `read`, since the CREATE may have to write. A key without a row
// gives an empty optional, not an error.
Result<std::optional<std::string>> device_setting_get(Store& store, std::string_view key) {
  return store.with([&](sql::Connection& c) -> Result<std::optional<std::string>> {
    if (auto r = c.execute_batch(kDeviceSettings); !r) return std::unexpected(r.error());
    return c.query_optional("SELECT value FROM device_settings WHERE key = ?1",
                            [](const sql::Row& r) { return r.text(0); }, key);
  });
}

Result<void> device_setting_set(Store& store, std::string_view key, std::string_view value) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute_batch(kDeviceSettings); !r) return std::unexpected(r.error());
    // One statement covers a new key and a known one, so nobody has to ask first whether the key
    // exists.
    auto r = c.execute(
        "INSERT INTO device_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value", key,
        value);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Result<void> pisane_adresy_add(Store& store, const std::vector<std::string>& addresses, std::string_view zdroj) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute_batch(kPisaneAdresy); !r) return std::unexpected(r.error());
    return c.transaction([&](sql::Connection& c) -> Result<void> {
      for (const auto& a : addresses) {
        // The address is the primary key: trimming and lower-casing let spellings that differ only
        // in case or outer blanks meet in one row.
        std::string email = unicode::to_lower(unicode::trim(a));
        // An entry without '@' or of 255 bytes and more is passed over, and the rest of the list
        // still goes in.
        if (email.find('@') == std::string::npos || email.size() >= 255) continue;
        // For a known address only `kedy` moves to now; `zdroj` keeps the value of the first
        // insert.
        auto r = c.execute(
            "INSERT INTO pisane_adresy (email, zdroj) VALUES (?1, ?2) ON CONFLICT(email) DO UPDATE SET kedy=datetime('now')",
            email, zdroj);
        if (!r) return std::unexpected(r.error());
      }
      return {};
    });
  });
}

}  // namespace pelinar::core
