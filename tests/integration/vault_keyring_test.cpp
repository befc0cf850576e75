// The vault against a real gnome-keyring over D-Bus. Items are planted and inspected with
// secret-tool, so these tests do not trust our own reading and writing of the keyring.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelinar/core/json.hpp"
#include "pelinar/core/vault.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"

using namespace pelinar;
using core::Vault;

namespace {

// Clears the items before a case instead of after it, so leftovers of a failed case do no harm to
// the next.
class VaultKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    bus = &test::start_private_bus();
    // An account that a case plants as an item of its own belongs in this list. Keys such as c0 to
    // c19 don't, since they live inside the single "vault" item.
    for (const char* account : {"vault", "k", "old", "older", "gtok:k"}) test::keyring_clear(account);
  }
  // A new vault stands for a new process: its own empty cache.
  std::unique_ptr<Vault> fresh_vault() { return std::make_unique<Vault>(core::secret_service_keychain()); }
  // The vault item as secret-tool sees it, decoded.
  core::json::Value stored() {
    // No item gives JSON null. Text that isn't JSON makes value() throw, so cases with broken
    // items compare the raw keyring_lookup text instead.
    auto text = test::keyring_lookup("vault");
    if (!text) return nullptr;
    return core::json::parse(*text).value();
  }
  const test::PrivateBus* bus = nullptr;
};

TEST_F(VaultKeyring, SetCreatesOneItemHoldingTheJsonMap) {
  auto vault = fresh_vault();
  ASSERT_TRUE(vault->set("k", "heslo s medzerou a ž"));
  ASSERT_TRUE(vault->set("gtok:k", ""));
  // The exact text is compared: keys come out sorted, so "gtok:k" precedes "k" although it was set
  // second, and an empty value stays an entry.
  EXPECT_EQ(test::keyring_lookup("vault"), R"({"gtok:k":"","k":"heslo s medzerou a ž"})");
  EXPECT_EQ(fresh_vault()->get("k").value(), "heslo s medzerou a ž");
  ASSERT_TRUE(vault->set("k", "nove"));
  EXPECT_EQ(stored()["k"], "nove");
  EXPECT_EQ(stored().size(), 2u);
  ASSERT_TRUE(vault->remove({"k", "gtok:k"}));
  EXPECT_EQ(test::keyring_lookup("vault"), "{}");
}

// get() falls back from the vault map to the item whose account is the key itself, copies the
// value into the map and deletes that item. The last check uses a fresh vault, so the first one's
// cache can't answer.
TEST_F(VaultKeyring, OlderItemIsReturnedMovedAndRemoved) {
  test::keyring_plant("old", "stare heslo");
  auto vault = fresh_vault();
  EXPECT_EQ(vault->get("old").value(), "stare heslo");
  EXPECT_EQ(stored()["old"], "stare heslo");
  EXPECT_EQ(test::keyring_lookup("old"), std::nullopt) << "the older item is gone after the move";
  EXPECT_EQ(fresh_vault()->get("old").value(), "stare heslo");
}

TEST_F(VaultKeyring, MissingKeyAnswersNoEntry) {
  auto r = fresh_vault()->get("k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "trezor hesiel: No matching entry found in secure storage");
}

TEST_F(VaultKeyring, DeletingAKeyHeldOnlyByAnOlderItemRemovesItWithoutWritingTheVault) {
  test::keyring_plant("older", "x");
  ASSERT_TRUE(fresh_vault()->remove("older"));
  EXPECT_EQ(test::keyring_lookup("older"), std::nullopt);
  // nullopt and not "{}": no vault item was created just to record a removal.
  EXPECT_EQ(test::keyring_lookup("vault"), std::nullopt);
}

TEST_F(VaultKeyring, LockedKeyringIsAnAccessErrorUntilItIsUnlocked) {
  test::keyring_plant("vault", R"({"k":"s"})");
  test::Ran locked = test::run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                        "array:objpath:/org/freedesktop/secrets/collection/login"});
  // With the keyring still unlocked, set() below could succeed and the case would show nothing, so
  // it stops here.
  ASSERT_EQ(locked.status, 0);
  auto vault = fresh_vault();
  auto r = vault->set("k", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "trezor hesiel: Couldn't access platform secure storage: kľúčenka systému je zamknutá");
  // A restarted daemon opens the login keyring again (the user logging in).
  test::stop_keyring(*bus);
  test::start_keyring(*bus);
  EXPECT_EQ(test::keyring_lookup("vault"), R"({"k":"s"})");
  // This is the vault object that was refused before the restart, so the refusal must not have
  // been remembered.
  ASSERT_TRUE(vault->set("k", "t"));
  EXPECT_EQ(test::keyring_lookup("vault"), R"({"k":"t"})");
}

