// The server search against Dovecot (criteria, the last day included, the caps per folder and per
// account, the notes) and, for what Dovecot never answers, a scripted server: a refused CHARSET
// that is tried again without it, a folder that cannot be selected, header fields sent as NIL.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail_test_servers.hpp"
#include "pelinar/imap/mutf7.hpp"
#include "pelinar/imap/server_search.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using core::AiFilter;
using test::C;
using test::S;

namespace {

// The scripted test writes this value out literally in its expected LOGIN lines, so changing it
// here means changing it there too.
constexpr const char* kPassword = "heslo-hladanie";

// Only Poslane gets a role here, \Sent. Folders that a test creates itself, such as Archív or A1,
// carry no special use from this layout.
const std::string kLayout =
    "namespace inbox {\n  separator = /\n  inbox = yes\n"
    "  mailbox Poslane {\n    special_use = \\Sent\n    auto = subscribe\n  }\n}\n";

// The trailing defaults let a test write just folder, sender, subject and arrival date for an
// unread plain-text mail. The aggregates are filled by position, so a new field belongs at the
// end.
struct Mail {
  std::string folder;
  std::string from;
  std::string subject;
  std::string received;  // IMAP date-time of arrival, which SINCE and BEFORE compare
  bool seen = false;
  bool attachment = false;
  std::string body = "Dobrý deň.";
};

// Every message gets the same Date header, 3 March 2025, so the dates in a filter can only be met
// through the arrival date given at APPEND, and rows tie when sorted by date. The number n just
// keeps the Message-IDs apart.
std::string raw(const Mail& m, int n) {
  std::string head = fmt::format(
      "From: {}\r\nTo: test@example.test\r\nSubject: {}\r\nDate: {}\r\nMessage-ID: <m{}@example.test>\r\nMIME-Version: 1.0\r\n",
      m.from, m.subject, "Mon, 3 Mar 2025 10:00:00 +0000", n);
  if (!m.attachment) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + m.body + "\r\n";
  return head +
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         m.body + "\r\n--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
                  "filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n";
}

class ServerSearchDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    auto s = core::store_open(dir.path() / "pelinar.sqlite");
    ASSERT_TRUE(s.has_value());
    store = *s;
    // The options hold a pointer into the fixture's vault, where add_account leaves the password
    // that opening a session needs.
    options.vault = &vault.vault;
  }

  // Registers an account for the local server on the given port. SMTP port 1 is a filler, as these
  // tests send no mail. A failed insert is reported with EXPECT because ASSERT cannot be used in a
  // function that returns a value; the caller then gets an empty account.
  core::Account add_account(std::uint16_t port, const std::string& name) {
    core::AccountInput in;
    in.name = name;
    in.email = "test@example.test";
    in.imap_host = "localhost";
    in.imap_port = port;
    in.smtp_host = "localhost";
    in.smtp_port = 1;
    in.username = "test";
    in.password = kPassword;
    auto a = core::account_insert(*store, in, vault.vault);
    EXPECT_TRUE(a.has_value());
    return a ? *a : core::Account{};
  }

  // Stores the mails with their arrival dates over IMAP (APPEND with a date-time).
  void deliver(const core::Account& account, const std::vector<Mail>& mails) {
    // An ASSERT in this helper leaves only the helper: the test is marked failed, but its body
    // goes on after the call.
    auto session = imap::open_imap_session(account, options);
    ASSERT_TRUE(session.has_value()) << session.error().display();
    int n = 0;
    for (const auto& m : mails) {
      // The arrival date travels in the flags argument, since APPEND takes the flag list and then
      // the quoted date-time. A read mail gives (\Seen) "01-Mar-2025 10:00:00 +0000". The empty
      // list () has to stay for unread mail.
      std::string flags = std::string(m.seen ? "(\\Seen)" : "()") + " \"" + m.received + "\"";
      // Mailbox names go over the wire in modified UTF-7, so Archív is sent as Arch&AO0-v.
      // Messages are numbered from 1 in each deliver call.
      auto r = session->append(imap::encode_mailbox_name(m.folder), flags, raw(m, ++n));
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    ASSERT_TRUE(session->logout().has_value());
  }

  // Flattens an answer into one string: "folder:subject " for each row in result order, then "| "
  // and the note. Without rows the string therefore begins with "| ", and a failed search reads
  // "error: ...".
  std::string search(AiFilter f, std::optional<std::string> account = std::nullopt) {
    auto a = imap::search_on_servers(*store, f, account, options);
    if (!a) return "error: " + a.error().display();
    std::string out;
    for (const auto& r : a->rows) out += r.folder + ":" + r.subject + " ";
    return out + "| " + a->note;
  }

  // Members are destroyed in reverse order, so the store handle is released before the directory
  // holding its database, and the options go before the vault they point to.
  test::TempDir dir;
  std::shared_ptr<core::Store> store;
  test::MemoryVault vault;
  imap::SessionOptions options{.connect = {.trust = test::peers_trust_anchors()}};
};

}  // namespace

