// Folders on real servers: an own Dovecot per namespace layout (separator "/" with special-use
// mailboxes; prefix "INBOX." with "." and none), Slovak names with diacritics, roles, order and
// counts, creating the Sent and Junk folders; list_folders through the dispatcher; and one
// scripted exchange for what Dovecot does not do (a failing STATUS, a \Noselect node, the exact
// command lines).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "mail_test_servers.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using test::C;
using test::S;

namespace {

// Serves as both the password a DovecotInstance is set up with and the one the client logs in
// with, so the two sides agree by construction. The scripted conversations spell out their own
// password instead.
constexpr const char* kPassword = "heslo-priecinky";

// Separator "/", special-use mailboxes whose names alone would not tell their role.
std::string slash_layout(bool with_sent_and_junk) {
  // The block is left open here and closed in the return statement, so the optional mailboxes
  // still land inside the namespace braces. With auto = subscribe Dovecot makes these mailboxes
  // itself; a test need not create them.
  std::string block =
      "namespace inbox {\n  separator = /\n  inbox = yes\n"
      "  mailbox Rozpracovane {\n    special_use = \\Drafts\n    auto = subscribe\n  }\n"
      "  mailbox Smeti {\n    special_use = \\Trash\n    auto = subscribe\n  }\n";
  // Passing false leaves the layout with no Sent and no Junk role, which forces ensure_sent_folder
  // and ensure_junk_folder to create a folder instead of finding one.
  if (with_sent_and_junk)
    block +=
        "  mailbox Poslane {\n    special_use = \\Sent\n    auto = subscribe\n  }\n"
        "  mailbox Spam {\n    special_use = \\Junk\n    auto = subscribe\n  }\n";
  return block + "}\n";
}

// Every folder under "INBOX." with "." between levels, no special-use attributes.
const std::string kInboxDotLayout = "namespace inbox {\n  prefix = INBOX.\n  separator = .\n  inbox = yes\n}\n";

// Building the account again from the same instance gives the same id, and instances on different
// ports get different ids, so a test can call this repeatedly in place of keeping one object.
core::Account account_on(const test::DovecotInstance& d) {
  core::Account a;
  a.id = "priecinky-" + std::to_string(d.port());
  a.email = "test@example.test";
  a.imap_host = "localhost";
  a.imap_port = d.port();
  a.imap_security = core::Security::Tls;
  a.username = "test";
  a.auth = "heslo";
  return a;
}

// The trust anchors must cover the test server's certificate, as account_on asks for TLS. The
// password travels in the options, so these tests need no keyring; the dispatcher test below does.
imap::SessionOptions with_password() {
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = core::SecretText(kPassword);
  return o;
}

// Flattens a folder to "name | display | delimiter | role | unread/total", so one vector
// comparison checks the fields and the order together. A folder with no role shows as two spaces
// between bars, and 2 unread of 3 messages ends in "2/3".
std::vector<std::string> describe(const std::vector<core::Folder>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders)
    out.push_back(f.name + " | " + f.display + " | " + f.delimiter + " | " + f.role + " | " + std::to_string(f.unread) +
                  "/" + std::to_string(f.total));
  return out;
}

// Holds no server: the layouts differ, so a test starts its own instance on its stack and loses it
// at the end. The peer check sits in SetUp so that it runs before a DovecotInstance is built.
class DovecotFolders : public ::testing::Test {
 protected:
  void SetUp() override { PELINAR_NEED_PEER("PEERS_CERT_FILE"); }
};

