// The profile-sync commands through the dispatcher, against the sync stand-in behind post-quantum
// TLS, with the vault on a private gnome-keyring: setup, rounds in every direction, the server's
// failure answers, the rollback guard, switching off and deleting, a second device, rounds that
// race saves and switches, and processes killed in the middle of a round.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "command_harness.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/sync_keys.hpp"
#include "pelinar/core/sync_payload.hpp"
#include "sync_standin.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

// Nine characters, one more than the eight that sync_setup demands.
constexpr const char* kPass = "heslo1234";

class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("SYNC_URL");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    // The default sync server is the stand-in.
    h.start([](app::Services& s) { s.own_servers.sync_url = *test::peer("SYNC_URL"); });
    // Every case has its own profile on the shared stand-in.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    email = std::regex_replace(std::string(info->name()), std::regex("[^A-Za-z0-9]"), "-") + "-" +
            std::to_string(::getpid()) + "@sync.test";
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::string setup_args(const std::string& pass = kPass, const std::string& device = "Notebook") {
    return core::json::dump(Value{{"email", email}, {"password", pass}, {"url", server.url()}, {"device", device}});
  }
  // Returns the raw answer text: a success is a JSON string with its quotes, a failure is plain
  // text starting with "ERR: ".
  std::string setup(const std::string& pass = kPass) { return h.text("sync_setup", setup_args(pass)); }
  // A null Value means that sync is off; the tests compare with Value() for that.
  Value status() { return *core::json::parse(*h.call("sync_status", "{}")); }
  core::Profile local() { return *core::load_profile(h.store()); }
  // Saves the document as the settings window does (and so runs the round after the save).
  std::string save(const core::Profile& p) {
    // profile_to_json already yields JSON, so it is spliced in as an object and not quoted as a
    // string.
    return h.text("set_profile", R"({"profile":)" + core::profile_to_json(p) + "}");
  }
  // The document without the devices' last_sync, which every round moves on locally.
  static core::Profile settled(core::Profile p) {
    // The parameter is a copy, so clearing the stamps leaves the caller's document alone.
    for (auto& d : p.devices) d.last_sync.clear();
    return p;
  }
  // The server's copy opened with the pass phrase.
  core::Blob server_blob(const std::string& pass = kPass) {
    // Derives the key from the address and the pass phrase, as the device does, so a successful
    // decryption also shows that the copy was encrypted with that pass phrase.
    Value copy = server.stored(email);
    EXPECT_TRUE(copy.is_object()) << copy;
    auto keys = core::derive_sync_keys(email, pass);
    auto plain = core::decrypt_sync_blob(keys.key, copy["blob"].get<std::string>());
    EXPECT_TRUE(plain) << plain.error().display();
    return *core::blob_from_json(plain->view());
  }

  test::CommandHarness h;
  test::SyncStandIn server;
  std::string email;
};

