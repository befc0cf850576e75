// The IMAP session against scripted servers: every command's wire form and every error text.
#include <gtest/gtest.h>

#include "pelinar/imap/client.hpp"
#include "script_stream.hpp"

using namespace pelinar::imap;
using pelinar::test::Script;
using pelinar::test::ScriptStream;

namespace {

// The session owns the stream, so the test keeps the shared state to ask afterwards whether the
// script was played to its end.
struct Peer {
  Session session;
  std::shared_ptr<ScriptStream::State> state;
};

// The state has to be fetched before the stream is moved into the session, because the local
// pointer is null after that. The chunk limits how much one read hands over, which lets tests
// split an answer at awkward places.
Peer open(Script script, std::size_t chunk = 8192) {
  auto stream = std::make_unique<ScriptStream>(std::move(script), chunk);
  auto state = stream->state();
  return {Session(std::move(stream)), state};
}

// Takes the script as text with "C:" lines for what the client must send and "S:" lines for what
// the server answers.
Peer open(std::string_view script, std::size_t chunk = 8192) { return open(Script::parse(script), chunk); }

// A success becomes "(ok)", so a test that expects a failure shows a plain mismatch instead of
// reading error() from a result that holds a value.
template <class T>
std::string error_text(const ImapResult<T>& r) {
  return r ? std::string("(ok)") : imap_error_to_core(r.error()).display();
}

}  // namespace