TEST_F(ServerSearchDovecot, CriteriaDaysSwitchesAndNotes) {
  test::DovecotInstance d(kLayout, kPassword);
  // The layout does not make this folder, and APPEND to a missing mailbox would fail in deliver.
  ASSERT_TRUE(d.create_mailbox("Archív"));
  auto account = add_account(d.port(), "Dovecot");
  // The February invoice arrives at 23:30 on the 28th, so it is found only if the whole last day
  // counts. BEFORE excludes its own day, so the limit sent must be the day after do_datumu.
  deliver(account, {
                       {"INBOX", "Ján Novák <jan@firma.test>", "Zmluva o dielo", "01-Mar-2025 10:00:00 +0000", true, true},
                       {"INBOX", "Eva <eva@posta.test>", "Faktúra za február", "28-Feb-2025 23:30:00 +0000", false, false},
                       {"INBOX", "Eva <eva@posta.test>", "Faktúra za marec", "15-Mar-2025 08:00:00 +0000", false, true},
                       {"Archív", "Peter <peter@posta.test>", "Stará faktúra", "10-Jan-2024 12:00:00 +0000", true, true},
                       {"Poslane", "test@example.test", "Re: Zmluva", "02-Mar-2025 09:00:00 +0000", true, false},
                   });
  // Rows name their folder as the server lists it (modified UTF-7). Every row has the same Date header: rows of equal dates keep the order in which the folders
  // were searched (INBOX, Sent, Archive) and, within a folder, the higher UID first.
  struct Case {
    const char* name;
    AiFilter filter;
    std::string want;
  };
  // Several words must all match: each body says "Dobrý deň.", so "dobrý" fits all five mails and
  // "zmluva" narrows them to two. Being unread is enough to ask a server, while a date range alone
  // is not. "Nájdi" and "x" are both dropped, which leaves no term to search for.
  for (const auto& c : std::vector<Case>{
           {"a word with diacritics, in every folder",
            {.slova = {"faktúra"}},
            "INBOX:Faktúra za marec INBOX:Faktúra za február Arch&AO0-v:Stará faktúra | z archívu na serveri · 3 správ"},
           {"the last day is included",
            {.slova = {"faktúra"}, .od_datumu = "2025-02-01", .do_datumu = "2025-02-28"},
            "INBOX:Faktúra za február | z archívu na serveri · 1 správ"},
           {"the first day is included",
            {.slova = {"faktúra"}, .od_datumu = "2025-03-15"},
            "INBOX:Faktúra za marec | z archívu na serveri · 1 správ"},
           {"sender and unread", {.od = "eva@posta", .neprecitane = true},
            "INBOX:Faktúra za marec INBOX:Faktúra za február | z archívu na serveri · 2 správ"},
           {"unread alone searches every folder", {.neprecitane = true},
            "INBOX:Faktúra za marec INBOX:Faktúra za február | z archívu na serveri · 2 správ"},
           {"attachments filter the rows and the count",
            {.slova = {"faktúra"}, .s_prilohou = true},
            "INBOX:Faktúra za marec Arch&AO0-v:Stará faktúra | z archívu na serveri · 2 správ"},
           {"words in the body too", {.slova = {"dobrý", "zmluva"}},
            "INBOX:Zmluva o dielo Poslane:Re: Zmluva | z archívu na serveri · 2 správ"},
           {"nothing found", {.slova = {"xylofón"}}, "| v archíve na serveri sa nič nenašlo"},
           {"only days: no server asked", {.od_datumu = "2025-01-01", .do_datumu = "2025-12-31"},
            "| na server treba aspoň slovo alebo odosielateľa"},
           {"a stop word and one letter: no server asked", {.slova = {"Nájdi", "x"}},
            "| na server treba aspoň slovo alebo odosielateľa"},
       }) {
    EXPECT_EQ(search(c.filter), c.want) << c.name;
  }
  // An id that matches no account gives an empty answer with a note, not an error. The next check
  // shows that spaces around a valid id are ignored.
  EXPECT_EQ(search({.slova = {"faktúra"}}, "iné-id"), "| žiadny poštový účet");
  EXPECT_EQ(search({.slova = {"zmluva"}}, " " + account.id + " "),
            "INBOX:Zmluva o dielo Poslane:Re: Zmluva | z archívu na serveri · 2 správ");

  // The search turned nothing read.
  EXPECT_EQ(search({.neprecitane = true}),
            "INBOX:Faktúra za marec INBOX:Faktúra za február | z archívu na serveri · 2 správ");

  // An account whose server cannot be reached adds nothing; when none can be reached, the note says so.
  auto gone = add_account(test::free_port(), "Nedostupný");
  // With no account given, both accounts are searched; the unreachable one leaves no trace in the
  // note as long as the other answers.
  EXPECT_EQ(search({.slova = {"zmluva"}}), "INBOX:Zmluva o dielo Poslane:Re: Zmluva | z archívu na serveri · 2 správ");
  EXPECT_EQ(search({.slova = {"zmluva"}}, gone.id), "| na server sa nepodarilo pripojiť");
}