TEST_F(SyncCommands, SetupOnAnEmptyServerUploadsAndRecordsTheDevice) {
  // Puts blanks around the address and an upper-case X after its first letter, so setup has to
  // trim and lower-case it. The fixture's email then becomes the expected stored form, because
  // every later lookup uses it.
  std::string typed = "  " + email.substr(0, 1) + "X" + email.substr(1) + " ";
  email.insert(1, "x");  // the address as stored: trimmed and lower-cased
  auto args = Value{{"email", typed}, {"password", kPass}, {"url", server.url()}, {"device", "Notebook"}};
  EXPECT_EQ(h.text("sync_setup", core::json::dump(args)), "\"odoslané na server\"");

  Value s = status();
  EXPECT_EQ(s["email"], email);
  EXPECT_EQ(s["url"], server.url());
  EXPECT_EQ(s["device"], "Notebook");
  EXPECT_EQ(s["last_result"], "odoslané na server");
  // The device id is exactly 16 lower-case hex digits; regex_match has to cover the whole value.
  EXPECT_TRUE(std::regex_match(h.scalar("SELECT value FROM device_settings WHERE key='device_id'"),
                               std::regex("[0-9a-f]{16}")));
  // Both sides are parsed before comparing, so only the content counts and not the spacing of the
  // stored text.
  EXPECT_EQ(*core::json::parse(h.scalar("SELECT value FROM device_settings WHERE key='sync'")), s);
  // The checking round uploads (nothing stored yet); the recording round finds its own copy and
  // uploads again because the version it reports changed from none to the program's.
  EXPECT_EQ(server.methods(email), "GET PUT GET PUT");
  // One derivation gives both secrets: the token goes out in the Authorization header, while the
  // key encrypts the blob.
  auto keys = core::derive_sync_keys(email, kPass);
  for (const auto& r : server.requests(email)) {
    // Headers arrive as name and value pairs. In the map a missing header reads as an empty
    // string, so it fails the comparison below instead of throwing.
    std::map<std::string, std::string> headers;
    for (const auto& kv : r["headers"]) headers[kv[0].get<std::string>()] = kv[1].get<std::string>();
    EXPECT_EQ(headers["Authorization"], "Bearer " + std::string(keys.token.view()));
    EXPECT_EQ(headers["X-Pelinar-Email"], email);
    EXPECT_EQ(headers["User-Agent"], "Pelinar/0.2");
    EXPECT_EQ(r["path"], "/v1/profile");
  }
  core::Profile p = local();
  EXPECT_FALSE(p.updated_at.empty());
  // The stamp stored beside the blob must equal the one inside the document; rounds choose their
  // direction by the first and check a download against the second.
  EXPECT_EQ(server.stored(email)["updated_at"], p.updated_at);
  EXPECT_EQ(server.stored(email)["device"], "Notebook");
  core::Blob b = server_blob();
  EXPECT_EQ(b.profile, p) << "uploaded right after it was saved";
  ASSERT_EQ(p.devices.size(), 1u);
  EXPECT_EQ(p.devices[0].platform, "linux");
  EXPECT_EQ(p.devices[0].app_version, "0.20.7");
  EXPECT_EQ(p.devices[0].name, "Notebook");
  EXPECT_EQ(server.violations(), Value::array());

  // Equal stamps end a round after its GET, so the method list below grows by one entry only.
  EXPECT_EQ(h.text("sync_now", "{}"), "\"rovnaké\"");
  EXPECT_EQ(server.methods(email), "GET PUT GET PUT GET") << "the same stamps transfer nothing beyond the GET";
}

