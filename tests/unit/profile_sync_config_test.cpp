// This device's sync configuration in `device_settings` "sync": what reads as on and as off, the
// stored form, the pass phrase's vault key, and switching off.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/vault.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using core::SyncConfig;

namespace {

// One keychain item in memory; writes can be refused.
class MemoryKeychain final : public core::Keychain {
 public:
  std::map<std::string, std::string, std::less<>> items;
  // Checked in write alone, so reads and removals go on working while writes are refused.
  bool fail_writes = false;

  // A missing account is reported as NoEntry, which keeps it apart from a stored secret that is
  // empty.
  core::Result<core::SecretText> read(std::string_view account) override {
    auto it = items.find(account);
    if (it == items.end()) return std::unexpected(core::KeyringError{core::KeyringError::Kind::NoEntry});
    return core::SecretText(it->second);
  }
  core::Result<void> write(std::string_view account, std::string_view secret) override {
    if (fail_writes) return std::unexpected(core::KeyringError{core::KeyringError::Kind::PlatformFailure, "zapis"});
    items[std::string(account)] = std::string(secret);
    return {};
  }
  core::Result<void> remove(std::string_view account) override {
    if (auto it = items.find(account); it != items.end()) items.erase(it);
    return {};
  }
};

class SyncConfigStore : public test::StoreTest {
 protected:
  void put(const std::string& value) { ASSERT_TRUE(core::device_setting_set(*store, "sync", value)); }
  // Two layers come back from the load: a failure, and inside a success an optional that is empty
  // when sync is off. A failed load is recorded here as a test failure and then returned as off.
  std::optional<SyncConfig> loaded() {
    auto c = core::load_sync_config(*store);
    EXPECT_TRUE(c.has_value());
    return c ? *c : std::nullopt;
  }
  std::string raw() { return scalar("SELECT value FROM device_settings WHERE key = 'sync'"); }

  // The vault on the next line owns this object; the raw pointer stays for looking into it and for
  // refusing writes. It has to be declared first, because members are initialised in declaration
  // order and the vault takes the pointer.
  MemoryKeychain* keychain = new MemoryKeychain;
  core::Vault vault{std::unique_ptr<core::Keychain>(keychain)};
};

TEST_F(SyncConfigStore, NoKeyIsOff) { EXPECT_EQ(loaded(), std::nullopt); }

TEST_F(SyncConfigStore, WhatReadsAsOnAndWhatAsOff) {
  struct Case {
    const char* stored;
    std::optional<SyncConfig> expected;
  };
  // Objects need url and email, in any order, with unknown keys skipped and missing optional ones
  // left empty. Arrays are read by position and need at least the first two values. Unreadable
  // text counts as off and not as an error, since loaded() expects the load to succeed for each
  // row.
  const Case cases[] = {
      {"", std::nullopt},
      {"{}", std::nullopt},  // lacks url and email
      {R"({"url":"https://s"})", std::nullopt},
      {"nie je json", std::nullopt},
      {R"({"url":"https://s","email":"a@b.sk"} x)", std::nullopt},
      {R"({"url":"https://s","email":"a@b.sk"})", SyncConfig{"https://s", "a@b.sk", "", "", ""}},
      {R"({"email":"a@b.sk","iné":1,"url":"https://s/","device":"Notebook"})",
       SyncConfig{"https://s/", "a@b.sk", "Notebook", "", ""}},
      {R"(["https://s","a@b.sk"])", SyncConfig{"https://s", "a@b.sk", "", "", ""}},
      {R"(["u","e","d","2026-01-01T00:00:00+00:00","rovnaké"])",
       SyncConfig{"u", "e", "d", "2026-01-01T00:00:00+00:00", "rovnaké"}},
      {R"(["u"])", std::nullopt},
  };
  for (const auto& c : cases) {
    put(c.stored);
    EXPECT_EQ(loaded(), c.expected) << c.stored;
  }
}

TEST_F(SyncConfigStore, WrittenCompactWithAllFiveKeysInOrder) {
  SyncConfig c{"https://sync.example/", "jan@firma.sk", "Pracovný \"notebook\"", "", "chyba: x"};
  EXPECT_EQ(core::serialize_sync_config(c),
            R"({"url":"https://sync.example/","email":"jan@firma.sk","device":"Pracovný \"notebook\"",)"
            R"("last_sync":"","last_result":"chyba: x"})");
  ASSERT_TRUE(core::save_sync_config(*store, c));
  EXPECT_EQ(loaded(), c);
  ASSERT_TRUE(core::clear_sync_config(*store));
  EXPECT_EQ(raw(), "") << "off is the empty text, the key stays";
  EXPECT_EQ(loaded(), std::nullopt);
}

TEST_F(SyncConfigStore, PassPhraseKeyIsTheTrimmedLowerCasedAddress) {
  EXPECT_EQ(core::sync_vault_key("  Jan.Novák@Firma.SK \u3000"), "sync:jan.novák@firma.sk");
  // U+0130 becomes two code points, i and U+0307, so a mapping of one character to one would give
  // a different key.
  EXPECT_EQ(core::sync_vault_key("\tİLONA@X.SK\n"), "sync:i\u0307lona@x.sk") << "full lower-case mapping";
  ASSERT_TRUE(vault.set("sync:jan@firma.sk", "heslo1234"));
  ASSERT_TRUE(vault.set("ucet-1", "iné"));
  ASSERT_TRUE(core::sync_secret_remove(vault, " JAN@firma.sk"));
  EXPECT_FALSE(vault.get("sync:jan@firma.sk"));
  EXPECT_TRUE(vault.get("ucet-1")) << "other secrets stay";
  EXPECT_TRUE(core::sync_secret_remove(vault, "jan@firma.sk")) << "nothing to remove is no failure";
}

TEST_F(SyncConfigStore, SwitchingOffRemovesThePassPhraseEvenWhenTheVaultRefuses) {
  ASSERT_TRUE(vault.set("sync:jan@firma.sk", "heslo1234"));
  ASSERT_TRUE(core::save_sync_config(*store, {"https://s", "jan@firma.sk", "", "", ""}));
  ASSERT_TRUE(core::switch_sync_off(*store, vault));
  EXPECT_EQ(raw(), "");
  // Reads the raw keychain item, so it tests what was written out and not just what the vault
  // answers.
  EXPECT_FALSE(keychain->items["vault"].contains("sync:")) << keychain->items["vault"];

  // The secret and the settings are put back before writes are refused, so that the refusal meets
  // switch_sync_off and not this setup.
  ASSERT_TRUE(vault.set("sync:jan@firma.sk", "heslo1234"));
  ASSERT_TRUE(core::save_sync_config(*store, {"https://s", "jan@firma.sk", "", "", ""}));
  keychain->fail_writes = true;
  ASSERT_TRUE(core::switch_sync_off(*store, vault)) << "a secret that cannot go does not keep sync on";
  EXPECT_EQ(raw(), "");

  // Runs with writes still refused and "sync" already empty, so there is no address left to look
  // up a secret by.
  ASSERT_TRUE(core::switch_sync_off(*store, vault)) << "already off";
  EXPECT_EQ(raw(), "");
}

}  // namespace