// The greeting is read by the test itself; scripts without one start directly at a1, so the
// session does not wait for it. Quotes and backslashes in arguments are escaped on the wire: p\w d
// travels as "p\\w d".
TEST(ImapSession, GreetingLoginAndTags) {
  auto p = open(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.
    C: a1 LOGIN "us\"er" "p\\w d"
    S: a1 OK [CAPABILITY IMAP4rev1 MOVE] Logged in
    C: a2 CREATE "Projekty/2025"
    S: a2 OK Create completed.
    C: a3 LOGOUT
    S: * BYE Logging out
    S: a3 OK Logout completed.
  )");
  std::string greeting;
  ASSERT_TRUE(p.session.read_line(greeting));
  // read_line returns the line with its CRLF still attached.
  EXPECT_EQ(greeting, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.\r\n");
  EXPECT_TRUE(p.session.login("us\"er", "p\\w d"));
  // tag() gives the number of the last command sent: 1 after a1.
  EXPECT_EQ(p.session.tag(), 1u);
  EXPECT_TRUE(p.session.create("Projekty/2025"));
  // The untagged BYE before the tagged OK is part of a normal logout and must not count as a lost
  // connection.
  EXPECT_TRUE(p.session.logout());
  EXPECT_TRUE(p.state->done());
}

// For NO and BAD the bracketed code is cut off and the rest is the explanation, so "[ALERT]" with
// nothing after it counts as no explanation. A completion with a foreign tag, a line ended by a
// bare line feed and an unreadable FETCH line are parse errors, the last one even though a1 OK
// follows.
TEST(ImapSession, CompletionErrorTexts) {
  struct Case {
    const char* answer;
    const char* text;
  };
  // In the last row the declared 104857600 bytes exceed the limit of 67108864 (64 MiB). No literal
  // bytes follow in the script, so the refusal must come from the announced length alone; waiting
  // for the data would end in "Connection Lost".
  const Case cases[] = {
      {"a1 NO [TRYCREATE] Mailbox doesn't exist: X\r\n", "IMAP: No Response: Mailbox doesn't exist: X"},
      {"a1 NO\r\n", "IMAP: No Response: no explanation given"},
      {"a1 NO [ALERT]\r\n", "IMAP: No Response: no explanation given"},
      {"a1 BAD Error in IMAP command: Unknown\r\n", "IMAP: Bad Response: Error in IMAP command: Unknown"},
      {"a1 BAD\r\n", "IMAP: Bad Response: no explanation given"},
      {"a1 BYE shutting down\r\n", "IMAP: Unable to parse status response"},
      {"a1 PREAUTH hello\r\n", "IMAP: Unable to parse status response"},
      {"a7 OK other tag\r\n", "IMAP: Unable to parse status response"},
      {"* 1 FETCH (UID x)\r\na1 OK\r\n", "IMAP: Unable to parse status response"},
      {"a1 OK bare line feed\n", "IMAP: Unable to parse status response"},
      {"* 3 EXISTS\r\n", "IMAP: Connection Lost"},
      {"* 1 FETCH (BODY[] {20}\r\ncut short", "IMAP: Connection Lost"},
      {"", "IMAP: Connection Lost"},
      {"* 1 FETCH (BODY[] {104857600}\r\n",
       "IMAP: odpoveď servera je príliš veľká (104857600 bajtov, najviac 67108864)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Script s;
    // The answer goes in raw, since several rows depend on a missing or incomplete line ending.
    // Each row gets a fresh session, so the tag is a1 every time.
    s.C("a1 CREATE \"X\"").raw(c.answer);
    auto p = open(std::move(s));
    EXPECT_EQ(error_text(p.session.create("X")), c.text);
  }
}

// A refusal ends just its own command: the next one goes out on the same connection with the next
// tag. The mailbox name is sent as the caller gave it, in UTF-8, with no conversion to IMAP's
// modified UTF-7.
TEST(ImapSession, NoAndBadLeaveTheSessionUsable) {
  auto p = open(R"(
    C: a1 UID MOVE 5 "Archív"
    S: a1 BAD Unknown command
    C: a2 UID COPY 5 "Archív"
    S: a2 OK [COPYUID 1 5 9] Copy completed.
  )");
  EXPECT_EQ(error_text(p.session.uid_move("5", "Archív")), "IMAP: Bad Response: Unknown command");
  EXPECT_TRUE(p.session.uid_copy("5", "Archív"));
  EXPECT_TRUE(p.state->done());
}

TEST(ImapSession, UidFetchWithMultiLineLiteralAtEveryChunkSize) {
  // The blank lines and the lone dot would mislead a reader that looks for an end marker; the
  // count in braces alone decides where the body stops. It also ends without a line break, so the
  // closing parenthesis follows directly after "end".
  const std::string body = "From: a@example.test\r\nSubject: Ahoj\r\n\r\nline 1\r\n\r\n.\r\nend";
  // Chunks of 1, 2 and 7 bytes split line endings, the count in braces and the tagged line across
  // reads; 8192 delivers the whole answer at once.
  for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(8192)}) {
    SCOPED_TRACE(chunk);
    Script s;
    s.C("a1 UID FETCH 42 (UID BODY[])")
        .raw("* 3 FETCH (UID 42 RFC822.SIZE " + std::to_string(body.size()) + " FLAGS (\\Seen) BODY[] {" +
             std::to_string(body.size()) + "}\r\n" + body + ")\r\n")
        .S("a1 OK Fetch completed.");
    auto p = open(std::move(s), chunk);
    auto r = p.session.uid_fetch("42", "(UID BODY[])");
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), 1u);
    const FetchRecord& rec = (*r)[0];
    EXPECT_EQ(rec.message, 3u);
    EXPECT_EQ(rec.uid, 42u);
    EXPECT_EQ(rec.size, body.size());
    EXPECT_EQ(rec.flags, (std::vector<MessageFlag>{{MessageFlag::Kind::Seen, {}}}));
    // An empty section name stands for BODY[], the whole message.
    ASSERT_NE(rec.body_section(""), nullptr);
    EXPECT_EQ(rec.body_section("")->data.raw(), body);
    // The four items are UID, RFC822.SIZE, FLAGS and BODY[]: the values copied into the record's
    // own fields stay in the list as well.
    EXPECT_EQ(rec.items.size(), 4u);
  }
}