TEST_F(ServerSearchDovecot, HundredHitsPerFolderAndFourHundredRowsPerAccount) {
  test::DovecotInstance d(kLayout, kPassword);
  for (const char* f : {"A1", "A2", "A3", "A4", "A5"}) ASSERT_TRUE(d.create_mailbox(f));
  auto account = add_account(d.port(), "Dovecot");
  std::vector<Mail> mails;
  // A1 holds more than the folder cap and the other four exactly 100 each. Capped folders alone
  // would give 5 × 100 = 500 rows, so a result of 400 can only come from the account cap.
  for (int i = 0; i < 250; ++i) mails.push_back({"A1", "x@example.test", fmt::format("Hromadná {}", i), "01-Mar-2025 10:00:00 +0000"});
  for (const char* f : {"A2", "A3", "A4", "A5"})
    for (int i = 0; i < 100; ++i) mails.push_back({f, "x@example.test", fmt::format("Hromadná {} {}", f, i), "01-Mar-2025 10:00:00 +0000"});
  deliver(account, mails);

  auto a = imap::search_on_servers(*store, {.slova = {"hromadná"}}, std::nullopt, options);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // A1 gives its highest 100 UIDs, A2 to A4 100 each; with 400 rows A5 is not searched.
  EXPECT_EQ(a->rows.size(), 400u);
  EXPECT_EQ(a->note, "z archívu na serveri · 400 správ");
  std::map<std::string, std::vector<std::uint32_t>> by_folder;
  // Rows are appended in result order, so the front of each list is the first row returned for
  // that folder.
  for (const auto& r : a->rows) by_folder[r.folder].push_back(r.uid);
  // This uses count because operator[] would insert an empty A5 entry.
  EXPECT_EQ(by_folder.count("A5"), 0u);
  // An ASSERT is needed here, as min_element and front below must not run on an empty list.
  ASSERT_EQ(by_folder["A1"].size(), 100u);
  // A1 was filled in order and has UIDs 1 to 250, so its highest 100 start at 250 - 100 + 1 = 151.
  EXPECT_EQ(*std::min_element(by_folder["A1"].begin(), by_folder["A1"].end()), 151u);
  EXPECT_EQ(by_folder["A1"].front(), 250u);  // equal dates: higher UIDs first
}