// Attributes and names compete here: the server marks Poslane as \Sent and Smeti as \Trash, while
// folders called Sent and Kôš exist as well. A role goes to one folder, so the two losers must be
// listed with an empty role.
TEST_F(DovecotFolders, SlashLayoutWithSpecialUse) {
  test::DovecotInstance d(slash_layout(true), kPassword);
  for (const char* name : {"Sent", "Archív", "Odložené", "Kôš", "Košík", "Kôš/Staré", "Projekty/2026"})
    ASSERT_TRUE(d.create_mailbox(name)) << name;
  // The last argument marks the message as read. INBOX gets one read and two unread messages,
  // hence "2/3" in the listing; Archív gets two unread ones, hence "2/2".
  ASSERT_TRUE(d.save("INBOX", "prvá", false));
  ASSERT_TRUE(d.save("INBOX", "druhá", true));
  ASSERT_TRUE(d.save("INBOX", "tretia", false));
  ASSERT_TRUE(d.save("Archív", "stará", false));
  ASSERT_TRUE(d.save("Archív", "staršia", false));

  auto folders = imap::list_imap_folders(account_on(d), with_password());
  ASSERT_TRUE(folders.has_value()) << folders.error().display();
  // INBOX comes first, then the folders with a ranked role, then the rest by name. That name is
  // the encoded one sent over the wire: "K&" sorts before "Ko", so Kôš precedes Košík, although
  // the decoded UTF-8 bytes would give the opposite order.
  EXPECT_EQ(describe(*folders), (std::vector<std::string>{
                                    "INBOX | INBOX | / | INBOX | 2/3",
                                    "Rozpracovane | Rozpracovane | / | Drafts | 0/0",
                                    "Poslane | Poslane | / | Sent | 0/0",  // the attribute wins over "Sent"
                                    "Arch&AO0-v | Archív | / | Archive | 2/2",
                                    "Odlo&AX4-en&AOk- | Odložené | / | Snoozed | 0/0",
                                    "Smeti | Smeti | / | Trash | 0/0",  // Trash and Junk share a rank
                                    "Spam | Spam | / | Junk | 0/0",
                                    "K&APQBYQ- | Kôš | / |  | 0/0",  // Trash is taken already
                                    "K&APQBYQ-/Star&AOk- | Kôš/Staré | / |  | 0/0",
                                    "Ko&AWEA7Q-k | Košík | / |  | 0/0",
                                    "Projekty/2026 | Projekty/2026 | / |  | 0/0",  // its \Noselect parent is left out
                                    "Sent | Sent | / |  | 0/0",
                                }));

  // The Sent and Junk folders exist: nothing is created.
  auto before = d.mailboxes();
  // Two folders could pass for the sent folder here. The answer must agree with the role in the
  // listing above, or sent mail would go to a folder that is not shown as Sent.
  EXPECT_EQ(imap::ensure_sent_folder(account_on(d), with_password()), std::string("Poslane"));
  EXPECT_EQ(imap::ensure_junk_folder(account_on(d), with_password()), std::string("Spam"));
  // Creating a folder that exists is a success that returns its name. Sent has no role in this
  // layout, so this goes by the exact name alone.
  EXPECT_EQ(imap::create_folder(account_on(d), "Sent", with_password()), std::string("Sent"));
  // Comparing the server's own mailbox list from before and after catches a stray creation that
  // the three returned names would not reveal.
  EXPECT_EQ(d.mailboxes(), before);
}

// With no attributes to go by, the roles can come from the names alone. The "INBOX." prefix has to
// be ignored for that, and the encoded form decoded: "INBOX.K&APQBYQ-" is Trash because its last
// level reads Kôš.
TEST_F(DovecotFolders, InboxDotLayoutRolesFromSlovakNames) {
  test::DovecotInstance d(kInboxDotLayout, kPassword);
  for (const char* name : {"INBOX.Koncepty", "INBOX.Odoslané", "INBOX.Kôš", "INBOX.Nevyžiadaná pošta", "INBOX.Archív",
                           "INBOX.Faktúry"})
    ASSERT_TRUE(d.create_mailbox(name)) << name;
  // Faktúry matches no role, so it is listed last despite its early letter. Its single unread
  // message shows that counts are read for such folders too.
  ASSERT_TRUE(d.save("INBOX.Faktúry", "faktúra 1", false));

  auto folders = imap::list_imap_folders(account_on(d), with_password());
  ASSERT_TRUE(folders.has_value()) << folders.error().display();
  EXPECT_EQ(describe(*folders), (std::vector<std::string>{
                                    "INBOX | INBOX | . | INBOX | 0/0",
                                    "INBOX.Koncepty | INBOX.Koncepty | . | Drafts | 0/0",
                                    "INBOX.Odoslan&AOk- | INBOX.Odoslané | . | Sent | 0/0",
                                    "INBOX.Arch&AO0-v | INBOX.Archív | . | Archive | 0/0",
                                    "INBOX.K&APQBYQ- | INBOX.Kôš | . | Trash | 0/0",
                                    "INBOX.Nevy&AX4-iadan&AOE- po&AWE-ta | INBOX.Nevyžiadaná pošta | . | Junk | 0/0",
                                    "INBOX.Fakt&APo-ry | INBOX.Faktúry | . |  | 1/1",
                                }));
  // The answer is the encoded name, ready for use in further IMAP commands, not the readable
  // display form.
  EXPECT_EQ(imap::ensure_sent_folder(account_on(d), with_password()), std::string("INBOX.Odoslan&AOk-"));
}