// Literals of 8 KiB and more are read from the stream straight into the answer, whatever size
// the stream's reads come in; one cut short is a lost connection.
TEST(ImapSession, LargeLiteralsArriveWholeAtEveryReadSize) {
  std::string body;
  // Each line carries its number and a filler of 0 to 60 characters, so line ends fall at changing
  // offsets and a block lost, repeated or put in the wrong place changes the text. The loop stops
  // with the first line that brings the body to 200000 bytes or more.
  for (int i = 0; body.size() < 200000; ++i) body += "riadok " + std::to_string(i) + " " + std::string(i % 61, char('a' + i % 26)) + "\r\n";
  const std::string head = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n";
  // 8191 lies just under the 8 KiB mark, 16384 is a multiple of it, and 1 << 20 exceeds the whole
  // answer.
  for (std::size_t chunk : {std::size_t(3), std::size_t(8191), std::size_t(16384), std::size_t(1) << 20}) {
    SCOPED_TRACE(chunk);
    Script s;
    s.C("a1 UID FETCH 7 (UID BODY[])").raw(head + body + ")\r\n").S("a1 OK Fetch completed.");
    auto p = open(std::move(s), chunk);
    auto r = p.session.uid_fetch("7", "(UID BODY[])");
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), 1u);
    ASSERT_NE((*r)[0].body_section(""), nullptr);
    // A plain truth check keeps a failure from printing two bodies of some 200000 bytes.
    EXPECT_TRUE((*r)[0].body_section("")->data.raw() == body);
    EXPECT_TRUE(p.state->done());

    Script cut;
    // The header still announces the full length, but the last 10000 bytes are withheld, so the
    // stream ends inside the literal.
    cut.C("a1 UID FETCH 7 (UID BODY[])").raw(head + body.substr(0, body.size() - 10000));
    auto q = open(std::move(cut), chunk);
    EXPECT_EQ(error_text(q.session.uid_fetch("7", "(UID BODY[])")), "IMAP: Connection Lost");
  }
  // A read that fails inside the literal ends the command with the stream's text.
  struct ResetInside final : pelinar::core::Stream {
    std::string bytes;
    std::size_t at = 0;
    pelinar::core::IoResult<std::size_t> read(std::span<char> out) override {
      // The error comes only after all prepared bytes were handed out, which places the failure in
      // the middle of the literal rather than at its start.
      if (at == bytes.size()) return std::unexpected(pelinar::core::IoError{"Connection reset by peer (os error 104)"});
      // Never more than the caller's buffer, the bytes left or 4096, so the literal needs many
      // reads before the failure is reached.
      std::size_t n = std::min({out.size(), bytes.size() - at, std::size_t(4096)});
      std::copy_n(bytes.data() + at, n, out.data());
      at += n;
      return n;
    }
    // Accepts and drops what is sent, so the command gets past its write and the failure comes
    // from reading.
    pelinar::core::IoResult<void> write_all(std::string_view) override { return {}; }
  };
  auto reset = std::make_unique<ResetInside>();
  // Filled before the pointer is moved into the session. 50000 of the announced bytes arrive, then
  // the reset.
  reset->bytes = head + body.substr(0, 50000);
  Session s(std::move(reset));
  EXPECT_EQ(error_text(s.uid_fetch("7", "(UID BODY[])")), "IMAP: Connection reset by peer (os error 104)");
}

// A zero-length literal and NIL must stay distinguishable: the first is an empty string, the
// second is_nil(). Lines that are not FETCH may stand between the records and do not fail the
// command.
TEST(ImapSession, FetchRecordsWithoutUidZeroLengthLiteralsAndInterleavedData) {
  auto p = open(R"(
    C: a1 FETCH 1:3 (FLAGS BODY.PEEK[HEADER])
    S: * 1 FETCH (FLAGS (\Seen $Forwarded) BODY[HEADER] {0}
    S: )
    S: * 4 EXISTS
    S: * 2 FETCH (FLAGS () BODY[HEADER] NIL)
    S: * 2 EXPUNGE
    S: * FLAGS (\Seen \Deleted)
    S: * 1 RECENT
    S: * STATUS INBOX (MESSAGES 4)
    S: * 3 FETCH (BODY[HEADER] "X: y")
    S: a1 OK Fetch completed.
  )");
  auto r = p.session.fetch("1:3", "(FLAGS BODY.PEEK[HEADER])");
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->size(), 3u);
  // The request did not ask for UID, so the record has none; callers must check before reading it.
  EXPECT_FALSE((*r)[0].uid);
  EXPECT_EQ((*r)[0].flags[1], (MessageFlag{MessageFlag::Kind::Custom, "$Forwarded"}));
  // The section is looked up in lower case although the server wrote HEADER, so the lookup ignores
  // case.
  EXPECT_EQ((*r)[0].body_section("header")->data.raw(), "");
  EXPECT_TRUE((*r)[1].body_section("HEADER")->data.is_nil());
  EXPECT_EQ((*r)[2].body_section("HEADER")->data.value(), "X: y");
  // Foreign lines are queued in order of arrival, here EXISTS, EXPUNGE, RECENT and STATUS.
  const auto& q = p.session.unsolicited();
  ASSERT_EQ(q.size(), 4u);  // FLAGS is dropped
  EXPECT_EQ(q[0].kind, UnsolicitedResponse::Kind::Exists);
  EXPECT_EQ(q[0].number, 4u);
  EXPECT_EQ(q[1].kind, UnsolicitedResponse::Kind::Expunge);
  EXPECT_EQ(q[2].kind, UnsolicitedResponse::Kind::Recent);
  EXPECT_EQ(q[3].kind, UnsolicitedResponse::Kind::Status);
  EXPECT_EQ(q[3].mailbox, "INBOX");
}

