// The companion's address book and the Google contacts it relays, imported into the local
// contacts through the dispatcher, against the companion stand-in behind post-quantum TLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_contacts.hpp"
#include "zorvelo_paired.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

// Follows people, companies and relayed Google contacts from the companion's JSON into the local
// contacts table, and checks which failures leave the stored rows alone. The mapping test works on
// parsed JSON only; the fixture tests prepare answers, run a command and read the table back
// through rows() and reason(). An import replaces the rows of its own sources and answers the
// total over all sources, while creating or editing first sends the record and then fetches the
// address book again. The last test runs the import in a separate process so that it can be killed
// midway.
class ZorveloContacts : public test::PairedZorvelo {
 protected:
  // Each given key replaces the old value whole, so a new firmy list is not merged with the one
  // before. All other profile settings are read and written back unchanged.
  void set_zorvelo(const Value& changes) {
    Value doc = *core::json::parse(h.text("get_profile", "{}"));
    for (auto it = changes.begin(); it != changes.end(); ++it) doc["zorvelo"][it.key()] = *it;
    ASSERT_TRUE(h.call("set_profile", Value{{"profile", doc}}.dump()));
  }
  // The rows of a source, one line each: id|name|email|phone|company|position|companies.
  std::string rows(const std::string& source) {
    // The limit is above the 50,000 rows of the large import, so leftovers of a killed import
    // could not be cut off unseen.
    auto all = core::contacts_search(h.store(), "", 100000, true);
    EXPECT_TRUE(all) << (all ? "" : all.error().display());
    std::vector<std::string> lines;
    // A failed search is recorded by the expectation above and then treated as no rows, so the
    // helper still returns and the caller's comparison fails too.
    for (const auto& r : all ? *all : std::vector<core::ContactRow>{})
      if (r.source == source)
        lines.push_back(r.id + "|" + r.name + "|" + r.email + "|" + r.phone + "|" + r.company + "|" + r.position + "|" +
                        core::json::to_text(r.companies) + "\n");
    // Sorted as text, so the expected strings do not depend on the order of the search: "mf3"
    // comes before "mk42".
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  }
  std::string reason() { return h.scalar("SELECT value FROM device_settings WHERE key = 'google_kontakty_dovod'"); }
};

TEST(ZorveloContactRows, Mapping) {
  // The records cover a person with companies and a separate firma, one with firma alone, one with
  // neither, a name that needs escaping, and records given as arrays. Id 4 appears twice on
  // purpose.
  auto kontakty = core::json::from_text<core::ZorveloKontakty>(R"({"kontakty":[
      {"id":1,"meno":"Ana","email":"a@x.sk","firma":"C","firmy":[{"id":5,"nazov":"A","rola":"CEO"},{"id":6,"nazov":"B"}]},
      {"id":-3,"meno":"Cyril","firma":"C","navyse":true},
      {"id":4,"meno":"","telefon":"+421"},
      {"id":7,"meno":"Dora","firmy":[{"id":1,"nazov":"Firma \"Úsmev\""},{"id":2,"nazov":""}]},
      [4,"Druhý","d@x.sk"]],
      "firmy":[{"id":9,"nazov":"Žilinská","mesto":"Žilina","ico":"123"},[10,"Bez mesta","f@x.sk","02"]]})");
  ASSERT_TRUE(kontakty) << kontakty.error().message();
  std::string out;
  for (const auto& r : core::contact_row_mapping(*kontakty))
    out += r.id + "|" + r.name + "|" + r.email + "|" + r.phone + "|" + r.company + "|" + r.position + "|" + r.companies + "\n";
  // The prefixes mk and mf keep people and companies with equal numbers apart. Ana's firmy list
  // wins over her firma "C": the first name, A, becomes the company and both go into the list,
  // while the role CEO is not carried over. Both mk4 rows stay, because the mapping removes no
  // duplicates. A company's town is joined to the position text, as in "firma · Žilina".
  EXPECT_EQ(out,
            "mk1|Ana|a@x.sk||A||[\"A\",\"B\"]\n"
            "mk-3|Cyril|||C||[\"C\"]\n"
            "mk4|||+421|||[]\n"
            "mk7|Dora|||Firma \"Úsmev\"||[\"Firma \\\"Úsmev\\\"\",\"\"]\n"
            "mk4|Druhý|d@x.sk||||[]\n"
            "mf9|Žilinská||||firma · Žilina|[]\n"
            "mf10|Bez mesta|f@x.sk|02||firma|[]\n");

  auto google = core::json::from_text<core::GoogleKontakty>(R"({"kontakty":[{"id":"g1","meno":"Eva","firma":"F"},
      {"id":"g2","emaily":["x@y.sk"]},{"id":"g3","email":"z@y.sk"}],"dovod":null})");
  ASSERT_TRUE(google) << google.error().message();
  EXPECT_FALSE(google->dovod);
  auto g = core::google_kontakt_to_row(google->kontakty);
  // Three contacts give two rows, so this mapping can leave records out. Google ids are kept
  // without a prefix: g1 stays g1.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].id, "g1");
  EXPECT_EQ(g[0].companies, "[\"F\"]");
  EXPECT_EQ(g[1].companies, "[]");
  // The Google answer may lack every key. The address book must have both lists, and null does not
  // count as an empty one.
  EXPECT_TRUE(core::json::from_text<core::GoogleKontakty>("{}"));
  EXPECT_FALSE(core::json::from_text<core::GoogleKontakty>(R"({"kontakty":[{"meno":null}]})"));
  EXPECT_FALSE(core::json::from_text<core::GoogleKontakty>(R"({"kontakty":[{"id":5}]})"));
  EXPECT_FALSE(core::json::from_text<core::ZorveloKontakty>(R"({"kontakty":[]})"));
  EXPECT_FALSE(core::json::from_text<core::ZorveloKontakty>(R"({"kontakty":[],"firmy":null})"));
  // Address book ids must be JSON integers: neither the text "1" nor 1.5 is converted. For Google
  // it is the other way round, where the number 5 is refused as an id.
  EXPECT_FALSE(core::json::from_text<core::ZorveloKontakty>(R"({"kontakty":[{"id":"1","meno":"x"}],"firmy":[]})"));
  EXPECT_FALSE(core::json::from_text<core::ZorveloKontakty>(R"({"kontakty":[{"id":1.5,"meno":"x"}],"firmy":[]})"));
}