TEST_F(SyncCommands, SetupRefusalsStoreNothing) {
  struct Case {
    Value args;
    const char* answer;
  };
  // The second pass phrase has seven letters but fourteen UTF-8 bytes, so it is refused only if
  // letters are counted. The URL cases cover plain http to a remote host, user info before
  // localhost, and a scheme other than http or https.
  const Case cases[] = {
      {Value{{"email", "bez-zavinaca"}, {"password", kPass}}, "ERR: zadaj e-mail, pod ktorým sa profil ukladá"},
      {Value{{"email", email}, {"password", "žšťčňáí"}}, "ERR: hlavné heslo má mať aspoň 8 znakov"},
      {Value{{"email", email}, {"password", kPass}, {"url", "http://sync.example.com"}},
       "ERR: adresa sync servera musí začínať https://"},
      {Value{{"email", email}, {"password", kPass}, {"url", "http://user@localhost:1"}},
       "ERR: adresa sync servera musí začínať https://"},
      {Value{{"email", email}, {"password", kPass}, {"url", "ftp://localhost"}},
       "ERR: adresa sync servera musí začínať https://"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.text("sync_setup", core::json::dump(c.args)), c.answer) << c.args;
  EXPECT_EQ(status(), Value());
  // Pass phrases sit in the vault under names starting with "sync:". A vault that does not exist
  // yet reads as empty text, which passes as well.
  EXPECT_EQ(test::keyring_lookup("vault").value_or("").find("sync:"), std::string::npos);
  EXPECT_EQ(server.requests(email), Value::array()) << "nothing was sent";
}

TEST_F(SyncCommands, NoAddressNullOrBlanksMeanTheDefaultServer) {
  // The null Value stands for a missing key, since the loop then adds no url at all; an explicit
  // JSON null is tried after the loop.
  for (Value url : {Value(), Value("  \t ")}) {
    Value args{{"email", email}, {"password", kPass}, {"device", "Notebook"}};
    if (!url.is_null()) args["url"] = url;  // first absent, then blanks
    EXPECT_EQ(h.text("sync_setup", core::json::dump(args)), "\"odoslané na server\"") << url;
    EXPECT_EQ(status()["url"], server.url());
    // Switching off lets the next setup start from the off state. The server's copy stays, so the
    // second pass meets the copy left by the first.
    ASSERT_EQ(h.text("sync_off", "{}"), "null");
  }
  Value null_url{{"email", email}, {"password", kPass}, {"url", nullptr}};
  EXPECT_EQ(h.text("sync_setup", core::json::dump(null_url)), "\"odoslané na server\"");
  EXPECT_EQ(status()["url"], server.url());
  // An address with blanks around it is not a URL the parser takes: refused before anything is sent.
  Value blanks{{"email", email}, {"password", kPass}, {"url", " " + server.url() + " "}};
  EXPECT_EQ(h.text("sync_setup", core::json::dump(blanks)), "ERR: adresa sync servera musí začínať https://");
}

TEST_F(SyncCommands, EightLettersWithDiacriticsAreEnough) {
  // Eight letters in sixteen bytes: the accepted side of the limit whose refused side, seven
  // letters, is in SetupRefusalsStoreNothing.
  EXPECT_EQ(setup("žšťčňáíé"), "\"odoslané na server\"");
}

TEST_F(SyncCommands, AFailedCheckingRoundKeepsSyncOffAndForgetsThePassPhrase) {
  // Another device owns the profile with another pass phrase.
  ASSERT_EQ(setup("ine heslo 123"), "\"odoslané na server\"");
  ASSERT_EQ(h.text("sync_off", "{}"), "null");
  // The second pass phrase derives a different token, so the server turns down the checking GET
  // before there is any blob to decrypt.
  EXPECT_EQ(setup(), "ERR: server odmietol hlavné heslo");
  EXPECT_EQ(status(), Value());
  EXPECT_EQ(test::keyring_lookup("vault").value_or("").find("sync:" + email), std::string::npos);
}

TEST_F(SyncCommands, SyncNowWhileOff) {
  EXPECT_EQ(h.text("sync_now", "{}"), "ERR: synchronizácia nie je zapnutá");
  // A settings row without any fields has to count as off, just like no row at all.
  h.exec("INSERT INTO device_settings (key, value) VALUES ('sync', '{}')");
  EXPECT_EQ(h.text("sync_now", "{}"), "ERR: synchronizácia nie je zapnutá");
  EXPECT_EQ(status(), Value());
}

TEST_F(SyncCommands, ServerFailuresBecomeTheAnswerAndTheLastResult) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // Each ž takes two bytes, so 300 of them show how the server's text is shortened: to 160
  // characters, which is 320 bytes. A cut at 160 bytes would leave only 80 letters.
  std::string zz;
  for (int i = 0; i < 300; ++i) zz += "ž";
  std::string first160;
  for (int i = 0; i < 160; ++i) first160 += "ž";
  // The store is written directly because the set_profile command would run a round of its own and
  // upload the change before the failures are set up.
  core::Profile p = local();
  p.default_account = "zmena";
  ASSERT_TRUE(core::save_profile(h.store(), p));  // a newer local document, so the next round uploads
  struct Case {
    std::string knobs;
    std::string answer;
    bool whole = true;  // else the beginning (the HTTP client's or the JSON reader's text follows)
  };
  // An answer whose body is cut (the stand-in closes the connection halfway) still has its
  // status: an error status decides, and its body, unreadable, counts as empty.
  const Case cases[] = {
      {R"({"fail":{"GET":500},"fail_body":")" + zz + R"("})", "sync 500: " + first160},
      {R"({"fail":{"GET":401}})", "server odmietol hlavné heslo"},
      {R"({"fail":{"PUT":409}})", "na serveri je novší profil"},
      {R"({"fail":{"PUT":401},"fail_body":"zlý kľúč"})", "sync 401: zlý kľúč"},
      {R"({"fail":{"PUT":503},"fail_body":""})", "sync 503: "},
      {R"({"no_updated_at":true,"fail":{"PUT":500}})", "Failed to read JSON: missing field `updated_at`", false},
      {R"({"fail":{"GET":500},"fail_body":"chyba servera","cut":["GET"]})", "sync 500: "},
      {R"({"fail":{"GET":401},"fail_body":"zlý kľúč","cut":["GET"]})", "server odmietol hlavné heslo"},
      {R"({"fail":{"PUT":409},"fail_body":"novší profil","cut":["PUT"]})", "na serveri je novší profil"},
      {R"({"fail":{"PUT":503},"fail_body":"nedostupné","cut":["PUT"]})", "sync 503: "},
      {R"({"cut":["GET"]})", "Failed to read JSON: ", false},
  };
  // Each case ends in a failure, so the local document stays the newer one and the PUT cases
  // really reach their PUT. The same status can read differently by method: 401 to the GET means a
  // refused pass phrase, 401 to the PUT is reported as "sync 401" with the body.
  for (const auto& c : cases) {
    server.knobs(email, c.knobs);
    std::string answer = h.text("sync_now", "{}");
    if (c.whole) {
      EXPECT_EQ(answer, "ERR: " + c.answer) << c.knobs;
    } else {
      EXPECT_TRUE(answer.starts_with("ERR: " + c.answer)) << c.knobs << " → " << answer;
    }
    // Drops the five characters "ERR: ", so "ERR: na serveri je novší profil" must be recorded as
    // "chyba: na serveri je novší profil".
    EXPECT_EQ(status()["last_result"].get<std::string>(), "chyba: " + answer.substr(5)) << c.knobs;
  }
  server.knobs(email, "{}");
  // The change made before the loop still goes up, so none of the failed rounds marked it as sent
  // or dropped it.
  EXPECT_EQ(h.text("sync_now", "{}"), "\"odoslané na server\"");
  server.knobs(email, R"({"array":true})");
  EXPECT_EQ(h.text("sync_now", "{}"), "\"rovnaké\"") << "the array form of the answer reads alike";

  // A PUT answered below 400 has stored the copy, however its body ends.
  p = local();
  p.default_account = "ďalšia zmena";
  ASSERT_TRUE(core::save_profile(h.store(), p));
  server.knobs(email, R"({"cut":["PUT"]})");
  EXPECT_EQ(h.text("sync_now", "{}"), "\"odoslané na server\"");
  EXPECT_EQ(server.stored(email)["updated_at"].get<std::string>(), local().updated_at);
  EXPECT_EQ(server_blob().profile.default_account, "ďalšia zmena");
  server.knobs(email, "{}");
}