// The commands differ in what they put up with. Fetch, search, select and list fail on the foreign
// line given here, while expunge passes over a FETCH. Select also needs untagged data: a bare
// tagged OK is a parse error for it.
TEST(ImapSession, UnexpectedResponsesInsideAnswers) {
  struct Case {
    const char* name;
    const char* script;
    // A callable per row, because the commands return different result types; each lambda reduces
    // its own to a string.
    std::function<std::string(Session&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"alert in fetch",
       "C: a1 UID FETCH 1 (UID)\nS: * OK [ALERT] Quota nearly full\nS: * 1 FETCH (UID 1)\nS: a1 OK done",
       [](Session& s) { return error_text(s.uid_fetch("1", "(UID)")); },
       "IMAP: Encountered unexpected parse response"},
      {"fetch in search", "C: a1 UID SEARCH ALL\nS: * SEARCH 1 2\nS: * 1 FETCH (FLAGS (\\Seen))\nS: a1 OK done",
       [](Session& s) { return error_text(s.uid_search("ALL")); }, "IMAP: Encountered unexpected parse response"},
      {"fetch in expunge", "C: a1 EXPUNGE\nS: * 3 EXPUNGE\nS: * 1 FETCH (FLAGS (\\Seen))\nS: * 3 EXPUNGE\nS: a1 OK done",
       [](Session& s) {
         auto r = s.expunge();
         // Both 3s must survive in order. Removing message 3 moves the next one down to number 3,
         // so a repeated number means two different messages and must not be merged.
         return r ? (r->size() == 2 && (*r)[0] == 3 && (*r)[1] == 3 ? "ok" : "wrong") : error_text(r);
       },
       "ok"},
      {"select answered by the completion alone", "C: a1 SELECT \"INBOX\"\nS: a1 OK [READ-WRITE] Select completed.",
       [](Session& s) { return error_text(s.select("INBOX")); }, "IMAP: Unable to parse status response"},
      {"untagged NO inside select", "C: a1 SELECT \"INBOX\"\nS: * NO [ALERT] hmm\nS: a1 OK done",
       [](Session& s) { return error_text(s.select("INBOX")); }, "IMAP: Encountered unexpected parse response"},
      {"capability inside list", "C: a1 LIST \"\" \"*\"\nS: * CAPABILITY IMAP4rev1\nS: a1 OK done",
       [](Session& s) { return error_text(s.list(std::nullopt, "*")); },
       "IMAP: Encountered unexpected parse response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = open(c.script);
    EXPECT_EQ(c.call(p.session), c.text);
  }
}

// Lines that carry nothing for the result, such as HIGHESTMODSEQ, a stray LIST or an OK without a
// code, do not fail the command. The encoded mailbox name is sent unchanged.
TEST(ImapSession, Select) {
  auto p = open(R"(
    C: a1 SELECT "Odoslan&AOk-"
    S: * FLAGS (\Answered \Flagged \Deleted \Seen \Draft)
    S: * OK [PERMANENTFLAGS (\Answered \Flagged \Deleted \Seen \Draft \*)] Flags permitted.
    S: * 172 EXISTS
    S: * 1 RECENT
    S: * OK [UNSEEN 12] First unseen.
    S: * OK [UIDVALIDITY 3857529045] UIDs valid
    S: * OK [UIDNEXT 4392] Predicted next UID
    S: * OK [HIGHESTMODSEQ 7] Highest
    S: * LIST () "." INBOX
    S: * OK no code
    S: a1 OK [READ-WRITE] Select completed.
  )");
  auto r = p.session.select("Odoslan&AOk-");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->flags.size(), 5u);
  EXPECT_EQ(r->permanent_flags.size(), 6u);
  // The \* entry means that the client may create new flags. It counts as a flag here, which makes
  // six permanent flags against five in FLAGS.
  EXPECT_EQ(r->permanent_flags.back().kind, MessageFlag::Kind::MayCreate);
  EXPECT_EQ(r->exists, 172u);
  EXPECT_EQ(r->recent, 1u);
  // The number of the first unseen message, not how many are unseen.
  EXPECT_EQ(r->unseen, 12u);
  // Larger than 2147483647, so a signed 32-bit value could not hold it.
  EXPECT_EQ(r->uid_validity, 3857529045u);
  EXPECT_EQ(r->uid_next, 4392u);
}