TEST_F(ZorveloContacts, ImportByOutcome) {
  // A row of a third source, which no import here may touch. It is counted in every total below.
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "dav:1", {{"d1", "DAV", "dav@x.sk"}}));
  // The Google id is chosen to equal the one built for person 42, "mk" + 42, so the two sources
  // really hold the same id.
  s->put({{"kontakty", Value::parse(R"({"kontakty":[{"id":42,"meno":"Jana","email":"jana@x.sk"}],"firmy":[{"id":3,"nazov":"F"}]})")},
          {"google_kontakty", Value::parse(R"({"kontakty":[{"id":"mk42","meno":"Google Jana"}],"dovod":"čiastočne"})")}});
  set_zorvelo({{"firmy", {3, 12}}, {"google_kontakty", true}});
  // Switch on, Google answers: both sources replaced; the same id in two sources stays twice.
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"), "4");
  EXPECT_EQ(rows("zorvelo"), "mf3|F||||firma|[]\nmk42|Jana|jana@x.sk||||[]\n");
  EXPECT_EQ(rows("google"), "mk42|Google Jana|||||[]\n");
  EXPECT_EQ(reason(), "čiastočne");
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").back().query, "x=1&ws=3,12");

  // Switch on, Google fails: its rows stay, the failure is the reason, the import still counts.
  s->knob("google_kontakty", {{"status", 502}, {"body", R"({"message":"Google nedostupný"})"}});
  // The total still includes the Google row kept from the previous import, not one fetched now.
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"), "4");
  EXPECT_EQ(rows("google"), "mk42|Google Jana|||||[]\n");
  EXPECT_EQ(reason(), "Zorvelo 502: Google nedostupný");

  // Switch off: Google emptied, no reason, and Google is not asked.
  s->no_knobs();
  // With the knobs gone the prepared Google answer would be available again, so the empty result
  // below comes from the switch alone.
  set_zorvelo({{"google_kontakty", false}});
  auto asked = s->requests_to("/api/pelinar/google-kontakty").size();
  // 3 is the DAV row plus the two address book rows.
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"), "3");
  EXPECT_EQ(rows("google"), "");
  EXPECT_EQ(reason(), "");
  EXPECT_EQ(s->requests_to("/api/pelinar/google-kontakty").size(), asked);

  // The address book cannot be read: nothing changes.
  set_zorvelo({{"google_kontakty", true}});
  // The body is valid JSON but lacks firmy, so it must be refused as a whole and not stored as an
  // empty address book, which would wipe the rows.
  s->knob("kontakty", {{"status", 200}, {"body", R"({"kontakty":[]})"}});
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"),
            "ERR: odpoveď Zorvela: Failed to read JSON: missing field `firmy` at line 1 column 15");
  EXPECT_EQ(rows("zorvelo"), "mf3|F||||firma|[]\nmk42|Jana|jana@x.sk||||[]\n");
  // Still the empty reason from the import before, although Google is switched on again.
  EXPECT_EQ(reason(), "");
  // The pairing is kept in the vault under the companion's address; without this entry the address
  // is still configured but the device counts as unpaired.
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"), "ERR: Zorvelo nie je spárované na tomto zariadení");
  EXPECT_EQ(rows("dav:1"), "d1|DAV|dav@x.sk||||[]\n");
}

