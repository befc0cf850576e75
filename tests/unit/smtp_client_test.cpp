// The SMTP client at the wire level against scripted servers (every byte the client sends is
// checked), fed one byte at a time as well: replies, EHLO, STARTTLS, AUTH, the mail transaction
// with dot-stuffing, and the error kinds and texts.
#include <gtest/gtest.h>

#include "pelinar/core/smtp_client.hpp"
#include "script_stream.hpp"

using namespace pelinar::core;
using pelinar::test::Script;
using pelinar::test::ScriptStream;

namespace {

// The last line has a space after 250 and so ends the reply, while the others have a hyphen. The
// text carries its own line ends and is passed to raw() instead of S(). STARTTLS is absent, and
// the order in the AUTH line is the order the test expects back.
const char* kEhlo = "250-mail.example.test Hello\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-AUTH PLAIN LOGIN XOAUTH2\r\n"
                    "250-SMTPUTF8\r\n250 8BITMIME\r\n";

TEST(SmtpReplyScan, Table) {
  struct Case {
    const char* bytes;
    // The two sentinels differ in how the result carries them: incomplete is a successful result
    // with an empty reply, invalid is an error.
    int code;  // 0: incomplete, -1: invalid
    std::vector<std::string> lines;
    // Counts up to and including the end of the last reply line. In the third case that is 7 + 9 +
    // 7 = 23, so the four bytes "rest" stay for the next scan. A bare LF also ends a line, hence 7
    // for "354 go\n".
    std::size_t consumed;
  } cases[] = {
      {"220 ready\r\n", 220, {"ready"}, 11},
      {"250\r\n", 250, {""}, 5},
      {"250-a\r\n250-b c\r\n250 d\r\nrest", 250, {"a", "b c", "d"}, 23},
      {"354 go\n", 354, {"go"}, 7},
      {"250-a\r\n250", 0, {}, 0},
      {"25", 0, {}, 0},
      {"", 0, {}, 0},
      {"250-a\r\n251 b\r\n", -1, {}, 0},
      {"hello\r\n", -1, {}, 0},
      {"250x\r\n", -1, {}, 0},
      {"650 x\r\n", -1, {}, 0},
      {"2a0 x\r\n", -1, {}, 0},
  };
  for (const auto& c : cases) {
    auto r = scan_smtp_reply(c.bytes);
    if (c.code == -1) {
      EXPECT_FALSE(r) << c.bytes;
      continue;
    }
    // The streamed operands are evaluated only when the assertion fails, so r.error() is not
    // reached on a result that holds a value.
    ASSERT_TRUE(r) << c.bytes << r.error();
    if (c.code == 0) {
      EXPECT_FALSE(r->reply) << c.bytes;
      continue;
    }
    ASSERT_TRUE(r->reply) << c.bytes;
    EXPECT_EQ(r->reply->code, c.code);
    EXPECT_EQ(r->reply->lines, c.lines);
    EXPECT_EQ(r->consumed, c.consumed);
  }
  // Every prefix of a reply is incomplete, never invalid.
  std::string whole = "250-mail.example.test\r\n250-AUTH PLAIN\r\n250 OK\r\n";
  // Stopping before whole.size() leaves out the complete reply. The cuts include the empty string,
  // a cut inside a code, and one between the final CR and LF.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    auto r = scan_smtp_reply(whole.substr(0, n));
    ASSERT_TRUE(r) << n;
    EXPECT_FALSE(r->reply) << n;
  }
  // Two digits mean "wait for more", but 70000 bytes without a line end must be an error, or a
  // reader would go on buffering.
  EXPECT_FALSE(scan_smtp_reply(std::string(70000, '2')));
  // The lines are joined with one space. The error texts for multi-line replies below depend on
  // this.
  EXPECT_EQ((SmtpReply{535, {"5.7.8 Error:", "authentication failed"}}).text(), "5.7.8 Error: authentication failed");
}