// Neither existing folder can serve as Sent, so one must be made. The server's prefix decides
// where: a bare "Sent" would lie outside the only namespace.
TEST_F(DovecotFolders, SentFolderIsCreatedUnderInboxWhenEverythingLivesThere) {
  test::DovecotInstance d(kInboxDotLayout, kPassword);
  for (const char* name : {"INBOX.Koncepty", "INBOX.Kôš"}) ASSERT_TRUE(d.create_mailbox(name)) << name;

  EXPECT_EQ(imap::ensure_sent_folder(account_on(d), with_password()), std::string("INBOX.Sent"));
  auto folders = imap::list_imap_folders(account_on(d), with_password());
  ASSERT_TRUE(folders.has_value());
  // Index 2 follows from the ranks: INBOX, then Koncepty as Drafts, then the new folder as Sent,
  // with Kôš as Trash behind it.
  EXPECT_EQ((*folders)[2].name, "INBOX.Sent");
  EXPECT_EQ((*folders)[2].role, "Sent");
  // Found now, not created twice.
  EXPECT_EQ(imap::ensure_sent_folder(account_on(d), with_password()), std::string("INBOX.Sent"));
  // Asks the server rather than the client's listing, so a duplicate could not be hidden by the
  // way roles are handed out.
  auto boxes = d.mailboxes();
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "INBOX.Sent"), 1);
}

// This namespace has no prefix, so the new folders get their bare names. The listing afterwards
// also shows that they carry their roles by name, as CREATE here passes no attribute.
TEST_F(DovecotFolders, SentAndJunkAreCreatedAtTheTopOtherwise) {
  test::DovecotInstance d(slash_layout(false), kPassword);
  EXPECT_EQ(imap::ensure_sent_folder(account_on(d), with_password()), std::string("Sent"));
  EXPECT_EQ(imap::ensure_junk_folder(account_on(d), with_password()), std::string("Junk"));
  auto folders = imap::list_imap_folders(account_on(d), with_password());
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(describe(*folders), (std::vector<std::string>{
                                    "INBOX | INBOX | / | INBOX | 0/0",
                                    "Rozpracovane | Rozpracovane | / | Drafts | 0/0",
                                    "Sent | Sent | / | Sent | 0/0",
                                    "Junk | Junk | / | Junk | 0/0",
                                    "Smeti | Smeti | / | Trash | 0/0",
                                }));
  // The argument true restricts the list to subscribed mailboxes. A folder that was created but
  // not subscribed would be missing here, and many mail clients would not show it.
  auto subscribed = d.mailboxes(true);
  EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), "Junk"), subscribed.end());
}

