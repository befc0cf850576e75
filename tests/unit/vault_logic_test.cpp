// The vault's own rules on a scripted keychain: the cache, moving older items, what a failed
// keychain call leaves behind, and that concurrent changes all survive. The real Secret
// Service is exercised by tests/integration/vault_keyring_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pelinar/core/vault.hpp"

using namespace pelinar::core;

namespace {

// Items by account; calls are counted, and reads or writes can be made to fail.
class ScriptedKeychain final : public Keychain {
 public:
  // The vault takes ownership of its keychain through a unique_ptr, so everything a test wants to
  // script or inspect sits here, outside it. A State must outlive the vaults built on it, and
  // several keychains may share one.
  struct State {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> items;
    // Each count goes up before the failure checks, so refused calls are counted as well.
    int reads = 0, writes = 0, removes = 0;
    // refuse_access fails reads and writes, fail_writes fails writes alone, and remove looks at
    // neither flag.
    bool refuse_access = false, fail_writes = false;
    std::chrono::milliseconds write_delay{0};
  };
  explicit ScriptedKeychain(State& s) : s_(s) {}

  Result<SecretText> read(std::string_view account) override {
    std::lock_guard l(s_.mutex);
    ++s_.reads;
    // Refusal is checked before the lookup, so a refused read cannot be mistaken for a missing
    // entry.
    if (s_.refuse_access) return std::unexpected(KeyringError{KeyringError::Kind::NoStorageAccess, "no bus"});
    auto it = s_.items.find(account);
    if (it == s_.items.end()) return std::unexpected(KeyringError{KeyringError::Kind::NoEntry});
    return SecretText(it->second);
  }
  Result<void> write(std::string_view account, std::string_view secret) override {
    // The wait comes before the lock, so it stretches the time between the vault's read and its
    // write without blocking other calls on the keychain. That gives unguarded concurrent changes
    // room to overwrite each other.
    std::this_thread::sleep_for(s_.write_delay);
    std::lock_guard l(s_.mutex);
    ++s_.writes;
    if (s_.refuse_access || s_.fail_writes)
      return std::unexpected(KeyringError{KeyringError::Kind::PlatformFailure, "write failed"});
    s_.items[std::string(account)] = std::string(secret);
    return {};
  }
  Result<void> remove(std::string_view account) override {
    std::lock_guard l(s_.mutex);
    ++s_.removes;
    // Removing an account that is not there succeeds, just like removing one that is.
    if (auto it = s_.items.find(account); it != s_.items.end()) s_.items.erase(it);
    return {};
  }