TEST_F(SyncCommands, AnOldCopyUnderANewStampIsNotDownloaded) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  core::Profile p = local();
  p.default_account = "novšie";
  const std::string answer = save(p);
  // An opening brace means that the document came back; a refusal would start with "ERR: ".
  ASSERT_EQ(answer.substr(0, 1), "{");
  ASSERT_EQ(status()["last_result"], "odoslané na server") << "the save ran a round";
  EXPECT_EQ(answer, core::profile_to_json(local())) << "the save answers the document as its round left it";
  // Taken after the save's own round and compared without settled(), so a refused download may not
  // even move last_sync.
  const std::string before = core::profile_to_json(local());
  // The server's stamp makes the round choose a download; only the stamp inside the decrypted
  // document shows that the copy is old.
  server.knobs(email, R"({"rollback":true})");
  EXPECT_EQ(h.text("sync_now", "{}"),
            "ERR: profil na serveri je starší, než server tvrdí — nestiahol som ho (možné vrátenie starej verzie)");
  EXPECT_EQ(core::profile_to_json(local()), before) << "nothing stored";
  server.knobs(email, "{}");

  // A copy whose document carries no stamp cannot prove that it is newer than a stamped one.
  core::Profile unstamped = local();
  unstamped.updated_at.clear();
  unstamped.default_account = "bez pečiatky";
  // The right key is used so that decryption succeeds and the missing inner stamp is the only
  // reason left to refuse. The outer stamp in the year 9999 makes the round pick the download.
  auto keys = core::derive_sync_keys(email, kPass);
  server.plant(email, "9999-01-01T00:00:00+00:00", *core::encrypt_sync_blob(keys.key, core::export_sync_blob(unstamped, {})));
  EXPECT_TRUE(h.text("sync_now", "{}").starts_with("ERR: profil na serveri je starší")) << "";
  EXPECT_EQ(core::profile_to_json(local()), before);
}