TEST(ImapSession, Status) {
  auto p = open(R"(
    C: a1 STATUS "INBOX" (UNSEEN MESSAGES)
    S: * STATUS INBOX (MESSAGES 12 UNSEEN 3)
    S: a1 OK Status completed.
    C: a2 STATUS "Trash" (UNSEEN MESSAGES)
    S: * STATUS Trash (MESSAGES 12)
    S: a2 OK Status completed.
  )");
  auto a = p.session.status("INBOX", "(UNSEEN MESSAGES)");
  ASSERT_TRUE(a) << error_text(a);
  EXPECT_EQ(a->messages, 12u);
  EXPECT_EQ(a->unseen, 3u);
  auto b = p.session.status("Trash", "(UNSEEN MESSAGES)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->messages, 12u);
  // The second answer leaves UNSEEN out and the field reads 0, so a 0 here does not prove that the
  // server sent one.
  EXPECT_EQ(b->unseen, 0u);
}

// A missing reference is sent as "" and a given one is quoted. NIL as the delimiter leaves that
// field empty.
TEST(ImapSession, List) {
  auto p = open(R"(
    C: a1 LIST "" "*"
    S: * LIST (\HasNoChildren) "." INBOX
    S: * LIST (\HasNoChildren \Sent) "." "Odoslan&AOk-"
    S: * LIST (\Noselect \HasChildren) NIL "Spolo\"ne"
    S: * 5 FETCH (FLAGS (\Seen))
    S: * 6 EXISTS
    S: a1 OK List completed.
    C: a2 LIST "Projekty" "%"
    S: a2 OK List completed.
  )");
  auto r = p.session.list(std::nullopt, "*");
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "INBOX");
  EXPECT_EQ((*r)[0].delimiter, ".");
  // An attribute without a kind of its own is kept as Custom together with its backslash.
  EXPECT_EQ((*r)[1].attributes[1], (ListAttribute{ListAttribute::Kind::Custom, "\\Sent"}));
  EXPECT_EQ((*r)[2].attributes[0].kind, ListAttribute::Kind::NoSelect);
  EXPECT_FALSE((*r)[2].delimiter);
  EXPECT_EQ((*r)[2].name, "Spolo\"ne");
  // The answer holds two foreign lines, a FETCH and an EXISTS, but only one entry is queued and
  // neither fails the command.
  EXPECT_EQ(p.session.unsolicited().size(), 1u);
  auto empty = p.session.list("Projekty", "%");
  ASSERT_TRUE(empty);
  // No LIST lines before the tagged OK means an empty result, not an error, unlike SELECT.
  EXPECT_TRUE(empty->empty());
}

// The query goes out exactly as given, so quoting inside it is the caller's work.
TEST(ImapSession, SearchAndExpunge) {
  auto p = open(R"(
    C: a1 UID SEARCH SINCE 05-Mar-2024 FROM "a@b"
    S: * SEARCH 9 3 9 12
    S: * SEARCH 4
    S: a1 OK Search completed.
    C: a2 UID SEARCH ALL
    S: a2 OK Search completed.
    C: a3 UID EXPUNGE 3,9
    S: * 2 EXPUNGE
    S: * 5 EXPUNGE
    S: a3 OK Expunge completed.
  )");
  auto s = p.session.uid_search("SINCE 05-Mar-2024 FROM \"a@b\"");
  ASSERT_TRUE(s) << error_text(s);
  // Numbers from both SEARCH lines end up in one sorted set, where the repeated 9 appears once.
  EXPECT_EQ(*s, (std::set<std::uint32_t>{3, 4, 9, 12}));
  auto none = p.session.uid_search("ALL");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto x = p.session.uid_expunge("3,9");
  ASSERT_TRUE(x);
  // Expunge results are a vector instead, because their order carries meaning.
  EXPECT_EQ(*x, (std::vector<std::uint32_t>{2, 5}));
}

TEST(ImapSession, StoreCopyMoveSubscribeCapability) {
  auto p = open(R"(
    C: a1 UID STORE 1:4, 7 +FLAGS.SILENT (\Deleted)
    S: a1 OK Store completed.
    C: a2 STORE 1:* +FLAGS (\Seen)
    S: * 1 FETCH (FLAGS (\Seen))
    S: a2 OK Store completed.
    C: a3 MOVE 1:* "Kôš"
    S: a3 OK Move completed.
    C: a4 COPY 2 "a \"q\""
    S: a4 OK Copy completed.
    C: a5 SUBSCRIBE "Sent"
    S: a5 OK Subscribe completed.
    C: a6 CAPABILITY
    S: * CAPABILITY IMAP4rev1 UIDPLUS MOVE
    S: a6 OK Capability completed.
  )");
  // STORE sets are not checked for blanks (only for line breaks).
  EXPECT_TRUE(p.session.uid_store("1:4, 7", "+FLAGS.SILENT (\\Deleted)"));
  // Without .SILENT the server reports the changed flags, and that FETCH line comes back as a
  // record.
  auto st = p.session.store("1:*", "+FLAGS (\\Seen)");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size(), 1u);
  EXPECT_TRUE(p.session.move("1:*", "Kôš"));
  EXPECT_TRUE(p.session.copy("2", "a \"q\""));
  EXPECT_TRUE(p.session.subscribe("Sent"));
  auto caps = p.session.capability();
  ASSERT_TRUE(caps);
  EXPECT_EQ(*caps, (std::vector<std::string>{"IMAP4rev1", "UIDPLUS", "MOVE"}));
  EXPECT_TRUE(p.state->done());
}