// Runs the different ways of making a folder against one server that accepts names under "INBOX."
// only. The steps build on one another: the later calls must find what the earlier ones made, and
// the final list covers them together.
TEST_F(DovecotFolders, FoldersTheProgramMakesGoInsideTheNamespaceAfterTheSpecialUseOnes) {
  // Every folder under "INBOX.", a trash folder with another name marked \Trash.
  test::DovecotInstance d(
      "namespace inbox {\n  prefix = INBOX.\n  separator = .\n  inbox = yes\n"
      "  mailbox Kôš {\n    special_use = \\Trash\n    auto = subscribe\n  }\n}\n",
      kPassword);
  const auto a = account_on(d);
  // Nothing is created here: the folder comes from the server's settings and is found by its
  // \Trash attribute. The returned name is encoded, although the settings spell it Kôš.
  EXPECT_EQ(imap::ensure_trash_folder(a, with_password()), std::string("INBOX.K&APQBYQ-"));
  EXPECT_EQ(imap::ensure_junk_folder(a, with_password()), std::string("INBOX.Junk"));
  EXPECT_EQ(imap::ensure_sent_folder(a, with_password()), std::string("INBOX.Sent"));
  EXPECT_EQ(imap::ensure_snooze_folder(a, with_password()), std::string("INBOX.Odlozene"));
  // Takes an encoded name and puts the namespace prefix in front when it is not there yet. The
  // next call passes the name with the prefix already on it and must get the same folder, not
  // "INBOX.INBOX.Fakt&APo-ry".
  EXPECT_EQ(imap::create_folder_in_namespace(a, "Fakt&APo-ry", with_password()), std::string("INBOX.Fakt&APo-ry"));
  EXPECT_EQ(imap::create_folder_in_namespace(a, "INBOX.Fakt&APo-ry", with_password()), std::string("INBOX.Fakt&APo-ry"));
  // Found the second time, nothing made twice, nothing at the top.
  EXPECT_EQ(imap::ensure_junk_folder(a, with_password()), std::string("INBOX.Junk"));
  EXPECT_EQ(imap::ensure_snooze_folder(a, with_password()), std::string("INBOX.Odlozene"));
  auto boxes = d.mailboxes();
  // Sorted first, so the comparison does not depend on the order in which the server reports its
  // mailboxes. Being an exact list, it also rules out extra folders.
  std::sort(boxes.begin(), boxes.end());
  EXPECT_EQ(boxes, (std::vector<std::string>{"INBOX", "INBOX.Faktúry", "INBOX.Junk", "INBOX.Kôš", "INBOX.Odlozene",
                                             "INBOX.Sent"}));
  auto subscribed = d.mailboxes(true);
  // Kôš is not checked, since the server's own auto = subscribe takes care of it. The four named
  // here depend on the client sending SUBSCRIBE after CREATE.
  for (const char* made : {"INBOX.Junk", "INBOX.Sent", "INBOX.Odlozene", "INBOX.Faktúry"})
    EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), made), subscribed.end()) << made;
  // The server refuses a folder outside the namespace: what the program used to ask for.
  EXPECT_FALSE(imap::create_folder(a, "Junk2", with_password()).has_value());
}

TEST_F(DovecotFolders, ListingFailsWithTheLoginsError) {  // on an instance of its own, as every refusal
  test::DovecotInstance d(kInboxDotLayout, kPassword);
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  // The one difference from with_password() is this wrong password, so the failure can come from
  // nothing but the login. The expected text is the client's prefix followed by the server's own
  // words.
  o.password = core::SecretText("zlé");
  auto folders = imap::list_imap_folders(account_on(d), o);
  ASSERT_FALSE(folders.has_value());
  EXPECT_EQ(folders.error().display(), "IMAP: No Response: Authentication failed.");
}

// ---------------------------------------------------------------- the command