TEST_F(SyncCommands, AnotherPassPhraseOnTheServerIsAWrongPassPhraseNotJson) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  auto other = core::derive_sync_keys(email, "iné heslo 99");
  core::Profile p = local();
  // A stamp in the year 9000 is later than the local one, so the round goes on to download and
  // decrypt. The device's token is still accepted, so the failure comes from the key and not from
  // a 401.
  p.updated_at = "9000-01-01T00:00:00+00:00";
  server.plant(email, p.updated_at, *core::encrypt_sync_blob(other.key, core::export_sync_blob(p, {})));
  EXPECT_EQ(h.text("sync_now", "{}"), "ERR: nesprávne hlavné heslo alebo poškodený profil");
}

TEST_F(SyncCommands, OffAndDelete) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  EXPECT_EQ(h.text("sync_off", "{}"), "null");
  EXPECT_EQ(status(), Value());
  EXPECT_EQ(h.scalar("SELECT value FROM device_settings WHERE key='sync'"), "");
  EXPECT_TRUE(server.stored(email).is_object()) << "the server's copy stays";
  EXPECT_EQ(h.text("sync_off", "{}"), "null") << "already off, pass phrase already gone";
  // With sync off this succeeds without touching the server, which is why the setup below still
  // finds the old copy.
  EXPECT_EQ(h.text("sync_delete", "{}"), "null") << "off: nothing to delete";

  ASSERT_EQ(setup(), "\"odoslané na server\"") << "the copy is this device's own; its entry changes version twice";
  EXPECT_EQ(h.text("sync_delete", "{}"), "null");
  EXPECT_EQ(server.stored(email), Value());
  EXPECT_EQ(status(), Value());
  EXPECT_EQ(test::keyring_lookup("vault").value_or("").find("sync:"), std::string::npos);
  EXPECT_EQ(h.scalar("SELECT value FROM device_settings WHERE key='device_id'").size(), 16u) << "the device id stays";

  // Deleted elsewhere meanwhile: 404 counts as deleted.
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // This setting also stays in force during the next setup, which sends only GET and PUT and so is
  // not affected.
  server.knobs(email, R"({"fail":{"DELETE":404}})");
  EXPECT_EQ(h.text("sync_delete", "{}"), "null");
  EXPECT_EQ(status(), Value());

  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // A refused deletion must leave sync on, so that it can be tried again. The missing pass phrase
  // checks below also depend on this state: with sync off they would get other answers.
  server.knobs(email, R"({"fail":{"DELETE":401}})");
  EXPECT_EQ(h.text("sync_delete", "{}"), "ERR: server odmietol hlavné heslo");
  EXPECT_EQ(status()["email"], email) << "still on";
  server.knobs(email, "{}");

  // Both places have to be emptied: with only the keyring cleared, the process could still take
  // the pass phrase from its cache.
  test::keyring_clear("vault");
  core::Vault::process().forget_cache();
  EXPECT_EQ(h.text("sync_delete", "{}"),
            "ERR: chýba hlavné heslo v trezore — zapni synchronizáciu znova a potom profil zmaž");
  EXPECT_EQ(h.text("sync_now", "{}"), "ERR: chýba hlavné heslo v trezore — zapni synchronizáciu znova");
}