// Arguments are checked before a tag is taken or a byte is written. A CR or LF let through would
// end the command early: "(UID)\r\na2 DELETE INBOX" would reach the server as two commands.
// Message sets for fetch refuse blanks and tabs too.
TEST(ImapSession, RefusedArgumentsSendNothingAndKeepTheTag) {
  // The script expects NOOP under tag a1 as the first thing sent, so a refused call that wrote
  // something would not match it.
  auto p = open("C: a1 NOOP\nS: a1 OK done");
  struct Case {
    std::function<std::string(Session&)> call;
    const char* text;
  };
  const Case cases[] = {
      {[](Session& s) { return error_text(s.select("IN\rBOX")); }, "IMAP: Invalid character in input: '\\r'"},
      {[](Session& s) { return error_text(s.login("user\n", "x")); }, "IMAP: Invalid character in input: '\\n'"},
      {[](Session& s) { return error_text(s.login("user", std::string("p\0w", 3))); },
       "IMAP: Invalid character in input: '\\0'"},
      {[](Session& s) { return error_text(s.fetch("1:5 ", "(UID)")); }, "IMAP: Invalid character in input: ' '"},
      {[](Session& s) { return error_text(s.uid_fetch("1\t2", "(UID)")); }, "IMAP: Invalid character in input: '\\t'"},
      {[](Session& s) { return error_text(s.uid_fetch("1", "(UID)\r\na2 DELETE INBOX")); },
       "IMAP: Invalid character in input: '\\r'"},
      {[](Session& s) { return error_text(s.uid_store("1\r\n", "+FLAGS (\\Seen)")); },
       "IMAP: Invalid character in input: '\\r'"},
      {[](Session& s) { return error_text(s.uid_search("TEXT x\r\na9 LOGOUT")); },
       "IMAP: Invalid character in input: '\\r'"},
      {[](Session& s) { return error_text(s.list(std::nullopt, "a\nb")); }, "IMAP: Invalid character in input: '\\n'"},
      {[](Session& s) { return error_text(s.subscribe("a\rb")); }, "IMAP: Invalid character in input: '\\r'"},
      {[](Session& s) { return error_text(s.uid_copy("1", "Tr\nash")); }, "IMAP: Invalid character in input: '\\n'"},
      {[](Session& s) { return error_text(s.append("Se\rnt", "(\\Seen)", "x")); },
       "IMAP: Invalid character in input: '\\r'"},
  };
  // All rows share one session, so tags used up by mistake would add up and show in the check
  // below.
  for (const auto& c : cases) EXPECT_EQ(c.call(p.session), c.text);
  EXPECT_EQ(p.session.tag(), 0u);
  // Empty sets send nothing either.
  EXPECT_TRUE(p.session.uid_fetch("", "(UID)")->empty());
  // An empty set gives an empty success without asking the server, so a caller need not test for
  // it first.
  EXPECT_TRUE(p.session.fetch("", "(UID)")->empty());
  EXPECT_TRUE(p.session.run_command("NOOP"));
  EXPECT_EQ(p.session.tag(), 1u);
}