// Runs the same dialogue with the replies cut into single bytes and in large pieces, so the result
// cannot depend on how the replies happen to be split across reads.
TEST(SmtpClient, WholeTransactionOneByteAtATime) {
  for (std::size_t chunk : {std::size_t(1), std::size_t(8192)}) {
    Script s;
    s.S("220 mail.example.test ESMTP")
        .C("EHLO client.example")
        .raw(kEhlo)
        .C("AUTH PLAIN AGphbmEAdGFqbsOp")  // \0jana\0tajné
        .S("235 2.7.0 Authentication successful")
        .C("MAIL FROM:<jana@example.test>")
        .S("250 2.1.0 Ok")
        .C("RCPT TO:<a@example.test>")
        .S("250 2.1.5 Ok")
        .C("RCPT TO:<b@example.test>")
        .S("250 2.1.5 Ok")
        .C("DATA")
        .S("354 End data with <CR><LF>.<CR><LF>")
        .raw_client("Subject: x\r\n\r\n..leading dot\r\nmiddle . dot\r\n...\r\n.\r\n")
        .S("250 2.0.0 Ok: queued as ABC")
        .C("QUIT")
        .S("221 2.0.0 Bye");
    ScriptStream stream(std::move(s), chunk);
    // Taken before the stream is moved into the connection, because the test cannot reach the
    // stream afterwards. It is read at the end to see how the dialogue went.
    auto state = stream.state();
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(stream)));
    ASSERT_TRUE(c.greeting());
    auto ext = c.ehlo("client.example");
    ASSERT_TRUE(ext);
    EXPECT_TRUE(ext->smtputf8);
    EXPECT_FALSE(ext->starttls);
    EXPECT_EQ(ext->auth, (std::vector<std::string>{"PLAIN", "LOGIN", "XOAUTH2"}));
    // Both mechanisms are offered. PLAIN stands first in the client's list, so it is the one used,
    // with user name and password in a single command.
    ASSERT_TRUE(c.authenticate({"jana", SecretText("tajné"), {SmtpMechanism::Plain, SmtpMechanism::Login}}));
    // The message already ends in CRLF, so only the dots change: ".leading dot" goes out as
    // "..leading dot", ".." as "...", and "middle . dot" as it is. The single dot after them ends
    // the data.
    auto sent = c.send({"jana@example.test", {"a@example.test", "b@example.test"}}, "Subject: x\r\n\r\n.leading dot\r\nmiddle . dot\r\n..\r\n");
    ASSERT_TRUE(sent) << sent.error().text();
    ASSERT_TRUE(c.quit());
    // done() needs the QUIT exchange to have happened, so it is checked after quit().
    EXPECT_TRUE(state->done());
    EXPECT_FALSE(state->mismatch);
  }
}