// libsecret reads attribute values up to a NUL: a key "k\0x" must not reach the item "k".
TEST_F(VaultKeyring, AKeyWithANulNeverAddressesTheItemBeforeIt) {
  test::keyring_plant("k", "tajne stare heslo");
  auto vault = fresh_vault();
  // The explicit length of 3 keeps the bytes k, NUL, x. Built from the literal alone, the string
  // would end at the NUL and be plain "k", the item planted above.
  const std::string key("k\0x", 3);
  auto r = vault->get(key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "trezor hesiel: Attribute user is invalid: obsahuje znak NUL");
  EXPECT_TRUE(vault->remove(key)) << "an older item that cannot exist is no failure";
  EXPECT_EQ(test::keyring_lookup("k"), "tajne stare heslo");
}

// name becomes part of the test's name, where gtest allows only letters, digits and underscores;
// error_start is matched as a prefix.
struct Garbage {
  const char* name;
  std::string item;
  const char* error_start;
};

class VaultKeyringGarbage : public VaultKeyring, public ::testing::WithParamInterface<Garbage> {};

// Writing a new map over an unreadable item would destroy what it holds, so changes are refused as
// well as reads, even for "older", which has an item of its own.
TEST_P(VaultKeyringGarbage, LeavesEverySecretIntactAndAnswersKeyring) {
  test::keyring_plant("vault", GetParam().item);
  test::keyring_plant("older", "ine heslo");
  auto vault = fresh_vault();
  std::vector<std::string> errors;
  if (auto r = vault->load(); !r) errors.push_back(r.error().display());
  if (auto r = vault->set("k", "nove"); !r) errors.push_back(r.error().display());
  if (auto r = vault->get("older"); !r) errors.push_back(r.error().display());
  if (auto r = vault->remove("older"); !r) errors.push_back(r.error().display());
  ASSERT_EQ(errors.size(), 4u) << "every operation is refused";
  for (const auto& e : errors) {
    EXPECT_TRUE(e.starts_with(GetParam().error_start)) << e;
    // Each planted vault item contains "tajne", so a parser message that quotes its input would be
    // caught here.
    EXPECT_EQ(e.find("tajne"), std::string::npos) << "no secret in an error text: " << e;
  }
  EXPECT_EQ(test::keyring_lookup("vault"), GetParam().item);
  EXPECT_EQ(test::keyring_lookup("older"), "ine heslo");
  // The user removes the broken item: the same vault works again at once.
  test::keyring_clear("vault");
  EXPECT_EQ(vault->get("older").value(), "ine heslo");
}

// Three ways to be unreadable: text that isn't JSON, JSON whose value is an array instead of a
// string, and a string with byte 0xFE, which never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(Table, VaultKeyringGarbage,
                         ::testing::Values(Garbage{"not_json", "tajne heslo", "trezor hesiel: Platform secure storage failure: "},
                                           Garbage{"wrong_shape", R"({"a":["tajne"]})",
                                                   "trezor hesiel: Platform secure storage failure: "},
                                           Garbage{"not_utf8", "{\"a\":\"tajne\xfe\"}",
                                                   "trezor hesiel: Data is not UTF-8 encoded"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys share one item, so each set() has to rewrite the whole map. If two threads started from
// the same map, the later write would drop the other's key and leave fewer than 20.
TEST_F(VaultKeyring, TwentyConcurrentChangesAllReachTheKeyring) {
  auto vault = fresh_vault();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      if (!vault->set("c" + std::to_string(i), "heslo" + std::to_string(i))) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto item = stored();
  EXPECT_EQ(item.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(item["c" + std::to_string(i)], "heslo" + std::to_string(i));
}

}  // namespace