TEST(ListFoldersCommand, AnswersTheSortedJsonListOrThatTheAccountIsUnknown) {
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  // The private session bus has to run before the keyring is touched, so that the test works on
  // its own keyring and not on that of the logged-in user.
  test::start_private_bus();
  test::keyring_clear("vault");
  // The vault is one object for the whole process, and its cache could outlive an earlier test.
  // After the keyring is cleared, the cache must go as well, or old secrets might still be
  // answered.
  core::Vault::process().forget_cache();
  test::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // Both are declared before the dispatcher that is built on them, so they are destroyed after it.
  // XDG_DATA_HOME is set earlier still, because setup_headless must already see the temporary
  // directory.
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  app::register_commands(dispatcher);
  ASSERT_TRUE(app::setup_headless(managed, app::program_services(test::peers_trust_anchors())).has_value());
  // Turns the callback style of the dispatcher into a plain call: the callback fulfils the promise
  // and get() blocks until then. That wait also keeps p alive while the callback holds a reference
  // to it. The args must be valid JSON, as the parse result is dereferenced unchecked.
  auto call = [&](const std::string& name, const std::string& args) {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c)));
    return f.get();
  };

  test::DovecotInstance d(kInboxDotLayout, kPassword);
  ASSERT_TRUE(d.create_mailbox("INBOX.Odoslané"));
  // The test starts no SMTP server, yet add_account is expected to succeed with these settings.
  // The password goes in here once; list_folders later gets nothing but the account id.
  core::json::Value input = {{"name", "Test"},         {"email", "test@example.test"}, {"imap_host", "localhost"},
                             {"imap_port", d.port()},  {"imap_security", "tls"},       {"smtp_host", "localhost"},
                             {"smtp_port", 1},         {"username", "test"},           {"password", kPassword}};
  auto added = call("add_account", R"({"input":)" + input.dump() + "}");
  ASSERT_TRUE(added.has_value()) << added.error();
  // The id is chosen by the program, so it has to be read from the answer before list_folders can
  // be called with it.
  std::string id = (*core::json::parse(*added))["id"];

  auto listed = call("list_folders", R"({"accountId":")" + id + R"("})");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Compared as text, so the key names, their order and the absence of spaces are part of what is
  // checked, and so is the sorting of the list.
  EXPECT_EQ(*listed,
            R"([{"name":"INBOX","display":"INBOX","delimiter":".","role":"INBOX","unread":0,"total":0},)"
            R"({"name":"INBOX.Odoslan&AOk-","display":"INBOX.Odoslané","delimiter":".","role":"Sent","unread":0,"total":0}])");

  // The argument is well formed but names no account, so the command itself answers. The next case
  // leaves the key out and gets a different error, one about the arguments.
  auto unknown = call("list_folders", R"({"accountId":"nie-je"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "účet neexistuje");
  auto missing = call("list_folders", "{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `accountId` for command `list_folders`: command list_folders missing required key accountId");
  ::unsetenv("XDG_DATA_HOME");
}

// ---------------------------------------------------------------- scripted