// The client prefers PLAIN, but the server offers only CRAM-MD5 and a lower-case "login". The
// match therefore ignores case and moves on to the client's second choice. User name and password
// then go out as separate base64 lines, each after its own 334.
TEST(SmtpClient, LoginAndTheFirstOfferedMechanism) {
  Script s;
  s.S("220 hi")
      .C("EHLO h")
      .S("250-hi")
      .S("250 AUTH CRAM-MD5 login")
      .C("AUTH LOGIN")
      .S("334 VXNlcm5hbWU6")
      .C("amFuYQ==")
      .S("334 UGFzc3dvcmQ6")
      .C("aGVzbG8=")
      .S("235 ok");
  SmtpConnection c(std::make_unique<ScriptStream>(std::move(s), 1));
  ASSERT_TRUE(c.greeting());
  ASSERT_TRUE(c.ehlo("h"));
  ASSERT_TRUE(c.authenticate({"jana", SecretText("heslo"), {SmtpMechanism::Plain, SmtpMechanism::Login}}));

  // No wanted mechanism is offered here. The script ends after the EHLO reply, so the error has to
  // come from the client itself, without an AUTH command.
  Script none;
  none.S("220 hi").C("EHLO h").S("250-hi").S("250 AUTH CRAM-MD5");
  SmtpConnection d(std::make_unique<ScriptStream>(std::move(none)));
  ASSERT_TRUE(d.greeting());
  ASSERT_TRUE(d.ehlo("h"));
  auto r = d.authenticate({"jana", SecretText("heslo"), {SmtpMechanism::Plain, SmtpMechanism::Login}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "internal client error: No compatible authentication mechanism was found");
}

// A refused token is answered first with a 334 that carries details, not with a failure code. The
// client has to send an empty line to get the final 535, and that reply, not the 334, becomes the
// error.
TEST(SmtpClient, RefusedXoauth2TokenGivesTheFinalReply) {
  Script s;
  s.S("220 hi")
      .C("EHLO h")
      .S("250-hi")
      .S("250 AUTH XOAUTH2")
      .C("AUTH XOAUTH2 dXNlcj1qYW5hQGdtYWlsLmNvbQFhdXRoPUJlYXJlciB0b2sBAQ==")
      .S("334 eyJzdGF0dXMiOiI0MDAifQ==")
      .C("")
      .S("535-5.7.8 Username and Password not accepted.")
      .S("535 5.7.8 Learn more");
  SmtpConnection c(std::make_unique<ScriptStream>(std::move(s), 3));
  ASSERT_TRUE(c.greeting());
  ASSERT_TRUE(c.ehlo("h"));
  auto r = c.authenticate({"jana@gmail.com", SecretText("tok"), {SmtpMechanism::Xoauth2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SmtpError::Kind::Permanent);
  // Both 535 lines appear in the text, joined with a space, after the kind and the code.
  EXPECT_EQ(r.error().text(), "permanent error (535): 5.7.8 Username and Password not accepted. 5.7.8 Learn more");
}

TEST(SmtpClient, StarttlsMustBeOfferedAndNothingMayFollowIts220) {
  {
    // The EHLO reply lacks STARTTLS, and the script has no command after it: the refusal is made
    // locally from the stored extensions.
    Script s;
    s.S("220 hi").C("EHLO h").S("250-hi").S("250 AUTH PLAIN");
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
    ASSERT_TRUE(c.greeting());
    ASSERT_TRUE(c.ehlo("h"));
    auto r = c.starttls();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "internal client error: STARTTLS is not supported by this server");
  }
  {
    // The second line arrives behind the 220, still in plain text. If it were kept in the buffer,
    // it would later pass for a reply received inside TLS, so leftover bytes end the attempt with
    // a client error.
    Script s;
    s.S("220 hi").C("EHLO h").S("250-hi").S("250 STARTTLS").C("STARTTLS").raw("220 2.0.0 Ready\r\n250 injected\r\n");
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
    ASSERT_TRUE(c.greeting());
    ASSERT_TRUE(c.ehlo("h"));
    auto r = c.starttls();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SmtpError::Kind::Client);
    EXPECT_NE(r.error().text().find("STARTTLS injection"), std::string::npos);
  }
  {
    // A refusal by the server keeps its own code and kind, unlike the two client errors above.
    Script s;
    s.S("220 hi").C("EHLO h").S("250-hi").S("250 STARTTLS").C("STARTTLS").S("454 4.7.0 TLS not available");
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
    ASSERT_TRUE(c.greeting());
    ASSERT_TRUE(c.ehlo("h"));
    auto r = c.starttls();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "transient error (454): 4.7.0 TLS not available");
  }
}