 private:
  State& s_;
};

class VaultLogic : public ::testing::Test {
 protected:
  // Must stay above vault: members are built in this order and destroyed in reverse, so the state
  // is there for as long as the keychain refers to it.
  ScriptedKeychain::State kc;
  Vault vault{std::make_unique<ScriptedKeychain>(kc)};
  // Looks past the vault at the stored text without adding to the read count. The count check
  // comes first because operator[] would create an empty item. It takes no lock, so call it only
  // while no other thread is using the keychain.
  std::string item() { return kc.items.count("vault") ? kc.items["vault"] : "<none>"; }
};

std::string text(const CoreError& e) { return e.display(); }

TEST_F(VaultLogic, EmptyKeychainSetCreatesItemAndLaterReadsComeFromMemory) {
  ASSERT_TRUE(vault.set("k", "s"));
  EXPECT_EQ(item(), R"({"k":"s"})");
  // Taken after the set, so reads made by the set itself do not enter the comparison.
  int reads = kc.reads;
  EXPECT_EQ(vault.get("k").value(), "s");
  EXPECT_EQ(vault.load().value().at("k"), "s");
  EXPECT_EQ(kc.reads, reads) << "reads of cached keys come from memory";
  ASSERT_TRUE(vault.set("k", "t"));
  EXPECT_EQ(kc.reads, reads + 1) << "a change reads the item first";
  EXPECT_EQ(vault.get("k").value(), "t");
  EXPECT_EQ(kc.reads, reads + 1);
  EXPECT_EQ(item(), R"({"k":"t"})");
}

// Two vaults on one keychain stand for two processes, each with its own cache.
TEST_F(VaultLogic, AChangeKeepsWhatAnotherProcessWroteMeanwhile) {
  Vault other{std::make_unique<ScriptedKeychain>(kc)};
  ASSERT_TRUE(vault.set("a1", "1"));
  ASSERT_TRUE(other.set("b1", "2"));
  // The first vault last saw only a1, yet it must keep b1. Writing back its own cache plus a2
  // would give {"a1","a2"} and lose the other vault's key. The expected text has its keys in
  // sorted order, not in order of writing.
  ASSERT_TRUE(vault.set("a2", "3"));
  EXPECT_EQ(item(), R"({"a1":"1","a2":"3","b1":"2"})");
  EXPECT_EQ(vault.get("b1").value(), "2") << "a key missing from the cache is read afresh";
  ASSERT_TRUE(other.set("b2", "4"));
  // Removal follows the same rule: b2 was written after this vault last read the item and has to
  // survive.
  ASSERT_TRUE(vault.remove("a1"));
  EXPECT_EQ(item(), R"({"a2":"3","b1":"2","b2":"4"})");
  // Here the other vault changes a key that this one already holds with the older value "2", so a
  // stale cached value must not win over "5".
  ASSERT_TRUE(other.set("b1", "5"));
  ASSERT_TRUE(vault.set("a2", "6"));
  EXPECT_EQ(item(), R"({"a2":"6","b1":"5","b2":"4"})") << "each change is made on the item as it is now";
}

TEST_F(VaultLogic, MissingEverywhereIsNoEntry) {
  auto r = vault.get("nikde");
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "trezor hesiel: No matching entry found in secure storage");
  // The scripted read would answer NoEntry for an empty account, so this error has to come from a
  // check made above the keychain.
  auto empty = vault.get("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(text(empty.error()), "trezor hesiel: Attribute user is invalid: cannot be empty");
  EXPECT_TRUE(vault.remove("")) << "removing an empty key ignores the invalid older-item lookup";
}

TEST_F(VaultLogic, OlderItemIsMovedOnFirstRead) {
  // An older item is one keychain entry per key, stored under the key itself rather than inside
  // the shared "vault" item. The first get returns it, writes it into the shared item and deletes
  // the old entry.
  kc.items["old"] = "stare heslo";
  EXPECT_EQ(vault.get("old").value(), "stare heslo");
  EXPECT_EQ(item(), R"({"old":"stare heslo"})");
  EXPECT_FALSE(kc.items.count("old"));
  int reads = kc.reads;
  EXPECT_EQ(vault.get("old").value(), "stare heslo");
  EXPECT_EQ(kc.reads, reads);
}

TEST_F(VaultLogic, MoveThatCannotSaveKeepsTheOlderItem) {
  kc.items["old"] = "x";
  // Only writes fail, so the older item can still be read. The caller gets its value, and the old
  // entry may be deleted only after the shared item has been saved.
  kc.fail_writes = true;
  EXPECT_EQ(vault.get("old").value(), "x");
  EXPECT_EQ(kc.items["old"], "x") << "the older item stays the one copy";
  EXPECT_EQ(item(), "<none>");
}

TEST_F(VaultLogic, FailedSaveChangesNeitherItemNorCache) {
  ASSERT_TRUE(vault.set("a", "1"));
  kc.fail_writes = true;
  auto r = vault.set("a", "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "trezor hesiel: Platform secure storage failure: write failed");
  EXPECT_EQ(vault.get("a").value(), "1");
  // Removing a key that is in the vault means writing the item back without it, so this fails too.
  // The key must then still be readable, with "1" and not the refused "2".
  EXPECT_FALSE(vault.remove("a"));
  EXPECT_EQ(vault.get("a").value(), "1");
  EXPECT_EQ(item(), R"({"a":"1"})");
}

TEST_F(VaultLogic, RemoveWritesOnlyWhenTheVaultHeldAKey) {
  kc.items["old"] = "x";
  // The key exists only as an older item, so deleting that entry is enough and the shared item is
  // neither created nor rewritten.
  ASSERT_TRUE(vault.remove("old"));
  EXPECT_EQ(kc.writes, 0);
  EXPECT_FALSE(kc.items.count("old"));
  ASSERT_TRUE(vault.remove("nowhere"));
  EXPECT_EQ(kc.writes, 0);
  ASSERT_TRUE(vault.set("a", "1"));
  ASSERT_TRUE(vault.set("gtok:a", "t"));
  ASSERT_TRUE(vault.set("b", "2"));
  int writes = kc.writes;
  ASSERT_TRUE(vault.remove({"a", "gtok:a"}));
  EXPECT_EQ(kc.writes, writes + 1) << "several keys go in one write";
  EXPECT_EQ(item(), R"({"b":"2"})");
}

TEST_F(VaultLogic, RefusedAccessIsNotCached) {
  kc.refuse_access = true;
  // The second round matters: if the failure had been remembered as an empty vault, load would
  // succeed this time.
  for (int i = 0; i < 2; ++i) {
    auto r = vault.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "trezor hesiel: Couldn't access platform secure storage: no bus");
  }
  EXPECT_FALSE(vault.set("k", "s"));
  // The same vault object is used on purpose, to show that it recovers once access is back.
  kc.refuse_access = false;
  ASSERT_TRUE(vault.set("k", "s"));
  EXPECT_EQ(item(), R"({"k":"s"})");
}

struct Undecodable {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique.
  const char* name;
  std::string stored;
  // Only the beginning of the error text is fixed; the detail after it is free to change.
  const char* error_start;
};

class VaultUndecodable : public ::testing::TestWithParam<Undecodable> {};

TEST_P(VaultUndecodable, EveryOperationIsRefusedAndNothingIsWritten) {
  ScriptedKeychain::State kc;
  kc.items["vault"] = GetParam().stored;
  // Gives get and remove an older item that they could wrongly move or delete while the vault item
  // cannot be read.
  kc.items["older"] = "ine heslo";
  Vault vault(std::make_unique<ScriptedKeychain>(kc));
  std::vector<CoreError> errors;
  if (auto r = vault.load(); !r) errors.push_back(r.error());
  if (auto r = vault.set("k", "s"); !r) errors.push_back(r.error());
  if (auto r = vault.get("older"); !r) errors.push_back(r.error());
  if (auto r = vault.remove("older"); !r) errors.push_back(r.error());
  // Only failures are collected, so a count of four proves that none of the four operations went
  // through.
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Keyring);
    EXPECT_TRUE(e.display().starts_with(GetParam().error_start)) << e.display();
    // Every stored text in the table contains this word, so an error that quoted the bad item
    // would be caught here.
    EXPECT_EQ(e.display().find("tajne"), std::string::npos) << "no secret in an error text";
  }
  EXPECT_EQ(kc.writes, 0);
  EXPECT_EQ(kc.items["vault"], GetParam().stored);
  EXPECT_EQ(kc.items["older"], "ine heslo");
  // Fixed by the user (the item removed): the vault works again, nothing cached from before.
  kc.items.erase("vault");
  EXPECT_EQ(vault.get("older").value(), "ine heslo");
}