TEST(ScriptedFolders, ExactCommandsNoselectAndAFailingStatus) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  // An inner list is the conversation of one connection: S is a line the server sends, C a line it
  // expects from the client. The two listings below open one connection each, so the order of the
  // lists must match the order of the calls.
  test::ScriptedImapServer server({
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "jana" "tajne")"),
          S("a1 OK done"),
          C(R"(a2 LIST "" "*")"),
          S(R"(* LIST (\HasNoChildren) "/" INBOX)"),
          S(R"(* LIST (\Noselect \HasChildren) "/" "[Gmail]")"),
          S(R"(* LIST (\HasNoChildren \All) "/" "[Gmail]/All Mail")"),
          S(R"(* LIST (\HasNoChildren) NIL "Fakt&APo-ry")"),
          S(R"(* LIST (\NoSelect) "/" "&-x")"),  // another letter case: not \Noselect, so listed
          S("a2 OK done"),
          C(R"(a3 STATUS "INBOX" (UNSEEN MESSAGES))"),
          S(R"(* STATUS INBOX (MESSAGES 12 UNSEEN 3))"),
          S("a3 OK done"),
          C(R"(a4 STATUS "[Gmail]/All Mail" (UNSEEN MESSAGES))"),
          S(R"(* STATUS "[Gmail]/All Mail" (MESSAGES 40 UNSEEN 7))"),
          S("a4 OK done"),
          C(R"(a5 STATUS "Fakt&APo-ry" (UNSEEN MESSAGES))"),
          S("a5 NO [NONEXISTENT] gone"),
          C(R"(a6 STATUS "&-x" (UNSEEN MESSAGES))"),
          S("a6 BAD huh"),
          C("a7 LOGOUT"),
          S("* BYE"),
          S("a7 OK bye"),
      },
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "jana" "tajne")"),
          S("a1 OK done"),
          C(R"(a2 LIST "" "*")"),
          S(R"(* LIST () "/" INBOX)"),
          S("a2 OK done"),
          C(R"(a3 STATUS "INBOX" (UNSEEN MESSAGES))"),
          S("a3 OK done"),
          C("a4 LOGOUT"),
          S("a4 NO not now"),
      },
  });
  // The scripted server talks plain text, so the front handles TLS before it. The account must
  // therefore use the front's port, not the server's.
  test::TlsFront front(server.port());
  core::Account a;
  a.id = "x";
  a.email = "jana@example.test";
  a.imap_host = "localhost";
  a.imap_port = front.port();
  a.username = "jana";
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = core::SecretText("tajne");
  auto folders = imap::list_imap_folders(a, o);
  ASSERT_TRUE(folders.has_value()) << folders.error().display();
  // STATUS went out in the order of the LIST answer, with "&-x" last, so the sorting happens
  // afterwards. A STATUS refused with NO or BAD leaves 0/0 and does not stop the listing, and a
  // NIL delimiter becomes "/". The role All gives no rank: that folder sorts among the plain ones.
  EXPECT_EQ(describe(*folders), (std::vector<std::string>{
                                    "INBOX | INBOX | / | INBOX | 3/12",
                                    "&-x | &x | / |  | 0/0",  // "&" < "[" < "f", byte by byte
                                    "[Gmail]/All Mail | [Gmail]/All Mail | / | All | 7/40",
                                    "Fakt&APo-ry | Faktúry | / |  | 0/0",
                                }));
  // A LOGOUT that fails fails the whole listing.
  auto second = imap::list_imap_folders(a, o);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "IMAP: No Response: not now");
  // The transcript must hold no line starting with "!!". Checking it matters because a wrong
  // command could otherwise still end in the expected result; on failure the whole exchange is
  // printed.
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}

// The existence check is a LIST for the one name. In the first conversation it finds the folder,
// so no CREATE may follow; in the second "%" acts as a wildcard, and the client must compare the
// returned name itself.
TEST(ScriptedFolders, CreateListsExactlyThatNameThenCreatesAndSubscribes) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  test::ScriptedImapServer server({
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "jana" "tajne")"),
          S("a1 OK done"),
          C(R"(a2 LIST "" "Odlozene")"),
          S(R"(* LIST () "/" "Odlozene")"),
          S("a2 OK done"),
          C("a3 LOGOUT"),
          S("a3 OK bye"),
      },
      {
          S("* OK ready"),
          C(R"(a1 LOGIN "jana" "tajne")"),
          S("a1 OK done"),
          C(R"(a2 LIST "" "Work%")"),
          S(R"(* LIST () "/" "Work1")"),  // a wildcard match is not the folder
          S("a2 OK done"),
          C(R"(a3 CREATE "Work%")"),
          S("a3 OK created"),
          C(R"(a4 SUBSCRIBE "Work%")"),
          S("a4 NO not supported"),  // ignored
          C("a5 LOGOUT"),
          S("a5 OK bye"),
      },
  });
  test::TlsFront front(server.port());
  core::Account a;
  a.id = "x";
  a.imap_host = "localhost";
  a.imap_port = front.port();
  a.username = "jana";
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = core::SecretText("tajne");
  // These two calls use up the two conversations in turn. The second still answers "Work%"
  // although SUBSCRIBE was refused: the folder exists by then, and that is what the caller asked
  // for.
  EXPECT_EQ(imap::create_folder(a, "Odlozene", o), std::string("Odlozene"));
  EXPECT_EQ(imap::create_folder(a, "Work%", o), std::string("Work%"));
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
  // The last line belongs to the LOGOUT of the second conversation, which shows that the script
  // ran to its end and did not stop at the refused SUBSCRIBE.
  EXPECT_EQ(t.back(), "S: a5 OK bye");
}