TEST_F(ZorveloContacts, CreateChoosesTheCompanyAndReloads) {
  s->put({{"kontakty", Value::parse(R"({"kontakty":[{"id":41,"meno":"Nová Osoba"}],"firmy":[]})")}});
  // A ws that is null or absent is filled with the first chosen company, 7 from {7, 3}, not the
  // smallest; with none chosen it is sent as null. A given ws of 12 wins over the chosen 7. Absent
  // texts are sent as empty strings, and " Ema " keeps its spaces.
  struct Case {
    const char* name;
    Value firmy;
    std::string kontakt, body;
  } cases[] = {
      {"first_chosen", {7, 3}, R"({"ws":null,"priezvisko":"Nová","meno":"Ema","email":"ema@x.sk"})",
       R"({"email":"ema@x.sk","firma_id":null,"firma_nazov":"","meno":"Ema","pozicia":"","poznamka":"","priezvisko":"Nová","telefon":"","ws":7})"},
      {"none_chosen", Value::array(), R"({"meno":"Ema","priezvisko":"Nová","email":"ema@x.sk","firma_id":5})",
       R"({"email":"ema@x.sk","firma_id":5,"firma_nazov":"","meno":"Ema","pozicia":"","poznamka":"","priezvisko":"Nová","telefon":"","ws":null})"},
      {"given_kept", {7}, R"({"meno":" Ema ","priezvisko":"","email":"","ws":12,"telefon":"+421","firma_nazov":"Nová firma"})",
       R"({"email":"","firma_id":null,"firma_nazov":"Nová firma","meno":" Ema ","pozicia":"","poznamka":"","priezvisko":"","telefon":"+421","ws":12})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_zorvelo({{"firmy", c.firmy}});
    EXPECT_EQ(h.text("zorvelo_novy_kontakt", R"({"kontakt":)" + c.kontakt + "}"),
              R"({"id":41,"existuje":false,"meno":"","firma_id":null})");
    EXPECT_EQ(s->requests_to("/api/pelinar/kontakty-novy").back().body, c.body);
  }
  // The person's name comes from the fetched address book, not from the contact that was sent,
  // which shows that the rows were reloaded after creating.
  EXPECT_EQ(rows("zorvelo"), "mk41|Nová Osoba|||||[]\n");
  // The reload follows the chosen companies of the last case, 7, and not the ws 12 given in its
  // contact.
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").back().query, "x=1&ws=7");

  // Refused before anything is sent.
  auto before = s->requests().size();
  // In turn: no email, a fractional firma_id, a firma_id given as text, and a null name. An empty
  // email is accepted, as given_kept shows, but a missing one is not.
  for (const char* bad : {R"({"meno":"a","priezvisko":"b"})", R"({"meno":"a","priezvisko":"b","email":"","firma_id":5.5})",
                          R"({"meno":"a","priezvisko":"b","email":"","firma_id":"5"})", R"({"meno":null,"priezvisko":"b","email":""})"})
    EXPECT_TRUE(h.text("zorvelo_novy_kontakt", std::string(R"({"kontakt":)") + bad + "}").starts_with("ERR: invalid args `kontakt`"))
        << bad;
  EXPECT_EQ(s->requests().size(), before);

  // The address book cannot be fetched afterwards: the answer stands, the rows stay.
  s->put({{"kontakty_novy", {{"id", 50}, {"existuje", true}, {"meno", "Ema Nová"}, {"firma_id", 3}}}});
  // Only the fetch fails here; the contact itself has already been created on the companion, so
  // its answer is passed on.
  s->knob("kontakty", {{"status", 500}, {"body", "chyba"}});
  const std::string ema = R"({"kontakt":{"meno":"Ema","priezvisko":"Nová","email":"ema@x.sk"}})";
  EXPECT_EQ(h.text("zorvelo_novy_kontakt", ema), R"({"id":50,"existuje":true,"meno":"Ema Nová","firma_id":3})");
  EXPECT_EQ(rows("zorvelo"), "mk41|Nová Osoba|||||[]\n");
  // Rows that cannot be stored are reported.
  s->no_knobs();
  // The fetch works again, but each insert is aborted inside SQLite, so the failure falls in the
  // middle of replacing the rows.
  h.exec("CREATE TRIGGER no_contacts BEFORE INSERT ON contacts BEGIN SELECT RAISE(ABORT, 'zakázané'); END");
  EXPECT_TRUE(h.text("zorvelo_novy_kontakt", ema).find("zakázané") != std::string::npos);
  h.exec("DROP TRIGGER no_contacts");
  // The old row is still there, so removing the old rows was undone together with the failed
  // insert.
  EXPECT_EQ(rows("zorvelo"), "mk41|Nová Osoba|||||[]\n");
  // An answer without id, or an error status: nothing reloaded.
  auto fetched = s->requests_to("/api/pelinar/kontakty").size();
  // Without an id the answer cannot be accepted, so the command ends before the reload; the fetch
  // count taken above proves it.
  s->put({{"kontakty_novy", {{"meno", "x"}}}});
  EXPECT_EQ(h.text("zorvelo_novy_kontakt", ema), "ERR: odpoveď Zorvela: Failed to read JSON: missing field `id` at line 1 column 13");
  s->knob("kontakty_novy", {{"status", 401}, {"body", R"({"statusMessage":"Neplatný token"})"}});
  EXPECT_EQ(h.text("zorvelo_novy_kontakt", ema), "ERR: Zorvelo 401: Neplatný token");
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").size(), fetched);
}

TEST_F(ZorveloContacts, EditSendsEveryKeyAndAnswersTheTotal) {
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "dav:1", {{"d1", "DAV"}}));
  s->put({{"kontakty", Value::parse(R"({"kontakty":[],"firmy":[{"id":3,"nazov":"Nový názov"}]})")}});
  // 2 is the DAV row and the renamed company, counted after the reload.
  EXPECT_EQ(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"nazov":"Nový názov","firma":true,"id":3}})"), "2");
  // Keys left out of the edit are still sent: texts as "", firma as false. Only firma_nazov tells
  // absent from empty, with null for absent and "" for an empty text given on purpose, as the
  // second body below shows.
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty-upravit").back().body,
            R"({"email":"","firma":true,"firma_nazov":null,"id":3,"meno":"","nazov":"Nový názov","pozicia":"","priezvisko":"","telefon":""})");
  EXPECT_EQ(rows("zorvelo"), "mf3|Nový názov||||firma|[]\n");
  // For an edit the status alone decides: the body of a 200 is not parsed, so an empty or non-JSON
  // one still counts as success.
  for (const char* answer : {"", "nie je JSON"}) {
    s->knob("kontakty_upravit", {{"status", 200}, {"body", answer}});
    EXPECT_EQ(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"id":5,"firma_nazov":""}})"), "2");
  }
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty-upravit").back().body,
            R"({"email":"","firma":false,"firma_nazov":"","id":5,"meno":"","nazov":"","pozicia":"","priezvisko":"","telefon":""})");
  s->knob("kontakty_upravit", {{"status", 404}, {"body", R"({"statusMessage":"Kontakt neexistuje"})"}});
  EXPECT_EQ(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"id":5}})"), "ERR: Zorvelo 404: Kontakt neexistuje");
  // The change is made, but the address book cannot be fetched: that is the answer.
  s->no_knobs();
  s->knob("kontakty", {{"status", 503}, {"body", "údržba"}});
  // Creating hides a failed reload because it has an answer of its own to return; an edit answers
  // the new total, which cannot be given without the reload.
  EXPECT_EQ(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"id":5}})"), "ERR: Zorvelo 503: údržba");
  EXPECT_TRUE(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"firma":1}})").starts_with("ERR: invalid args `uprava`"));
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  // For the same removed vault entry the import gives a longer text, so the two messages must be
  // kept apart.
  EXPECT_EQ(h.text("zorvelo_uprav_kontakt", R"({"uprava":{"id":5}})"), "ERR: Zorvelo nie je spárované");
}