// Plays a fixed dialogue over two connections: one lists the folders and asks their status, the
// other searches them. Tags restart at a1 on each, and the commands must come in exactly this
// order and wording.
TEST(ServerSearchScripted, CharsetRetrySelectFailureAndNilHeaders) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  // The size announced for this literal must count bytes, not characters; size() does, with "ú"
  // taking two in UTF-8. The blank line at the end closes the header block.
  const std::string good = "Subject: Faktúra\r\nFrom: Eva <eva@posta.test>\r\nDate: Tue, 4 Mar 2025 10:00:00 +0000\r\n\r\n";
  // LIST names Zmazany before Archiv, yet Archiv is selected first because of its \Archive role.
  // Its refused SELECT skips that folder and the search goes on. The charset refusal in INBOX is
  // not remembered: Zmazany is asked with CHARSET UTF-8 again. The last day 2025-03-31 goes out as
  // BEFORE 01-Apr-2025.
  test::ScriptedImapServer server({
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "test" "heslo-hladanie")"),
          S("a1 OK done"),
          C(R"(a2 LIST "" "*")"),
          S(R"(* LIST (\HasNoChildren) "/" INBOX)"),
          S(R"(* LIST (\HasNoChildren) "/" "Zmazany")"),
          S(R"(* LIST (\HasNoChildren \Archive) "/" "Archiv")"),
          S("a2 OK done"),
          C(R"(a3 STATUS "INBOX" (UNSEEN MESSAGES))"),
          S("a3 OK done"),
          C(R"(a4 STATUS "Zmazany" (UNSEEN MESSAGES))"),
          S("a4 OK done"),
          C(R"(a5 STATUS "Archiv" (UNSEEN MESSAGES))"),
          S("a5 OK done"),
          C("a6 LOGOUT"),
          S("a6 OK bye"),
      },
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "test" "heslo-hladanie")"),
          S("a1 OK done"),
          C(R"(a2 SELECT "INBOX")"),
          S("* 3 EXISTS"),
          S("a2 OK [READ-WRITE] done"),
          C(R"(a3 UID SEARCH CHARSET UTF-8 FROM "Eva" TEXT "faktúra" BEFORE 01-Apr-2025)"),
          S("a3 NO [BADCHARSET (US-ASCII)] unsupported charset"),
          C(R"(a4 UID SEARCH FROM "Eva" TEXT "faktúra" BEFORE 01-Apr-2025)"),
          S("* SEARCH 3 7"),
          S("a4 OK done"),
          C("a5 UID FETCH 3,7 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE MESSAGE-ID "
            "IN-REPLY-TO REFERENCES)])"),
          S("* 1 FETCH (UID 3 FLAGS () BODY[HEADER.FIELDS (FROM SUBJECT DATE)] NIL)"),
          S("* 2 FETCH (UID 7 FLAGS (\\Seen) RFC822.SIZE 99 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {" +
            std::to_string(good.size()) + "}"),
          S(good + ")"),
          S("a5 OK done"),
          C(R"(a6 SELECT "Archiv")"),
          S("a6 NO [NONEXISTENT] gone"),
          C(R"(a7 SELECT "Zmazany")"),
          S("* 0 EXISTS"),
          S("a7 OK done"),
          C(R"(a8 UID SEARCH CHARSET UTF-8 FROM "Eva" TEXT "faktúra" BEFORE 01-Apr-2025)"),
          S("* SEARCH"),
          S("a8 OK done"),
          C("a9 LOGOUT"),
          S("a9 OK bye"),
      },
  });
  // The account connects to this TLS front, which passes the session on to the scripted server's
  // own port.
  test::TlsFront front(server.port());
  test::TempDir dir;
  auto store = core::store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(store.has_value());
  test::MemoryVault vault;
  core::AccountInput in;
  in.name = "Skript";
  in.email = "test@example.test";
  in.imap_host = "localhost";
  in.imap_port = front.port();
  in.smtp_host = "localhost";
  in.smtp_port = 1;
  in.username = "test";
  in.password = kPassword;
  ASSERT_TRUE(core::account_insert(**store, in, vault.vault).has_value());
  imap::SessionOptions options;
  options.connect.trust = test::peers_trust_anchors();
  options.vault = &vault.vault;

  auto a = imap::search_on_servers(**store, {.od = "Eva", .slova = {"faktúra"}, .do_datumu = "2025-03-31"}, std::nullopt,
                                   options);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // A message whose header fields come back as NIL is a row without them, as in header
  // synchronisation; it has no date, so it comes last.
  ASSERT_EQ(a->rows.size(), 2u);
  EXPECT_EQ(a->rows[0].uid, 7u);
  EXPECT_EQ(a->rows[0].subject, "Faktúra");
  EXPECT_EQ(a->rows[0].folder, "INBOX");
  EXPECT_TRUE(a->rows[0].seen);
  EXPECT_EQ(a->rows[1].uid, 3u);
  EXPECT_EQ(a->rows[1].subject, "");
  // The folder that could not be selected is not mentioned in the note, which counts just the
  // rows.
  EXPECT_EQ(a->note, "z archívu na serveri · 2 správ");
  auto t = server.transcript();
  // The rows alone would not show a departure from the dialogue, so the transcript is checked for
  // lines starting with "!!" and printed whole if there are some.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}