// Each "+" line is decoded from base64 and passed to the callback, whose reply is encoded before
// sending. A bare "+" yields an empty challenge, and untagged lines in between are skipped.
TEST(ImapSession, AuthenticateExchange) {
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the "a" of "auth" would become part of \x01.
  const std::string payload = "user=test\x01" "auth=Bearer tok\x01\x01";
  Script s;
  s.C("a1 AUTHENTICATE XOAUTH2")
      .S("* OK still here")
      .S("+ " + base64_encode("{\"status\":\"401\"}"))
      .C(base64_encode(payload))
      .S("+")
      .C(base64_encode(payload))
      .S("* CAPABILITY IMAP4rev1")
      .S("a1 OK Logged in");
  auto p = open(std::move(s));
  std::vector<std::string> challenges;
  auto r = p.session.authenticate("XOAUTH2", [&](std::string_view ch) {
    challenges.emplace_back(ch);
    return payload;
  });
  EXPECT_TRUE(r) << error_text(r);
  EXPECT_EQ(challenges, (std::vector<std::string>{"{\"status\":\"401\"}", ""}));
  EXPECT_TRUE(p.state->done());

  struct Case { std::string server; const char* text; };
  // "Zm8=" is valid base64, so that row fails for its bare line feed alone. The bytes ff fe fail
  // earlier than base64, as text that is not UTF-8.
  const Case failures[] = {
      {"+ not base64!\r\n", "IMAP: Unable to parse authentication response"},
      {"+ Zm8=\n", "IMAP: Unable to parse authentication response"},
      {"+ \xff\xfe\r\n", "IMAP: Unable to parse data as UTF-8 text"},
      {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", "IMAP: No Response: Authentication failed."},
      {"a1 BAD\r\n", "IMAP: Bad Response: no explanation given"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.server);
    Script fs;
    fs.C("a1 AUTHENTICATE XOAUTH2").raw(f.server);
    auto q = open(std::move(fs));
    EXPECT_EQ(error_text(q.session.authenticate("XOAUTH2", [](std::string_view) { return std::string("x"); })), f.text);
  }
}

// The size in braces counts bytes, 18 for this message, and the message is sent only after the
// server's "+". The CRLF behind it ends the command and is not counted.
TEST(ImapSession, Append) {
  const std::string msg = "Subject: t\r\n\r\nbody";
  Script s;
  s.C("a1 APPEND \"Sent\" (\\Seen) {" + std::to_string(msg.size()) + "}")
      .S("+ OK")
      .raw_client(msg + "\r\n")
      .S("a1 OK [APPENDUID 1 7] Append completed.")
      .C("a2 APPEND \"Sent\" (\\Seen) {" + std::to_string(msg.size()) + "}")
      .S("a2 NO [OVERQUOTA] Quota exceeded");
  auto p = open(std::move(s));
  auto uid = p.session.append("Sent", "(\\Seen)", msg);
  ASSERT_TRUE(uid);
  // Read from APPENDUID 1 7, where 1 is the UIDVALIDITY and 7 the UID of the new message.
  EXPECT_EQ(*uid, 7u);
  EXPECT_EQ(p.session.completion_code(), "APPENDUID 1 7");
  // The server refuses before any "+", so the message must not be sent. The error is a general
  // text without the server's "Quota exceeded".
  EXPECT_EQ(error_text(p.session.append("Sent", "(\\Seen)", msg)), "IMAP: Could not append mail to mailbox");
  EXPECT_TRUE(p.state->done());
}

// A code that does not name exactly one valid UID gives nullopt rather than an error. UIDs run
// from 1 to 4294967295; 4294967296 must be refused and not wrap round to 0. The keyword is matched
// without regard to case.
TEST(ImapSession, AppendedUidFromTheCompletionCode) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"APPENDUID 38505 3955", 3955},
      {"appenduid 1 4294967295", 4294967295u},
      {"APPENDUID 1 3955:3957", std::nullopt},  // several messages
      {"APPENDUID 1 3955,3960", std::nullopt},
      {"APPENDUID 1", std::nullopt},
      {"APPENDUID 0 5", std::nullopt},  // no UIDVALIDITY
      {"APPENDUID 1 0", std::nullopt},
      {"APPENDUID 1 4294967296", std::nullopt},
      {"COPYUID 1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [code, uid] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(appended_uid(code), uid);
  }
}