TEST_F(ZorveloContacts, CountsPerSource) {
  // The counts must also work on a store without this table; the reason is then an empty text.
  h.exec("DROP TABLE IF EXISTS device_settings");
  EXPECT_EQ(h.text("contacts_counts", "{}"), R"({"google_dovod":"","zdroje":{}})");
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "dav:7", {{"d1", "DAV", "dav@x.sk"}}));
  EXPECT_EQ(h.text("contacts_counts", "{}"), R"({"google_dovod":"","zdroje":{"dav:7":1}})");
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "zorvelo", {{"mk1", "A"}, {"mk2", "B"}}));
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "google", {{"g", "G"}}));
  ASSERT_TRUE(core::device_setting_set(h.store(), core::kGoogleContactsReasonKey, "Google \"vypnutý\""));
  // Sources are listed by name, and only those that have rows. The quotes in the reason must be
  // escaped in the answer.
  EXPECT_EQ(h.text("contacts_counts", "{}"), R"({"google_dovod":"Google \"vypnutý\"","zdroje":{"dav:7":1,"google":1,"zorvelo":2}})");
}

// The program killed while a large import writes its rows: the address book as it was before,
// whole, and the next import brings every row.
TEST_F(ZorveloContacts, KilledDuringALargeImportLeavesThePreviousRowsWhole) {
  namespace fs = std::filesystem;
  // With Google off and no other source filled, the totals below count address book rows only.
  set_zorvelo({{"google_kontakty", false}});
  s->put({{"kontakty", Value::parse(R"({"kontakty":[{"id":1,"meno":"Pôvodná","email":"p@x.sk"}],"firmy":[{"id":3,"nazov":"F"}]})")}});
  ASSERT_EQ(h.text("zorvelo_import_kontakty", "{}"), "2");
  // Taken through the same helper as the later check, so the two texts can be compared directly.
  const std::string before = rows("zorvelo");

  constexpr int kRows = 50'000;
  Value people = Value::array();
  // Ids run from 100 to 50099, so none equals the original person's 1 and any leftover would show
  // as a new row.
  for (int i = 0; i < kRows; ++i)
    people.push_back({{"id", i + 100}, {"meno", "Osoba " + std::to_string(i)}, {"email", "o" + std::to_string(i) + "@firma.sk"},
                      {"telefon", "+421 900 " + std::to_string(i)}});
  s->put({{"kontakty", {{"kontakty", people}, {"firmy", Value::array()}}}});
  // Each stored row costs a little more work here, so the import is surely still writing when it
  // is killed; and the write-ahead log starts empty, so its growth shows that the writing began.
  h.exec("CREATE TRIGGER slow_rows AFTER INSERT ON contacts BEGIN SELECT length(randomblob(100000)); END");
  h.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path wal = h.dir().path() / "sk.pelinar.app" / "pelinar.sqlite-wal";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_EQ(fs::file_size(wal), 0u);

  // The helper program is looked for beside the running test binary, so the check does not depend
  // on the working directory.
  auto tool = fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  // A process of its own is needed because SIGKILL ends the whole process. The child calls only
  // execl and _exit, as the parent may have other threads. The tool gets no database path as an
  // argument, so it has to find the same data through what it inherits.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(tool.c_str(), tool.c_str(), "zorvelo_import_kontakty", "{}", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool writing = false;
  // Polls every 50 ms, at most 1200 times, which is about 60 seconds, and stops as soon as the log
  // has passed 1 MiB.
  for (int i = 0; i < 1200 && !writing; ++i) {
    std::error_code ec;
    writing = fs::file_size(wal, ec) > (1u << 20);
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the kill and waitpid, so a failure here leaves no child running and no
  // zombie.
  ASSERT_TRUE(writing) << "the import never began to write";
  // Had the import finished first, waitpid would report a normal exit and the comparison below
  // would prove nothing about a broken-off write.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";

  // Rows written to the log without a commit are ignored when the database is read again, so the
  // import must delete and insert in a single transaction for this to hold.
  EXPECT_EQ(rows("zorvelo"), before) << "the killed import left rows behind";
  // The trigger was committed before the kill and is still in the database; left there, it would
  // slow the complete import below.
  h.exec("DROP TRIGGER slow_rows");
  // Exactly the new rows: the original person and company have been replaced, not added to.
  EXPECT_EQ(h.text("zorvelo_import_kontakty", "{}"), std::to_string(kRows));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM contacts WHERE source = 'zorvelo' AND id GLOB 'mk*'"), std::to_string(kRows));
  // The last person generated: i = 49999 gives id 49999 + 100 = 50099 and the name "Osoba 49999".
  EXPECT_EQ(h.scalar("SELECT name FROM contacts WHERE source = 'zorvelo' AND id = 'mk50099'"), "Osoba 49999");
}

}  // namespace