TEST(ScriptedFolders, NamespaceFallbackAndACreateRacedByAnotherClient) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  // The common start of the three conversations. It uses up tag a1, so the steps appended to it
  // have to begin at a2.
  const std::vector<test::ScriptStep> login = {S("* OK ready"), C(R"(a1 LOGIN "jana" "tajne")"), S("a1 OK done")};
  // The first vector is taken by value and extended, so login itself stays unchanged for the next
  // use.
  auto plus = [](std::vector<test::ScriptStep> a, const std::vector<test::ScriptStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  test::ScriptedImapServer server({
      // No junk folder; the server does not know NAMESPACE; another client creates "Junk" between
      // our LIST and our CREATE.
      plus(login, {C(R"(a2 LIST "" "*")"), S(R"(* LIST () "/" INBOX)"), S(R"(* LIST () "/" "Kos")"), S("a2 OK done"),
                   C("a3 NAMESPACE"), S("a3 BAD unknown command"), C(R"(a4 LIST "" "")"),
                   S(R"(* LIST (\Noselect) "/" "")"), S("a4 OK done"), C(R"(a5 LIST "" "Junk")"), S("a5 OK done"),
                   C(R"(a6 CREATE "Junk")"), S("a6 NO [ALREADYEXISTS] Mailbox exists"), C(R"(a7 LIST "" "Junk")"),
                   S(R"(* LIST () "/" "Junk")"), S("a7 OK done"), C(R"(a8 SUBSCRIBE "Junk")"), S("a8 OK done"),
                   C("a9 LOGOUT"), S("a9 OK bye")}),
      // A refused CREATE of a folder that is still not there is the answer; no LOGOUT follows.
      plus(login, {C(R"(a2 LIST "" "*")"), S(R"(* LIST () "." INBOX)"), S("a2 OK done"), C("a3 NAMESPACE"),
                   S(R"(* NAMESPACE (("INBOX." ".")) NIL NIL)"), S("a3 OK done"), C(R"(a4 LIST "" "INBOX.Trash")"),
                   S("a4 OK done"), C(R"(a5 CREATE "INBOX.Trash")"), S("a5 NO [OVERQUOTA] Too many folders"),
                   C(R"(a6 LIST "" "INBOX.Trash")"), S("a6 OK done")}),
      // A folder named like the role, without the attribute, is used as it is: nothing else is sent.
      plus(login, {C(R"(a2 LIST "" "*")"), S(R"(* LIST () "." INBOX)"), S(R"(* LIST () "." "INBOX.Deleted Items")"),
                   S("a2 OK done"), C("a3 LOGOUT"), S("a3 OK bye")}),
  });
  test::TlsFront front(server.port());
  core::Account a;
  a.id = "x";
  a.imap_host = "localhost";
  a.imap_port = front.port();
  a.username = "jana";
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = core::SecretText("tajne");
  // With NAMESPACE unknown, the client asks LIST with an empty pattern instead and ends up with no
  // prefix. After the failed CREATE it looks once more, finds the folder and goes on to subscribe
  // it, so losing the race still counts as success.
  EXPECT_EQ(imap::ensure_junk_folder(a, o), std::string("Junk"));
  // NAMESPACE gave the prefix "INBOX.", hence INBOX.Trash in the script. The second LIST succeeded
  // but found nothing, so the caller gets the error of the CREATE, without the bracketed response
  // code.
  auto refused = imap::ensure_trash_folder(a, o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "IMAP: No Response: Too many folders");
  // Deleted Items is recognised as a trash folder once the prefix is set aside. The script goes
  // straight from LIST to LOGOUT, so a needless NAMESPACE or CREATE would not fit it.
  EXPECT_EQ(imap::ensure_trash_folder(a, o), std::string("INBOX.Deleted Items"));
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}

}  // namespace