TEST(SmtpClient, NonAsciiEnvelope) {
  {
    // The sender is not ASCII and the server offers SMTPUTF8, so MAIL FROM carries that parameter.
    // RCPT TO carries none.
    Script s;
    s.S("220 hi")
        .C("EHLO h")
        .S("250-hi")
        .S("250 SMTPUTF8")
        .C("MAIL FROM:<jána@príklad.sk> SMTPUTF8")
        .S("250 ok")
        .C("RCPT TO:<a@b.sk>")
        .S("250 ok")
        .C("DATA")
        .S("354 go")
        .raw_client("x\r\n.\r\n")
        .S("250 ok");
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
    ASSERT_TRUE(c.greeting());
    ASSERT_TRUE(c.ehlo("h"));
    // The message "x" has no line end. The client adds CRLF before the final dot, as the scripted
    // "x\r\n.\r\n" requires.
    auto r = c.send({"jána@príklad.sk", {"a@b.sk"}}, "x");
    EXPECT_TRUE(r) << r.error().text();
  }
  {
    // One non-ASCII recipient is enough to need SMTPUTF8, even with an ASCII sender. The script
    // stops after EHLO, so the envelope is checked before MAIL FROM is sent.
    Script s;
    s.S("220 hi").C("EHLO h").S("250 hi");
    SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
    ASSERT_TRUE(c.greeting());
    ASSERT_TRUE(c.ehlo("h"));
    auto r = c.send({"jana@example.sk", {"peter@príklad.sk"}}, "x\r\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8");
  }
}

TEST(SmtpClient, ErrorKindsAndWhetherDataWentOut) {
  struct Case {
    const char* name;
    Script script;
    // The prefix shows the kind: a 4xx reply is transient, a 5xx reply permanent, and a reply that
    // is malformed, cut off or out of place is a response error.
    const char* text;
    // Turns true once the message itself has gone out, whatever the answer. After a connection
    // closed behind the dot the server may already have accepted the mail, so a blind retry could
    // deliver it twice. A failure at DATA still leaves it false.
    bool data_sent;
  };
  auto start = [] { return Script().S("220 hi").C("EHLO h").S("250 hi"); };
  Case cases[] = {
      {"rcpt refused", start().C("MAIL FROM:<a@b.sk>").S("250 ok").C("RCPT TO:<x@y.sk>").S("450 4.2.0 Mailbox busy"),
       "transient error (450): 4.2.0 Mailbox busy", false},
      {"mail refused", start().C("MAIL FROM:<a@b.sk>").S("553 5.7.1 Sender rejected"),
       "permanent error (553): 5.7.1 Sender rejected", false},
      {"data answered 250", start().C("MAIL FROM:<a@b.sk>").S("250 ok").C("RCPT TO:<x@y.sk>").S("250 ok").C("DATA").S("250 what"),
       "response error: unexpected reply 250 what", false},
      {"closed after the dot",
       start().C("MAIL FROM:<a@b.sk>").S("250 ok").C("RCPT TO:<x@y.sk>").S("250 ok").C("DATA").S("354 go").raw_client("m\r\n.\r\n"),
       "response error: incomplete response", true},
      {"refused after the dot",
       start().C("MAIL FROM:<a@b.sk>").S("250 ok").C("RCPT TO:<x@y.sk>").S("250 ok").C("DATA").S("354 go").raw_client("m\r\n.\r\n").S(
           "554 5.7.1 Spam"),
       "permanent error (554): 5.7.1 Spam", true},
      {"garbage reply", start().C("MAIL FROM:<a@b.sk>").S("hello"), "response error: invalid reply line: hello", false},
  };
  // The loop variable is not const because each script is moved out of its case, which can run
  // only once.
  for (auto& c : cases) {
    SmtpConnection conn(std::make_unique<ScriptStream>(std::move(c.script), 2));
    ASSERT_TRUE(conn.greeting()) << c.name;
    ASSERT_TRUE(conn.ehlo("h")) << c.name;
    auto r = conn.send({"a@b.sk", {"x@y.sk"}}, "m\r\n");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_EQ(r.error().data_sent, c.data_sent) << c.name;
  }
}

