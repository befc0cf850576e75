// Message operations on the server. Dovecot for what a user meets (BODY[] and BODY.PEEK[],
// MOVE, APPEND with the new UID, Message-ID search); a scripted server behind tls_front for the
// exact command lines and for answers Dovecot never gives (no MOVE, no UIDPLUS, empty or oversized
// bodies, a refused LOGOUT).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "mail_test_servers.hpp"
#include "pelinar/imap/messages.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using test::C;
using test::S;
using test::ScriptStep;

namespace {

// Handed to each DovecotInstance and to dovecot_password(), so the server and the client's login
// use the same value.
constexpr const char* kPassword = "heslo-spravy";

// The port must be that of the TlsFront, not of the scripted server behind it. The user name has
// to stay "jana", because the scripts spell out the LOGIN line they expect.
core::Account scripted_account(std::uint16_t port) {
  core::Account a;
  a.id = "scripted";
  a.email = "jana@example.test";
  a.imap_host = "localhost";
  a.imap_port = port;
  a.username = "jana";
  return a;
}

// The password appears literally in each scripted LOGIN line, so changing it here means changing
// the scripts too.
imap::SessionOptions scripted_password() {
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = "tajne";
  return o;
}

// Greeting and login, then SELECT of `folder` (a2) reporting `exists` messages.
std::vector<ScriptStep> login_and_select(const std::string& folder, int exists = 3) {
  // The client's tags count up from a1 on each connection. These steps use a1 and a2, so whatever
  // a test adds after them starts at a3. The folder name is expected on the wire exactly as given,
  // as in "Archív", within plain double quotes.
  return {S("* OK ready"), C(R"(a1 LOGIN "jana" "tajne")"), S("a1 OK done"), C("a2 SELECT \"" + folder + "\""),
          S("* " + std::to_string(exists) + " EXISTS"), S("* OK [UIDVALIDITY 7] x"), S("a2 OK [READ-WRITE] done")};
}

// Joins script fragments in reading order. The left side is taken by value, so the fragments
// passed in stay unchanged. A braced list cannot be an operand of +, which is why the tests spell
// out std::vector<ScriptStep>{...} around their own steps.
std::vector<ScriptStep> operator+(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tag must be one above the last command of the script: after a3 UID FETCH comes logout(4),
// which expects "a4 LOGOUT" and answers "* BYE" and "a4 OK bye".
std::vector<ScriptStep> logout(int tag) {
  return {C("a" + std::to_string(tag) + " LOGOUT"), S("* BYE"), S("a" + std::to_string(tag) + " OK bye")};
}

// A FETCH response whose literal is `message` (lines ending in CR LF): the announcement, the
// message's lines and the closing parenthesis.
std::vector<ScriptStep> fetch_literal(const std::string& head, const std::string& message) {
  // The announced size counts the CR LF of each line, while the steps below carry the lines
  // without it, so the count comes out only if the server ends each step with CR LF. "Len
  // telo.\r\n" is announced as {11}: nine characters and two for the line end.
  std::vector<ScriptStep> out{S(head + " {" + std::to_string(message.size()) + "}")};
  std::size_t at = 0;
  while (at < message.size()) {
    // Relies on the message ending in CR LF, so that a line end is found on each pass and the
    // position moves forward. An empty message skips the loop and gives {0} followed by the
    // closing parenthesis.
    auto crlf = message.find("\r\n", at);
    out.push_back(S(message.substr(at, crlf - at)));
    at = crlf + 2;
  }
  out.push_back(S(")"));
  return out;
}

// Counts transcript lines that start with "!!"; rfind with position 0 looks only at the start of
// the line. The scripted tests expect zero and print the whole transcript otherwise, since a wrong
// command line is easiest to find there.
std::size_t mismatches(const std::vector<std::string>& t) {
  return std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; });
}

// 94 bytes in all. The subject, Message-ID and text are compared literally in the fetch test, and
// the length must stay above 10 for the test of a body larger than announced.
const std::string kMessage =
    "From: Jana <jana@example.test>\r\nSubject: Ahoj\r\nMessage-ID: <m1@example.test>\r\n\r\nTelo spravy.\r\n";

// The check runs before each test body, so both peers have been asked for by the time a test
// starts its server and TLS front.
class ScriptedMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("TLS_FRONT_BIN");
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
  }
};

}  // namespace