TEST(ImapSession, FetchEachHandsOverEachRecordAsItIsRead) {
  const std::string body = "Subject: Ahoj\r\n\r\nline\r\n";
  for (std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(8192)}) {
    SCOPED_TRACE(chunk);
    Script s;
    s.C("a1 FETCH 1:3 (UID BODY.PEEK[HEADER])")
        .raw("* 1 FETCH (UID 10 BODY[HEADER] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n")
        .S("* 4 EXISTS")
        .raw("* 2 FETCH (UID 11 FLAGS (\\Seen) BODY[HEADER] {0}\r\n)\r\n")
        .S("* 3 FETCH (FLAGS ())")
        .S("a1 OK done");
    auto p = open(std::move(s), chunk);
    std::vector<std::string> seen;
    // The pointer h leads into the record, so the callback copies the text into its own string
    // instead of keeping the pointer.
    auto r = p.session.fetch_each("1:3", "(UID BODY.PEEK[HEADER])", [&](const FetchRecord& rec) {
      const FetchItem* h = rec.body_section("HEADER");
      // Written as message/uid/flag count/header, with "-" for no UID and "none" for no header
      // section. That separates message 2, whose header is empty, from message 3, which has none.
      seen.push_back(std::to_string(rec.message) + "/" + (rec.uid ? std::to_string(*rec.uid) : "-") + "/" +
                     std::to_string(rec.flags.size()) + "/" + (h ? std::string(h->data.raw()) : "none"));
    });
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(seen, (std::vector<std::string>{"1/10/0/" + body, "2/11/1/", "3/-/0/none"}));
    ASSERT_EQ(p.session.unsolicited().size(), 1u);
    EXPECT_EQ(p.session.unsolicited()[0].number, 4u);
    EXPECT_TRUE(p.state->done());
  }
}

// The foreign line is remembered as a failure, but reading goes on to the tagged line. Stopping
// early would leave the rest of the answer for the next command to trip over.
TEST(ImapSession, FetchEachFailsOnForeignDataButReadsTheAnswerToItsEnd) {
  auto p = open(R"(
    C: a1 UID FETCH 5 (UID)
    S: * 1 FETCH (UID 5)
    S: * OK [ALERT] mailbox almost full
    S: * 2 FETCH (UID 6)
    S: a1 OK done
    C: a2 UID FETCH 5 (UID)
    S: * OK [ALERT] again
    S: a2 NO [SERVERBUG] broken
    C: a3 NOOP
    S: a3 OK fine
  )");
  int records = 0;
  auto count = [&](const FetchRecord&) { ++records; };
  EXPECT_EQ(error_text(p.session.uid_fetch_each("5", "(UID)", count)),
            "IMAP: Encountered unexpected parse response");
  // Both records were delivered, the second one after the alert. A caller may therefore have acted
  // on records before it learns that the call failed.
  EXPECT_EQ(records, 2);
  // The command's own refusal wins over the foreign line.
  EXPECT_EQ(error_text(p.session.uid_fetch_each("5", "(UID)", count)), "IMAP: No Response: broken");
  // The session is still in step.
  EXPECT_TRUE(p.session.run_command("NOOP"));
  EXPECT_TRUE(p.state->done());
}

TEST(ImapSession, ACommandsLiteralCapIsCheckedBeforeTheLiteralIsRead) {
  Script s;
  s.C("a1 UID FETCH 1 (BODY.PEEK[])")
      .raw("* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n")
      .S("a1 OK done")
      .C("a2 UID FETCH 1 (BODY.PEEK[])")
      .raw("* 1 FETCH (BODY[] {11}\r\n");  // the 11 bytes never come
  auto p = open(std::move(s));
  // The last argument is the cap for this command; a literal of exactly 10 bytes still passes.
  auto ok = p.session.uid_fetch("1", "(BODY.PEEK[])", 10);
  ASSERT_TRUE(ok) << error_text(ok);
  EXPECT_EQ((*ok)[0].body_section("")->data.raw(), "0123456789");
  // With 11 bytes announced and none sent, waiting for the literal would give "Connection Lost";
  // the size error shows that the header alone was enough.
  EXPECT_EQ(error_text(p.session.uid_fetch_each("1", "(BODY.PEEK[])", [](const FetchRecord&) {}, 10)),
            "IMAP: odpoveď servera je príliš veľká (11 bajtov, najviac 10)");
}

// BYE alone does not complete the command: if the stream ends before a1 OK, the logout counts as
// failed.
TEST(ImapSession, LogoutWithoutTheTaggedOkIsConnectionLost) {
  auto p = open("C: a1 LOGOUT\nS: * BYE Logging out");
  EXPECT_EQ(error_text(p.session.logout()), "IMAP: Connection Lost");
}

TEST(ImapSession, ReadFailuresCarryTheStreamsText) {
  // Writing succeeds and the very first read fails, so the error reaches the caller while waiting
  // for the answer.
  struct Broken final : pelinar::core::Stream {
    pelinar::core::IoResult<std::size_t> read(std::span<char>) override {
      return std::unexpected(pelinar::core::IoError{"Connection reset by peer (os error 104)"});
    }
    pelinar::core::IoResult<void> write_all(std::string_view) override { return {}; }
  };
  Session s(std::make_unique<Broken>());
  EXPECT_EQ(error_text(s.run_command("NOOP")), "IMAP: Connection reset by peer (os error 104)");
}