// The hook before DATA runs once every recipient is accepted and not at all when one is refused;
// its error ends the transaction before DATA.
TEST(SmtpClient, BeforeDataRunsAfterTheRecipientsAndCanStopTheSend) {
  // Stops after RCPT TO without a reply, so that each case supplies the server's answer to the
  // recipient.
  auto start = [] {
    return Script().S("220 hi").C("EHLO h").S("250 hi").C("MAIL FROM:<a@b.sk>").S("250 ok").C("RCPT TO:<x@y.sk>");
  };
  struct Case {
    const char* name;
    Script script;
    bool hook_fails;
    int calls;
    const char* error;  // empty: sent
  } cases[] = {
      {"accepted", start().S("250 ok").C("DATA").S("354 go").raw_client("m\r\n.\r\n").S("250 queued"), false, 1, ""},
      {"hook refuses", start().S("250 ok"), true, 1, "internal client error: mark failed"},
      {"recipient refused", start().S("550 5.1.1 No such user"), false, 0, "permanent error (550): 5.1.1 No such user"},
  };
  for (auto& c : cases) {
    ScriptStream stream(std::move(c.script), 3);
    auto state = stream.state();
    SmtpConnection conn(std::make_unique<ScriptStream>(std::move(stream)));
    ASSERT_TRUE(conn.greeting()) << c.name;
    ASSERT_TRUE(conn.ehlo("h")) << c.name;
    int calls = 0;
    // The hook's error is passed on as the result of send(), which is why the second case expects
    // the text "mark failed" behind the client prefix.
    auto r = conn.send({"a@b.sk", {"x@y.sk"}}, "m\r\n", [&]() -> SmtpResult<void> {
      ++calls;
      if (c.hook_fails) return std::unexpected(SmtpError::client("mark failed"));
      return {};
    });
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.name;
    // Both failing cases end before DATA, so the message cannot have gone out.
    if (!r) {
      EXPECT_FALSE(r.error().data_sent) << c.name;
    }
    EXPECT_TRUE(state->done()) << c.name << ": the client sent nothing beyond the script";
    EXPECT_FALSE(state->mismatch) << c.name;
  }
}

// Written into RCPT TO unchanged, the recipient would close its own bracket, end the line and add
// a second RCPT command. The Client kind shows that the client refuses the address itself.
TEST(SmtpClient, EnvelopeCannotInjectCommands) {
  Script s;
  s.S("220 hi").C("EHLO h").S("250 hi");
  SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
  ASSERT_TRUE(c.greeting());
  ASSERT_TRUE(c.ehlo("h"));
  auto r = c.send({"a@b.sk", {"x@y.sk>\r\nRCPT TO:<z@w.sk"}}, "m\r\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SmtpError::Kind::Client);
}

// Covers the three jobs of dot_stuffed: doubling a dot at the start of a line, adding a missing
// final CRLF, and appending the closing dot. "." becomes "..\r\n.\r\n", an empty message only
// ".\r\n", and the dot ending "a." stays single.
TEST(SmtpClient, DotStuffing) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ".\r\n"},
      {"a", "a\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      {".\r\n.\r\n", "..\r\n..\r\n.\r\n"},
      {"a.\r\n.b\r\n", "a.\r\n..b\r\n.\r\n"},
      {"\r\n.\r\n", "\r\n..\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dot_stuffed(c.in), c.out) << c.in;
}

TEST(SmtpClient, GreetingAndNoopAndQuitFailures) {
  Script s;
  s.S("554 5.3.2 Service unavailable");
  SmtpConnection c(std::make_unique<ScriptStream>(std::move(s)));
  auto g = c.greeting();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "permanent error (554): 5.3.2 Service unavailable");

  // NOOP is sent without EHLO. Its 502 is an error of that command alone: the connection stays
  // usable and QUIT still succeeds.
  Script n;
  n.S("220 hi").C("NOOP").S("502 5.5.1 Command not implemented").C("QUIT").S("221 bye");
  SmtpConnection d(std::make_unique<ScriptStream>(std::move(n)));
  ASSERT_TRUE(d.greeting());
  auto noop = d.noop();
  ASSERT_FALSE(noop);
  EXPECT_EQ(noop.error().text(), "permanent error (502): 5.5.1 Command not implemented");
  EXPECT_TRUE(d.quit());
  // After QUIT the failure comes from the closed connection, not from a reply, so the text has no
  // kind or code.
  auto after = d.noop();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "transport has been shut down");
}

}  // namespace