TEST_F(ScriptedMessages, FetchMessageItemListsAndTheSectionsItReads) {
  // Each connection plays the next script of the list, so the client calls further down must come
  // in the same order as the scripts. The same holds for the other scripted tests.
  test::ScriptedImapServer server({
      // BODY[] marks the message seen; a flag change of another message comes first.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])"), S("* 2 FETCH (FLAGS (\\Seen))")} +
          fetch_literal("* 1 FETCH (UID 42 FLAGS (\\Seen) BODY[]", kMessage) + std::vector<ScriptStep>{S("a3 OK done")} +
          logout(4),
      // BODY.PEEK[] with a server that sends only BODY[TEXT].
      login_and_select("Archív") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY.PEEK[])")} +
          fetch_literal("* 1 FETCH (UID 42 BODY[TEXT]", "Len telo.\r\n") + std::vector<ScriptStep>{S("a3 OK done")} +
          logout(4),
  });
  // The client speaks TLS to the front, which passes the session on to the scripted server; hence
  // the front's port goes into the account.
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  // The fourth argument chooses between peeking and marking as read: false sends BODY[], true
  // sends BODY.PEEK[]. The earlier FLAGS response for message 2 has no body and must not be
  // mistaken for the answer to UID 42.
  auto seen = imap::fetch_message(a, "INBOX", 42, false, scripted_password());
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(seen->uid, 42u);
  EXPECT_EQ(seen->subject, "Ahoj");
  EXPECT_EQ(seen->message_id, "<m1@example.test>");
  EXPECT_EQ(seen->text, "Telo spravy.\r\n");
  auto peeked = imap::fetch_message(a, "Archív", 42, true, scripted_password());
  ASSERT_TRUE(peeked) << peeked.error().display();
  // BODY[TEXT] brings no header block, so the test asks only that the line survives somewhere in
  // the text, not that the text equals it. value_or keeps a missing text a plain test failure.
  EXPECT_NE(peeked->text.value_or("").find("Len telo."), std::string::npos);
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
}