TEST_F(SyncCommands, ARedirectLosesTheCredential) {
  // The redirect leads to another path on the same server, so the credential has to be dropped
  // even when the host does not change.
  server.knobs(email, R"({"redirect":")" + server.url() + R"(/moved/v1/profile"})");
  EXPECT_EQ(setup(), "ERR: server odmietol hlavné heslo");
  auto r = server.requests(email);
  // The original GET and the one that followed the redirect; after the refusal nothing more is
  // sent.
  ASSERT_EQ(r.size(), 2u) << r;
  EXPECT_EQ(r[1]["path"], "/moved/v1/profile");
  for (const auto& kv : r[1]["headers"]) EXPECT_NE(kv[0], "Authorization") << "never carried to another address";
  EXPECT_EQ(status(), Value());
  server.knobs(email, "{}");
}

TEST_F(SyncCommands, TwoDevicesShareSettingsButNotPasswords) {
  // The account gets its password on this device only. The second device must receive the account
  // under the same id and report its password as missing.
  std::string account_id = h.add_account(1, "heslo-uctu-A", "jana@firma.sk");
  ASSERT_EQ(setup(), "\"odoslané na server\"");

  // This device answers with an object holding "ok", unlike the bare text from the harness.
  test::OtherDevice b;
  Value args{{"email", email}, {"password", kPass}, {"url", server.url()}, {"device", "Druhý"}};
  // Its checking round downloads; the recording one finds its own re-upload and reports its version.
  EXPECT_EQ(b.call("sync_setup", core::json::dump(args)), Value({{"ok", "odoslané na server"}}));
  Value accounts = b.call("list_accounts", "{}")["ok"];
  ASSERT_EQ(accounts.size(), 1u) << accounts;
  EXPECT_EQ(accounts[0]["id"], account_id);
  EXPECT_EQ(accounts[0]["email"], "jana@firma.sk");
  EXPECT_EQ(b.call("accounts_missing_password", "{}")["ok"], Value::array({account_id})) << "no password travels";

  // A change on the second device reaches the first.
  Value profile = b.call("get_profile", "{}")["ok"];
  profile["default_account"] = "zo druhého";
  // Saving through the command also runs a round, so the change is already on the server when the
  // first device asks.
  EXPECT_TRUE(b.call("set_profile", core::json::dump(Value{{"profile", profile}})).contains("ok"));
  EXPECT_EQ(h.text("sync_now", "{}"), "\"stiahnuté zo servera\"");
  core::Profile p = local();
  EXPECT_EQ(p.default_account, "zo druhého");
  ASSERT_EQ(p.devices.size(), 2u);
  // A download must keep the stamp it received. If storing it made the document newer, the two
  // devices would go on uploading to each other.
  EXPECT_EQ(h.text("sync_now", "{}"), "\"rovnaké\"");
  EXPECT_EQ(b.call("sync_now", "{}"), Value({{"ok", "rovnaké"}})) << "both converged";
  EXPECT_EQ(server.violations(), Value::array());
}