// The "trailing" row begins with a valid object and must still be refused as a whole, not read up
// to its closing brace. Bytes that are not UTF-8 get an error text of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, VaultUndecodable,
    ::testing::Values(Undecodable{"not_json", "tajne heslo", "trezor hesiel: Platform secure storage failure: "},
                      Undecodable{"not_an_object", R"(["tajne"])", "trezor hesiel: Platform secure storage failure: "},
                      Undecodable{"not_all_texts", R"({"a":"tajne","b":1})",
                                  "trezor hesiel: Platform secure storage failure: "},
                      Undecodable{"trailing", R"({"a":"tajne"} x)", "trezor hesiel: Platform secure storage failure: "},
                      Undecodable{"not_utf8", "{\"a\":\"tajne\xff\"}", "trezor hesiel: Data is not UTF-8 encoded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultLogic, RepeatedKeyKeepsLastValue) {
  // The blanks around the object are part of the case: they are accepted, unlike the stray x in
  // the "trailing" row.
  kc.items["vault"] = R"( {"a":"1","a":"2"} )";
  EXPECT_EQ(vault.get("a").value(), "2");
}

// Each change reads the item, alters it and writes it back. If two threads interleaved, both could
// start from the same text and the later write would drop the earlier key.
TEST_F(VaultLogic, ConcurrentChangesAllSurvive) {
  kc.write_delay = std::chrono::milliseconds(2);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      if (!vault.set("k" + std::to_string(i), "s" + std::to_string(i))) ++failures;
      // Odd threads take their own key out again, which leaves the ten even keys from k0 to k18.
      if (i % 2 && !vault.remove("k" + std::to_string(i))) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // A new vault has an empty cache, so the map comes from the keychain and not from what the first
  // vault remembers.
  Vault fresh(std::make_unique<ScriptedKeychain>(kc));
  auto map = fresh.load().value();
  EXPECT_EQ(map.size(), 10u);
  // operator[] adds an empty text for a lost key, which then fails the comparison; the size is
  // therefore checked before this loop.
  for (int i = 0; i < 20; i += 2) EXPECT_EQ(map["k" + std::to_string(i)], "s" + std::to_string(i));
}

}  // namespace