TEST_F(ScriptedMessages, FetchMessageFailures) {
  // Five scripts for the five calls below. They differ in where the failure occurs, and that
  // decides whether a LOGOUT is still sent and which error the caller gets.
  test::ScriptedImapServer server({
      // No such UID: no LOGOUT.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])"), S("a3 OK done")},
      // An empty body: LOGOUT first, then the error.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])"), S("* 1 FETCH (UID 42 BODY[] {0}"),
                                                          S(")"), S("a3 OK done")} +
          logout(4),
      // ... unless that LOGOUT fails, whose error wins.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])"), S("* 1 FETCH (UID 42 BODY[] NIL)"),
                                                          S("a3 OK done"), C("a4 LOGOUT"), S("a4 NO not now")},
      // A refused LOGOUT after a good fetch fails the operation.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])")} +
          fetch_literal("* 1 FETCH (UID 42 BODY[]", kMessage) +
          std::vector<ScriptStep>{S("a3 OK done"), C("a4 LOGOUT"), S("a4 BAD no")},
      // A selection the server refuses.
      std::vector<ScriptStep>{S("* OK ready"), C(R"(a1 LOGIN "jana" "tajne")"), S("a1 OK done"), C("a2 SELECT \"Preč\""),
                              S("a2 NO [NONEXISTENT] Mailbox doesn't exist: Preč")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  // Reduces a result to one string, so that an unexpected success shows up as "(ok)" in the
  // comparison instead of reading an error that is not there.
  auto text = [&](std::string_view folder) {
    auto r = imap::fetch_message(a, folder, 42, false, scripted_password());
    return r ? std::string("(ok)") : r.error().display();
  };
  EXPECT_EQ(text("INBOX"), "IMAP: správa na serveri neexistuje (uid sa zmenil?)");
  EXPECT_EQ(text("INBOX"), "IMAP: server vrátil prázdne telo správy");
  EXPECT_EQ(text("INBOX"), "IMAP: No Response: not now");
  EXPECT_EQ(text("INBOX"), "IMAP: Bad Response: no");
  // The bracketed response code, here [NONEXISTENT], is cut from the server's text before it is
  // shown; the kind of refusal, NO or BAD, becomes "No Response" or "Bad Response".
  EXPECT_EQ(text("Preč"), "IMAP: No Response: Mailbox doesn't exist: Preč");
  // Scripts two, three and four contain the LOGOUT, which gives the count of 3 below. The fifth
  // ends at the refused SELECT, so the client sends none there either.
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // The first script: the client closed after the answer, with no LOGOUT.
  EXPECT_EQ(std::count(t.begin(), t.end(), "C: a4 LOGOUT"), 3);
}

TEST_F(ScriptedMessages, OversizedLiteralsAreRefusedBeforeTheyAreRead) {
  // Taken before the server starts, so the limit at the end covers both sessions.
  const auto started = std::chrono::steady_clock::now();
  test::ScriptedImapServer server({
      // Above the 64 MiB cap: refused at the announcement; the server never sends the bytes and
      // the client does not wait for them.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 (UID BODY[])"),
                                                          S("* 1 FETCH (UID 42 BODY[] {67108865}")},
      // A body larger than the size the server announced for it a moment before.
      login_and_select("INBOX") +
          std::vector<ScriptStep>{C("a3 UID FETCH 1 (UID RFC822.SIZE)"), S("* 1 FETCH (UID 1 RFC822.SIZE 10)"),
                                  S("a3 OK done"), C("a4 UID FETCH 1 (UID BODY.PEEK[])")} +
          fetch_literal("* 1 FETCH (UID 1 BODY[]", kMessage) + std::vector<ScriptStep>{S("a4 OK done")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  auto big = imap::fetch_message(a, "INBOX", 42, false, scripted_password());
  ASSERT_FALSE(big);
  // The cap is 64 * 1024 * 1024 = 67108864 bytes and the script announces one byte more, so this
  // is the smallest size that has to be refused.
  EXPECT_EQ(big.error().display(), "IMAP: odpoveď servera je príliš veľká (67108865 bajtov, najviac 67108864)");
  // The limit of 1000 lets the announced 10 bytes through to the second FETCH. From then on the
  // announced size is the cap: 94 bytes are refused although they are below 1000, and the error
  // names 10 as the maximum.
  auto lying = imap::fetch_bodies_checked(a, "INBOX", {1}, 1000, scripted_password());
  ASSERT_FALSE(lying);
  EXPECT_EQ(lying.error().display(),
            "IMAP: odpoveď servera je príliš veľká (" + std::to_string(kMessage.size()) + " bajtov, najviac 10)");
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // After a refused literal the rest of the response is still unread, so the client drops the
  // connection without a LOGOUT.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.find("LOGOUT") != std::string::npos; }), 0);
  // A client that waited for the announced 64 MiB would hang here, as those bytes are never sent.
  // Ten seconds leaves ample room for two local sessions.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ScriptedMessages, BodiesCheckedSkipLargeMessagesWithoutDownloadingThem) {
  // The 17 bytes are 12 for the subject line, 2 for the empty line and 3 for the body.
  const std::string small = "Subject: a\r\n\r\nx\r\n";  // 17 bytes
  test::ScriptedImapServer server({
      login_and_select("INBOX") +
          std::vector<ScriptStep>{C("a3 UID FETCH 1,2,3,4 (UID RFC822.SIZE)"), S("* 1 FETCH (UID 1 RFC822.SIZE 17)"),
                                  S("* 2 FETCH (UID 2 RFC822.SIZE 100)"), S("* 3 FETCH (UID 3 RFC822.SIZE 101)"),
                                  S("* 4 FETCH (UID 4)"), S("a3 OK done"), C("a4 UID FETCH 1,2,4 (UID BODY.PEEK[])")} +
          fetch_literal("* 1 FETCH (UID 1 BODY[]", small) + fetch_literal("* 2 FETCH (UID 2 BODY[]", small) +
          fetch_literal("* 3 FETCH (UID 4 BODY[]", small) + std::vector<ScriptStep>{S("a4 OK done")} +
          std::vector<ScriptStep>{C("a5 LOGOUT"), S("a5 NO ignored")},
      // All too large: no second FETCH.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 9 (UID RFC822.SIZE)"),
                                                          S("* 1 FETCH (UID 9 RFC822.SIZE 101)"), S("a3 OK done")} +
          logout(4),
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  // The limit of 100 is inclusive: sizes 17 and 100 pass, 101 is dropped. UID 4 comes back without
  // a size and is fetched anyway, so the second FETCH asks for 1,2,4. Here, unlike in
  // fetch_message, a refused LOGOUT does not spoil the result.
  auto got = imap::fetch_bodies_checked(a, "INBOX", {1, 2, 3, 4}, 100, scripted_password());
  ASSERT_TRUE(got) << got.error().display();
  std::vector<std::uint32_t> uids;
  for (const auto& m : *got) uids.push_back(m.uid);
  // UID 4 is answered under sequence number 3 in the second FETCH and under 4 in the first.
  // Messages have to be matched by UID, never by sequence number.
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{1, 2, 4}));
  // Having every message over the limit is a success with an empty list, not an error.
  auto none = imap::fetch_bodies_checked(a, "INBOX", {9}, 100, scripted_password());
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  auto empty = imap::fetch_bodies_checked(a, "INBOX", {}, 100, scripted_password());
  EXPECT_TRUE(empty && empty->empty());
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // Two scripts, two connections: the call with the empty UID list returned without connecting.
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(ScriptedMessages, MoveFallsBackToCopyAndUidExpungeOfExactlyTheseUids) {
  // MOVE is tried first and the capabilities are asked for only after it fails. With UIDPLUS the
  // fallback runs in a fixed order, COPY, then \Deleted, then UID EXPUNGE, so nothing is deleted
  // before the copy has succeeded. The list 5,3,5 goes into each command as given, neither sorted
  // nor stripped of duplicates.
  test::ScriptedImapServer server({
      login_and_select("INBOX") +
          std::vector<ScriptStep>{C(R"(a3 UID MOVE 5,3,5 "Kôš")"), S("a3 BAD Unknown command MOVE"), C("a4 CAPABILITY"),
                                  S("* CAPABILITY IMAP4rev1 UIDPLUS"), S("a4 OK done"), C(R"(a5 UID COPY 5,3,5 "Kôš")"),
                                  S("a5 OK [COPYUID 9 3,5 1:2] done"), C(R"(a6 UID STORE 5,3,5 +FLAGS (\Deleted))"),
                                  S(R"(* 1 FETCH (UID 3 FLAGS (\Deleted)))"), S(R"(* 2 FETCH (UID 5 FLAGS (\Deleted)))"),
                                  S("a6 OK done"), C("a7 UID EXPUNGE 5,3,5"), S("* 2 EXPUNGE"), S("* 1 EXPUNGE"),
                                  S("a7 OK done")} +
          logout(8),
      // Without UIDPLUS a plain EXPUNGE would take other \Deleted mail along: refused, nothing copied.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID SEARCH UID 42"), S("* SEARCH 42"), S("a3 OK done"),
                                                          C(R"(a4 UID MOVE 42 "Trash")"), S("a4 NO [TRYCREATE] no such folder"),
                                                          C("a5 CAPABILITY"), S("* CAPABILITY IMAP4rev1 MOVE"),
                                                          S("a5 OK done")},
      // A line feed in the target: refused before connecting.
      // A move the server does: nothing else.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID SEARCH UID 42"), S("* SEARCH 42"), S("a3 OK done"),
                                                          C(R"(a4 UID MOVE 42 "Archív")"), S("a4 OK [COPYUID 9 42 7] done")} +
          logout(5),
      // A message that is no longer in the folder: nothing is moved, and that is the answer.
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID SEARCH UID 43"), S("* SEARCH"), S("a3 OK done")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  auto moved = imap::imap_move_uids(a, "INBOX", {5, 3, 5}, "Kôš", scripted_password());
  EXPECT_TRUE(moved) << moved.error().display();
  // Moving a single message starts with UID SEARCH, because a server may answer OK to a UID
  // command that matches nothing. The variant for many UIDs above skips this check.
  auto refused = imap::imap_move_message(a, "INBOX", 42, "Trash", scripted_password());
  ASSERT_FALSE(refused);
  // The error carries the server's reason for refusing the MOVE as well as the reason for not
  // falling back. Advertising MOVE does not help here; only UIDPLUS opens the fallback.
  EXPECT_EQ(refused.error().display(),
            "IMAP: presun sa nepodaril (No Response: no such folder) a server nepodporuje UIDPLUS: náhradné skopírovanie "
            "a vymazanie by zmazalo aj iné správy označené na vymazanie, preto sa nepoužije");
  // The line feed is shown escaped in the message, as a backslash and an n, so the error stays on
  // one line.
  auto newline = imap::imap_move_message(a, "INBOX", 42, "Tr\nash", scripted_password());
  ASSERT_FALSE(newline);
  EXPECT_EQ(newline.error().display(), "neplatný názov priečinka: Tr\\nash");
  EXPECT_TRUE(imap::imap_move_message(a, "INBOX", 42, "Archív", scripted_password()));
  auto gone = imap::imap_move_message(a, "INBOX", 43, "Archív", scripted_password());
  ASSERT_FALSE(gone);
  // No "IMAP:" prefix here, although fetch_message reports the same condition with one.
  EXPECT_EQ(gone.error().display(), "správa na serveri neexistuje (uid sa zmenil?)");
  // An empty list connects to nothing.
  EXPECT_TRUE(imap::imap_move_uids(a, "INBOX", {}, "Kôš", scripted_password()));
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // One connection per script. The name with the line feed and the empty list added none.
  EXPECT_EQ(server.connections(), 4u);
  // The name with the line feed never reached the server, in whole or in part.
  EXPECT_EQ(std::count_if(t.begin(), t.end(),
                          [](const std::string& l) {
                            // Looks only at lines the client sent, for either half of the split
                            // name: a quoted "Tr" alone, or a name ending in ash" that is not
                            // simply the valid "Trash" of the second script.
                            return l.rfind("C:", 0) == 0 && (l.find("\"Tr\"") != std::string::npos ||
                                                             (l.find("ash\"") != std::string::npos && l.find("Trash") == std::string::npos));
                          }),
            0);
}

TEST_F(ScriptedMessages, FlagsOnOneOrManyMessages) {
  // true becomes +FLAGS and false -FLAGS. The tagged OK alone decides success: the second and
  // third scripts send no FETCH response with the new flags. After a NO the client leaves without
  // a LOGOUT.
  test::ScriptedImapServer server({
      login_and_select("INBOX") + std::vector<ScriptStep>{C(R"(a3 UID STORE 42 +FLAGS (\Seen))"),
                                                          S(R"(* 1 FETCH (UID 42 FLAGS (\Seen)))"), S("a3 OK done")} +
          logout(4),
      login_and_select("INBOX") + std::vector<ScriptStep>{C(R"(a3 UID STORE 42 -FLAGS (\Flagged))"), S("a3 OK done")} +
          logout(4),
      login_and_select("INBOX") + std::vector<ScriptStep>{C(R"(a3 UID STORE 5,3,5 -FLAGS (\Seen))"), S("a3 OK done")} +
          logout(4),
      login_and_select("INBOX") + std::vector<ScriptStep>{C(R"(a3 UID STORE 7 +FLAGS ($Hotovo))"), S("a3 NO [CANNOT] read-only")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  EXPECT_TRUE(imap::imap_set_seen(a, "INBOX", 42, true, scripted_password()));
  EXPECT_TRUE(imap::imap_set_flagged(a, "INBOX", 42, false, scripted_password()));
  EXPECT_TRUE(imap::imap_store_flag_uids(a, "INBOX", {5, 3, 5}, "\\Seen", false, scripted_password()));
  // A keyword without a leading backslash is accepted as a flag too; the failure here comes from
  // the server, not from the check of the name.
  auto no = imap::imap_store_flag_uids(a, "INBOX", {7}, "$Hotovo", true, scripted_password());
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().display(), "IMAP: No Response: read-only");
  // What cannot be a flag never reaches the server; an empty list connects to nothing.
  for (std::string_view bad : {"\\Seen) (\\Deleted", "\\", "", "a\"b", "\\Seen\r\n"}) {
    // The first value would close the parenthesis and slip a second flag into the command; the
    // last would end the command line early. The others are a lone backslash, an empty name and a
    // name with a quote.
    auto r = imap::imap_store_flag_uids(a, "INBOX", {7}, bad, true, scripted_password());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display().rfind("neplatný príznak: ", 0), 0u);
  }
  EXPECT_TRUE(imap::imap_store_flag_uids(a, "INBOX", {}, "\\Seen", true, scripted_password()));
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // Four scripted calls, four connections; the five bad flags and the empty list opened none.
  EXPECT_EQ(server.connections(), 4u);
}

TEST_F(ScriptedMessages, AppendWaitsForTheContinuationAndAnswersTheNewUid) {
  // 1,234 bytes in lines of CR LF.
  std::string message = "Subject: Kópia\r\n\r\n";
  while (message.size() < 1234 - 12) message += "0123456789\r\n";
  // The first lines take 19 bytes, as the ó counts two in UTF-8. The loop adds 12 at a time and
  // stops at 1231, the first size not below 1222. That leaves 3 bytes: one x and the CR LF.
  message += std::string(1234 - message.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(message.size(), 1234u);
  // The message as the server should receive it, one client step per line without its CR LF. The
  // empty line after the subject becomes an empty step.
  std::vector<ScriptStep> literal;
  for (std::size_t at = 0; at < message.size();) {
    auto crlf = message.find("\r\n", at);
    literal.push_back(C(message.substr(at, crlf - at)));
    at = crlf + 2;
  }
  // APPEND names its folder itself, so there is no SELECT: the command has tag a2 and the LOGOUT
  // a3.
  const std::vector<ScriptStep> login = {S("* OK ready"), C(R"(a1 LOGIN "jana" "tajne")"), S("a1 OK done")};
  // The message's own last CR LF belongs to the literal. The CR LF that ends the APPEND command
  // comes after it and reaches the server as one more empty line, hence the C("") after the
  // literal.
  test::ScriptedImapServer server({
      login + std::vector<ScriptStep>{C(R"(a2 APPEND "Sent" (\Seen) {1234})"), S("+ Ready for literal data")} + literal +
          std::vector<ScriptStep>{C(""), S("a2 OK [APPENDUID 1718 4711] Append completed.")} + logout(3),
      // A server without UIDPLUS says nothing of the UID.
      login + std::vector<ScriptStep>{C(R"(a2 APPEND "Sent" (\Seen) {1234})"), S("+ go")} + literal +
          std::vector<ScriptStep>{C(""), S("a2 OK done")} + logout(3),
      // No continuation: the message is never sent.
      login + std::vector<ScriptStep>{C(R"(a2 APPEND "Sent" (\Seen) {1234})"), S("a2 NO [TRYCREATE] no such folder")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  auto uid = imap::imap_append_message(a, "Sent", message, scripted_password());
  ASSERT_TRUE(uid) << uid.error().display();
  // APPENDUID carries two numbers, the folder's UIDVALIDITY (1718) and then the UID of the new
  // message (4711). Only the second is returned.
  EXPECT_EQ(*uid, 4711u);
  uid = imap::imap_append_message(a, "Sent", message, scripted_password());
  ASSERT_TRUE(uid) << uid.error().display();
  // The append succeeded but the UID is unknown: an empty optional inside a successful result,
  // which callers must tell apart from an error.
  EXPECT_EQ(*uid, std::nullopt);
  uid = imap::imap_append_message(a, "Sent", message, scripted_password());
  ASSERT_FALSE(uid);
  // A fixed text; the server's own reason, "no such folder", is not passed on.
  EXPECT_EQ(uid.error().display(), "IMAP: Could not append mail to mailbox");
  // The name goes between quotes: names that would need escaping are refused before connecting.
  for (std::string_view bad : {"Se\"nt", "Se\\nt", "Se\nnt", "Se\x01nt"}) {
    // A quote, a backslash, a line feed and a control character. In the last one the escape ends
    // after \x01, because n is not a hex digit.
    auto r = imap::imap_append_message(a, bad, message, scripted_password());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("neplatný názov priečinka: ", 0), 0u);
  }
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(ScriptedMessages, FindByMessageIdSearchesBracketedThenBare) {
  // The snooze folder inside the personal namespace: "Odlozene" at the top, "INBOX.Odlozene" under INBOX.
  auto in_namespace = [](const std::string& prefix, const std::string& folder) {
    // With the prefix "INBOX." the answer reads * NAMESPACE (("INBOX." ".")) NIL NIL, and the
    // client has to put that prefix before the folder name in its SELECT. These steps use up a1 to
    // a3, so the search starts at a4.
    return std::vector<ScriptStep>{S("* OK ready"), C(R"(a1 LOGIN "jana" "tajne")"), S("a1 OK done"), C("a2 NAMESPACE"),
                                   S(R"(* NAMESPACE ((")" + prefix + R"(" ".")) NIL NIL)"), S("a2 OK done"),
                                   C(R"(a3 SELECT ")" + folder + R"(")"), S("* 3 EXISTS"), S("a3 OK [READ-WRITE] done")};
  };
  test::ScriptedImapServer server({
      in_namespace("", "Odlozene") + std::vector<ScriptStep>{C(R"(a4 UID SEARCH HEADER Message-ID "<abc@x.test>")"),
                                                             S("* SEARCH"), S("a4 OK done"),
                                                             C(R"(a5 UID SEARCH HEADER Message-ID "abc@x.test")"),
                                                             S("* SEARCH 3 9 5"), S("a5 OK done")} +
          logout(6),
      in_namespace("INBOX.", "INBOX.Odlozene") +
          std::vector<ScriptStep>{C(R"(a4 UID SEARCH HEADER Message-ID "<abc@x.test>")"), S("* SEARCH 12"),
                                  S("a4 OK done")} +
          logout(5),
      // Not searchable: LOGOUT at once, whose answer does not matter.
      in_namespace("", "Odlozene") + std::vector<ScriptStep>{C("a4 LOGOUT"), S("a4 NO whatever")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  // Spaces and all angle brackets around the id are stripped first, then one pair is put back for
  // the first search. It finds nothing, so the bare id is tried. Of 3, 9 and 5 the highest UID
  // wins, not the last one listed.
  EXPECT_EQ(imap::find_uid_by_message_id(a, "  <<abc@x.test>> ", scripted_password()).value(),
            (imap::FoundMessage{"Odlozene", 9}));
  // The bracketed search already finds UID 12, so no bare search follows. The returned folder name
  // includes the namespace prefix, ready for use in other calls.
  EXPECT_EQ(imap::find_uid_by_message_id(a, "abc@x.test", scripted_password()).value(),
            (imap::FoundMessage{"INBOX.Odlozene", 12}));
  // An id with a space inside is never put into a SEARCH. The session is opened and the folder
  // selected all the same, and the answer is "not found", not an error.
  EXPECT_EQ(imap::find_uid_by_message_id(a, "a b@x", scripted_password()).value(), std::nullopt);
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
}

TEST_F(ScriptedMessages, AttachmentsComeFromOneFetchWithoutMarkingSeen) {
  // Two parts count as attachments, in message order: the inline logo.png (0) and faktúra.pdf (1).
  // The plain text part is not counted.
  const std::string message =
      "Subject: Faktúra\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nDobrý deň.\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=logo.png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
      "--b\r\nContent-Type: Application/PDF\r\nContent-Disposition: attachment; filename=\"faktúra.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"
      "--b--\r\n";
  // The session up to the end of the download. The LOGOUT is left to the callers below, so that
  // the script of the missing message can differ from it.
  auto fetch = [&] {
    return login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 BODY.PEEK[]")} +
           fetch_literal("* 1 FETCH (UID 42 BODY[]", message) + std::vector<ScriptStep>{S("a3 OK done")};
  };
  test::ScriptedImapServer server({
      fetch() + logout(4),
      fetch() + logout(4),
      fetch() + logout(4),
      login_and_select("INBOX") + std::vector<ScriptStep>{C("a3 UID FETCH 42 BODY.PEEK[]"), S("a3 OK done")},
  });
  test::TlsFront front(server.port());
  auto a = scripted_account(front.port());
  // The index counts from zero and includes inline parts with a file name, so 1 is the PDF.
  auto pdf = imap::fetch_attachments(a, "INBOX", 42, 1, scripted_password());
  ASSERT_TRUE(pdf) << pdf.error().display();
  EXPECT_EQ(pdf->name, "faktúra.pdf");
  // The part is declared as Application/PDF; the type is returned in lower case.
  EXPECT_EQ(pdf->mime, "application/pdf");
  EXPECT_EQ(pdf->data, "%PDF-1.4");
  auto both = imap::fetch_leading_attachments(a, "INBOX", 42, 2, scripted_password());
  ASSERT_TRUE(both) << both.error().display();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].name, "logo.png");
  // The base64 iVBORw== decodes to the four bytes 89 50 4E 47. The length is given because this is
  // binary data, not text.
  EXPECT_EQ((*both)[0].data, std::string("\x89PNG", 4));
  // Index 2 is past the last attachment. That is known only once the message has been downloaded
  // and parsed, so the session still runs to its LOGOUT before the error.
  auto third = imap::fetch_attachments(a, "INBOX", 42, 2, scripted_password());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().display(), "príloha sa v správe nenašla");
  // Here the message itself is missing. The error differs from that of a missing attachment, and
  // no LOGOUT is sent.
  auto gone = imap::fetch_attachments(a, "INBOX", 42, 0, scripted_password());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "IMAP: správa sa nenašla");
  EXPECT_TRUE(imap::fetch_leading_attachments(a, "INBOX", 42, 0, scripted_password())->empty());
  auto t = server.transcript();
  EXPECT_EQ(mismatches(t), 0u) << testing::PrintToString(t);
  // Asking for zero leading attachments gave an empty list without connecting, so only the four
  // scripts count.
  EXPECT_EQ(server.connections(), 4u);
}

// ---------------------------------------------------------------- Dovecot

namespace {

// The "auto = subscribe" settings make Dovecot provide Trash and Odlozene by itself, so the tests
// use them without creating them. Odlozene lies at the top level, where find_uid_by_message_id is
// expected to find it. Skipping fsync saves time on mail that need not outlive the test.
const std::string kSlashLayout =
    "mail_fsync = never\n"
    "namespace inbox {\n  separator = /\n  inbox = yes\n"
    "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n"
    "  mailbox Odlozene {\n    auto = subscribe\n  }\n}\n";

// The id contains the port, so instances on different ports get different account ids. The user
// must be "test", the one flags_of asks doveadm about.
core::Account dovecot_account(const test::DovecotInstance& d) {
  core::Account a;
  a.id = "spravy-" + std::to_string(d.port());
  a.email = "test@example.test";
  a.imap_host = "localhost";
  a.imap_port = d.port();
  a.username = "test";
  return a;
}

imap::SessionOptions dovecot_password() {
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = kPassword;
  return o;
}

// The flags of every message of a folder, by UID, as Dovecot itself reports them.
std::string flags_of(const test::DovecotInstance& d, const std::string& mailbox) {
  // The output is returned unparsed; callers just look for a flag name anywhere in it, which is
  // clear enough while the folder holds one message or equal flags.
  return d.doveadm_output("fetch -u test 'uid flags' mailbox '" + mailbox + "'");
}

}  // namespace

// Needs only the certificate: the client connects straight to Dovecot's own port, without the TLS
// front.
class DovecotMessages : public ::testing::Test {
 protected:
  void SetUp() override { PELINAR_NEED_PEER("PEERS_CERT_FILE"); }
};

TEST_F(DovecotMessages, PeekLeavesSeenAloneAndBodyMarksIt) {
  // Each test starts its own instance, so UIDs in a folder begin at 1 and can be written as
  // constants.
  test::DovecotInstance d(kSlashLayout, kPassword);
  ASSERT_TRUE(d.save("INBOX", "prvá", false));
  auto a = dovecot_account(d);
  auto peeked = imap::fetch_message(a, "INBOX", 1, true, dovecot_password());
  ASSERT_TRUE(peeked) << peeked.error().display();
  EXPECT_EQ(peeked->subject, "prvá");
  // Has to be checked before the fetch without peek below, which sets \Seen on the same message.
  EXPECT_EQ(flags_of(d, "INBOX").find("\\Seen"), std::string::npos) << flags_of(d, "INBOX");
  auto read = imap::fetch_message(a, "INBOX", 1, false, dovecot_password());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_NE(flags_of(d, "INBOX").find("\\Seen"), std::string::npos) << flags_of(d, "INBOX");
  auto missing = imap::fetch_message(a, "INBOX", 99, true, dovecot_password());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IMAP: správa na serveri neexistuje (uid sa zmenil?)");
}

TEST_F(DovecotMessages, MoveAppendAndFindByMessageId) {
  test::DovecotInstance d(kSlashLayout, kPassword);
  ASSERT_TRUE(d.save("INBOX", "jedna", false));
  ASSERT_TRUE(d.save("INBOX", "dva", true));
  ASSERT_TRUE(d.save("INBOX", "tri", false));
  auto a = dovecot_account(d);

  // The rest of this part depends on the move, hence ASSERT. UIDs 1 and 3 arrive in Trash as 1 and
  // 2, so "tri" is looked up there under 2.
  ASSERT_TRUE(imap::imap_move_uids(a, "INBOX", {1, 3}, "Trash", dovecot_password()));
  auto trash = imap::fetch_message(a, "Trash", 2, true, dovecot_password());
  ASSERT_TRUE(trash) << trash.error().display();
  EXPECT_EQ(trash->subject, "tri");
  // The message left behind keeps UID 2; UIDs do not close up after a move, and UID 1 is gone for
  // good.
  EXPECT_TRUE(imap::fetch_message(a, "INBOX", 2, true, dovecot_password()));
  EXPECT_FALSE(imap::fetch_message(a, "INBOX", 1, true, dovecot_password()));

  const std::string snoozed =
      "From: a@example.test\r\nSubject: Odložená\r\nMessage-ID: <odlozena-1@example.test>\r\n\r\ntelo\r\n";
  // The same message is stored twice on purpose, so that two copies share one Message-ID for the
  // search below.
  auto first = imap::imap_append_message(a, "Odlozene", snoozed, dovecot_password());
  ASSERT_TRUE(first) << first.error().display();
  auto second = imap::imap_append_message(a, "Odlozene", snoozed, dovecot_password());
  ASSERT_TRUE(second) << second.error().display();
  // The outer result holds an optional, so this checks that Dovecot reported a UID for both
  // appends; only then may both be dereferenced twice.
  ASSERT_TRUE(*first && *second);
  EXPECT_EQ(**second, **first + 1);
  auto appended = imap::fetch_message(a, "Odlozene", **second, true, dovecot_password());
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->subject, "Odložená");
  // The append itself asks for \Seen, as the scripted APPEND line shows; the fetch just before
  // only peeked and did not set it.
  EXPECT_NE(flags_of(d, "Odlozene").find("\\Seen"), std::string::npos);

  // Both copies match, and the newer one with the higher UID is returned.
  EXPECT_EQ(imap::find_uid_by_message_id(a, "<odlozena-1@example.test>", dovecot_password()).value(),
            (imap::FoundMessage{"Odlozene", **second}));
  // An id with a non-ASCII letter and a well-formed id that no message has both give a successful,
  // empty answer.
  EXPECT_EQ(imap::find_uid_by_message_id(a, "iná@example.test", dovecot_password()).value(), std::nullopt);
  EXPECT_EQ(imap::find_uid_by_message_id(a, "nik@example.test", dovecot_password()).value(), std::nullopt);

  // Appending to a folder that does not exist fails; the client does not create the folder.
  auto no_folder = imap::imap_append_message(a, "Neexistuje", snoozed, dovecot_password());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().display(), "IMAP: Could not append mail to mailbox");
}