TEST_F(SyncCommands, SwitchingOffDuringASlowRoundStaysOff) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // Counted before the round starts, so waiting for one more request proves that the round's GET
  // has arrived. The two-second delay then leaves time to switch off while it is still open.
  std::size_t seen = server.requests(email).size();
  server.knobs(email, R"({"delay":{"GET":2}})");
  // The lambda refers to the fixture. A future from std::async waits in its destructor, so an
  // early return from a failed assertion cannot leave the thread running on a destroyed harness.
  auto round = std::async(std::launch::async, [&] { return h.text("sync_now", "{}"); });
  ASSERT_TRUE(server.wait_requests(email, seen + 1));
  EXPECT_EQ(h.text("sync_off", "{}"), "null");
  // The interrupted round still finishes with its normal answer; only its write of the sync
  // settings must not bring sync back.
  EXPECT_EQ(round.get(), "\"rovnaké\"");
  EXPECT_EQ(status(), Value()) << "the round did not switch sync back on";
  server.knobs(email, "{}");
}

TEST_F(SyncCommands, ASaveDuringASlowRoundIsKeptAndReachesTheServer) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  std::size_t seen = server.requests(email).size();
  server.knobs(email, R"({"delay":{"GET":2}})");
  auto round = std::async(std::launch::async, [&] { return h.text("sync_now", "{}"); });
  ASSERT_TRUE(server.wait_requests(email, seen + 1));
  // Straight into the store under the profile lock, as every other writer of the document does.
  ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
    p.default_account = "uložené počas kola";
    return {};
  }));
  EXPECT_EQ(round.get(), "\"odoslané na server\"") << "the round started again and uploaded the save";
  server.knobs(email, "{}");
  EXPECT_EQ(local().default_account, "uložené počas kola");
  // The upload comes first and last_sync moves afterwards, so the two documents can differ in that
  // field.
  EXPECT_EQ(settled(server_blob().profile), settled(local()));
}

TEST_F(SyncCommands, TwentyQuickSavesLoseNothing) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // A tenth of a second per GET is enough to make the rounds of the twenty saves overlap.
  server.knobs(email, R"({"delay":{"GET":0.1}})");
  std::vector<std::future<std::string>> saves;
  for (int i = 0; i < 20; ++i) {
    // The counter is captured by value because the loop changes it while the threads run.
    saves.push_back(std::async(std::launch::async, [&, i] {
      return h.text("set_profile", R"({"profile":)" + core::profile_to_json([&] {
                      // Every save starts from the default document with the same version, not
                      // from the stored one, and still none may be refused.
                      core::Profile p = core::default_profile();
                      p.version = 1;
                      p.default_account = "uloženie " + std::to_string(i);
                      return p;
                    }()) + "}");
    }));
  }
  std::set<std::string> answered;
  for (auto& s : saves) {
    std::string a = s.get();
    ASSERT_EQ(a.substr(0, 1), "{") << a;
  }
  server.knobs(email, "{}");
  core::Profile p = local();
  // Thread timing decides which save comes last, so only the common beginning of the text is
  // checked.
  EXPECT_TRUE(p.default_account.starts_with("uloženie ")) << p.default_account;
  EXPECT_EQ(h.text("sync_now", "{}"), "\"rovnaké\"") << "every save reached the server";
  EXPECT_EQ(settled(server_blob().profile), settled(local()));
}

// A round in another process of this device, killed at a chosen moment; then this process's
// round must find a whole document and converge.
class SyncKilled : public SyncCommands {
 protected:
  // The same data directory and session bus make the other process the same device: it shares the
  // database and the keyring.
  std::vector<std::string> own_env() {
    return {"XDG_DATA_HOME=" + h.dir().path().string(),
            std::string("DBUS_SESSION_BUS_ADDRESS=") + ::getenv("DBUS_SESSION_BUS_ADDRESS")};
  }
  // Emptying the cache makes the pass phrase come from the keyring again. The first answer depends
  // on how far the killed round got, so three are accepted; the second must find nothing left to
  // transfer.
  void converges() {
    core::Vault::process().forget_cache();
    std::string a = h.text("sync_now", "{}");
    EXPECT_TRUE(a == "\"odoslané na server\"" || a == "\"stiahnuté zo servera\"" || a == "\"rovnaké\"") << a;
    EXPECT_EQ(h.text("sync_now", "{}"), "\"rovnaké\"");
    EXPECT_EQ(settled(server_blob().profile), settled(local()));
  }
};

TEST_F(SyncKilled, DuringTheGet) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  const std::string before = core::profile_to_json(local());
  std::size_t seen = server.requests(email).size();
  // Thirty seconds is far longer than the steps up to the kill, so the process dies while still
  // waiting for its answer.
  server.knobs(email, R"({"delay":{"GET":30}})");
  {
    test::InvokeRun other(own_env(), "sync_now", "{}");
    ASSERT_TRUE(server.wait_requests(email, seen + 1));
    other.kill9();
  }
  // The delay has to go before converges(), whose own GETs would otherwise be held up as well.
  server.knobs(email, "{}");
  EXPECT_EQ(core::profile_to_json(local()), before);
  converges();
}

TEST_F(SyncKilled, DuringTheStoreOfADownload) {
  std::string kept = h.add_account(1, "heslo", "ostava@firma.sk");
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  // A newer copy with two new accounts waits on the server.
  core::Profile newer = local();
  // The newer document is only planted on the server; the local one keeps its older stamp, so the
  // other process has to download.
  newer.default_account = "stiahnuté";
  newer.updated_at = "9000-01-01T00:00:00+00:00";
  // Both new accounts are copies of the stored one with another id and email. The planted blob
  // leaves the original out, so the final count of 3 (1 kept plus 2 added) shows that a download
  // merges accounts instead of replacing them.
  core::Account a = (*core::accounts_all(h.store()))[0], b = a;
  a.id = "nove-1", a.email = "nove1@firma.sk";
  b.id = "nove-2", b.email = "nove2@firma.sk";
  auto keys = core::derive_sync_keys(email, kPass);
  server.plant(email, newer.updated_at, *core::encrypt_sync_blob(keys.key, core::export_sync_blob(newer, {a, b})));
  const std::string before = core::profile_to_json(local());
  // Once the other process has asked for the copy, this process takes the database's write lock,
  // so the download waits inside its store step (up to the store's 5 s busy limit) and is killed
  // there.
  std::size_t seen = server.requests(email).size();
  // The one-second delay leaves room to take the write lock between the arrival of the request and
  // its answer.
  server.knobs(email, R"({"delay":{"GET":1}})");
  {
    test::InvokeRun other(own_env(), "sync_now", "{}");
    ASSERT_TRUE(server.wait_requests(email, seen + 1));
    h.exec("BEGIN IMMEDIATE");
    // The store step begins waiting after about 1 s and would give up at about 6 s, so a kill at 3
    // s falls inside the wait.
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the answer came after 1 s; now in the write
    other.kill9();
  }
  // Nothing was written in this transaction; the commit only releases the lock, which the round in
  // converges() needs.
  h.exec("COMMIT");
  server.knobs(email, "{}");
  EXPECT_EQ(core::profile_to_json(local()), before) << "the download left nothing half-written";
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM accounts"), "1");
  converges();
  EXPECT_EQ(local().default_account, "stiahnuté");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM accounts"), "3") << "no account lost or doubled";
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM accounts WHERE id='" + kept + "'"), "1");
}

TEST_F(SyncKilled, DuringThePut) {
  ASSERT_EQ(setup(), "\"odoslané na server\"");
  core::Profile p = local();
  p.default_account = "pred pádom";
  // Saved without the command, so the upload is left for the process that gets killed.
  ASSERT_TRUE(core::save_profile(h.store(), p));
  std::size_t seen = server.requests(email).size();
  server.knobs(email, R"({"delay":{"PUT":30}})");
  {
    test::InvokeRun other(own_env(), "sync_now", "{}");
    ASSERT_TRUE(server.wait_requests(email, seen + 2));  // GET, then the PUT has arrived
    other.kill9();
  }
  server.knobs(email, "{}");
  EXPECT_EQ(local().default_account, "pred pádom");
  converges();
}

}  // namespace
