// One smoke test per test peer (tests/peers/start): each server answers the way later suites rely
// on. Talks the wire protocols directly (OpenSSL 3.5, libcurl, libsecret) so a failure here means
// the peer, not our client code, is broken.
#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

using pelinar::test::peer;

namespace {

// An absent key becomes an empty string, so a missing coordinate shows up as a failed connection
// or comparison and not as an exception.
std::string env(const char* key) { return peer(key).value_or(""); }

// Joins the steady clock's tick count and a random number below 100000, as in "812345-42". Tests
// put it into subjects, folder names and account names so that leftovers of an earlier run can't
// match.
std::string unique_token() {
  static std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(rng() % 100000);
}

std::string base64(const std::string& in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Five bytes give 4 * ((5 + 2) / 3) + 1 = 9.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  // The returned length leaves out the NUL, so the five-byte example shrinks from 9 to 8
  // characters.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Empties this thread's OpenSSL error queue, oldest entry first, and joins the texts with "; ".
// Since reading removes the entries, a second call reports only errors raised after the first.
std::string ssl_errors() {
  std::string out;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += std::string(out.empty() ? "" : "; ") + buf;
  }
  return out;
}

// What a client offers in Conn::start_tls. The defaults accept TLS 1.2 and up with the library's
// own choice of groups.
struct TlsOptions {
  int min_version = TLS1_2_VERSION;
  int max_version = 0;  // 0: the highest the library knows
  // A colon-separated list in order of preference, such as "X25519MLKEM768:X25519"; nullptr keeps
  // the library's default groups.
  const char* groups = nullptr;
};

// A line-oriented client connection: plain TCP that can switch to TLS (STARTTLS) or start in it.
// The server certificate is checked against the per-run test CA and the host name or address.
class Conn {
 public:
  // SSL_shutdown still sends on the socket, so the descriptor is closed last. SSL_set_fd doesn't
  // hand over ownership of it, which is why SSL_free alone would leave it open.
  ~Conn() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  // Connects to host:port; empty string on success, the reason otherwise.
  std::string connect(const std::string& host, const std::string& port) {
    // Kept for start_tls, which checks the certificate against exactly this name or address.
    host_ = host;
    addrinfo hints{};
    // The address family stays unspecified, so a name like "localhost" may yield both IPv6 and
    // IPv4 addresses.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) return gai_strerror(rc);
    // Tries the addresses in turn and stops at the first that connects. A failed attempt must put
    // fd_ back to -1, because a value of 0 or more ends the loop as a success.
    for (auto* ai = res; ai && fd_ < 0; ai = ai->ai_next) {
      fd_ = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (fd_ >= 0 && ::connect(fd_, ai->ai_addr, ai->ai_addrlen) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    freeaddrinfo(res);
    if (fd_ < 0) return "cannot connect to " + host + ":" + port;
    // Reads and writes give up after 15 seconds, so a silent server fails the test instead of
    // hanging it. The limit is set after connecting and doesn't cover the connect itself.
    timeval tv{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return "";
  }

  // TLS handshake on the open connection; empty string on success, the reason otherwise.
  std::string start_tls(const TlsOptions& o = {}) {
    // In a STARTTLS dialogue the server's go-ahead must have been read before this call, since the
    // handshake takes its bytes from the same socket. The settings go on the context first because
    // SSL_new copies them into the connection.
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, o.min_version);
    if (o.max_version) SSL_CTX_set_max_proto_version(ctx_, o.max_version);
    if (o.groups && SSL_CTX_set1_groups_list(ctx_, o.groups) != 1) return "bad groups " + std::string(o.groups);
    // Only the test CA is loaded, not the system's store, so a certificate from any other issuer
    // fails the handshake.
    if (SSL_CTX_load_verify_locations(ctx_, env("PEERS_CA_FILE").c_str(), nullptr) != 1) return "CA: " + ssl_errors();
    // With SSL_VERIFY_PEER a client handshake fails on a certificate that doesn't verify; the
    // default mode would carry on regardless.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Only tells an address literal from a name; the parsed value isn't used. An in6_addr has room
    // for either family.
    in6_addr addr;
    if (inet_pton(AF_INET, host_.c_str(), &addr) == 1 || inet_pton(AF_INET6, host_.c_str(), &addr) == 1) {
      // An address is compared with the certificate's IP entries and not its DNS names. No server
      // name is sent here, because SNI carries only host names.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
    } else {
      // Two separate jobs: this call sets the name the certificate must match, the next one sends
      // the name to the server as SNI.
      SSL_set1_host(ssl_, host_.c_str());
      SSL_set_tlsext_host_name(ssl_, host_.c_str());
    }
    if (SSL_connect(ssl_) != 1) return "handshake: " + ssl_errors();
    if (SSL_get_verify_result(ssl_) != X509_V_OK) return "verify failed";
    return "";
  }

  // nullptr until start_tls has created it. The connection keeps ownership, so callers must not
  // free it or use it after the Conn is gone.
  SSL* ssl() const { return ssl_; }

  // Repeats until all bytes are handed over, as send may take only part of them. Returns false on
  // the first error, when some of the data may already have gone out.
  bool write(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      std::size_t n = 0;
      if (ssl_) {
        if (SSL_write_ex(ssl_, data.data() + off, data.size() - off, &n) != 1) return false;
      } else {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        ssize_t w = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        n = static_cast<std::size_t>(w);
      }
      off += n;
    }
    return true;
  }
  bool send_line(const std::string& line) { return write(line + "\r\n"); }

  // Some bytes (at least one); empty on end of stream or error.
  std::string read_some() {
    // Bytes that read_line fetched beyond its line come first, otherwise they would be lost or
    // arrive out of order.
    if (!buf_.empty()) return std::exchange(buf_, std::string());
    return read_some_raw();
  }

  // One line without its CRLF; nullopt on end of stream.
  std::optional<std::string> read_line() {
    // One read may bring half a line or several. From "* OK hi\r\na OK" this returns "* OK hi" and
    // leaves "a OK" in buf_ until its CRLF arrives. If the stream ends first, the unfinished part
    // stays in buf_ and the caller gets nullopt.
    for (;;) {
      if (auto nl = buf_.find("\r\n"); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return line;
      }
      std::string more = read_some_raw();
      if (more.empty()) return std::nullopt;
      buf_ += more;
    }
  }

  // IMAP: sends "TAG COMMAND" and returns every line up to and including the tagged one.
  std::vector<std::string> imap(const std::string& tag, const std::string& command) {
    // A failed send gives an empty list, and a stream that ends early gives the lines so far
    // without the tagged one. Callers test the last line for "TAG OK", so both cases fail there.
    std::vector<std::string> lines;
    if (!send_line(tag + " " + command)) return lines;
    while (auto l = read_line()) {
      lines.push_back(*l);
      // The space after the tag matters: with tag "a", a line that begins with "ab " must not end
      // the reply.
      if (l->starts_with(tag + " ")) break;
    }
    return lines;
  }

  // SMTP: reads one (possibly multi-line) reply; the lines joined with "\n".
  std::string smtp_reply() {
    std::string all;
    while (auto l = read_line()) {
      all += (all.empty() ? "" : "\n") + *l;
      // A hyphen after the three-digit code announces another line: "250-SIZE" continues, "250
      // DSN" ends the reply. A line shorter than four characters has no such mark and ends it too.
      if (l->size() < 4 || (*l)[3] != '-') break;
    }
    return all;
  }
  // The send result isn't looked at. When no reply comes the result is an empty string, which
  // fails the callers' check for a reply code.
  std::string smtp(const std::string& command) {
    send_line(command);
    return smtp_reply();
  }

 private:
  // A single read of at most 16384 bytes. End of stream, error and timeout all come back as an
  // empty string, so callers can't tell them apart.
  std::string read_some_raw() {
    std::string out(16384, '\0');
    std::size_t got = 0;
    if (ssl_) {
      if (SSL_read_ex(ssl_, out.data(), out.size(), &got) != 1) got = 0;
    } else {
      ssize_t r = recv(fd_, out.data(), out.size(), 0);
      got = r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    out.resize(got);
    return out;
  }

  int fd_ = -1;
  std::string host_;
  // Received bytes not yet returned to a caller; filled only by read_line.
  std::string buf_;
  SSL_CTX* ctx_ = nullptr;
  // Also the mode switch: while it is null, reads and writes use the plain socket, afterwards they
  // go through TLS.
  SSL* ssl_ = nullptr;
};

// An empty list gives "", which fails any check for a non-empty prefix, so callers need no
// separate test for a lost connection.
std::string last(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

bool any_contains(const std::vector<std::string>& lines, const std::string& what) {
  for (const auto& l : lines)
    if (l.find(what) != std::string::npos) return true;
  return false;
}

// An IMAPS session logged in as user.
std::unique_ptr<Conn> imaps_login(const std::string& user, const std::string& password) {
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that return
  // void. The connection is therefore returned even after a failed step, and the failure is
  // already recorded.
  auto c = std::make_unique<Conn>();
  EXPECT_EQ(c->connect(env("IMAP_HOST"), env("IMAP_PORT_TLS")), "");
  EXPECT_EQ(c->start_tls(), "");
  EXPECT_TRUE(c->read_line().value_or("").starts_with("* OK"));
  EXPECT_TRUE(last(c->imap("L", "LOGIN " + user + " " + password)).starts_with("L OK"));
  return c;
}

// ---------------------------------------------------------------- Dovecot

struct LoginCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique in the table.
  const char* name;
  // Normally the key of a coordinate. A leading '=' marks a literal user name instead:
  // "=nobody-here" logs in as "nobody-here".
  const char* user_key;
  const char* password_key;  // nullptr: a wrong password
  const char* answer;        // start of the tagged reply
};

class PeersDovecotLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(PeersDovecotLogin, ImapsLogin) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  const auto& c = GetParam();
  Conn conn;
  ASSERT_EQ(conn.connect(env("IMAP_HOST"), env("IMAP_PORT_TLS")), "");
  ASSERT_EQ(conn.start_tls(), "");
  EXPECT_TRUE(conn.read_line().value_or("").starts_with("* OK"));
  std::string user = c.user_key[0] == '=' ? c.user_key + 1 : env(c.user_key);
  std::string password = c.password_key ? env(c.password_key) : "wrong-password";
  EXPECT_TRUE(last(conn.imap("a", "LOGIN " + user + " " + password)).starts_with(c.answer)) << c.name;
}

// The refused rows share one expected answer, so a wrong password and an unknown user look the
// same to the client. "other_users_password" uses a password that is valid, but for the second
// account.
INSTANTIATE_TEST_SUITE_P(
    Table, PeersDovecotLogin,
    ::testing::Values(LoginCase{"user1", "MAIL_USER", "MAIL_PASSWORD", "a OK"},
                      LoginCase{"user2", "MAIL_USER2", "MAIL_PASSWORD2", "a OK"},
                      LoginCase{"wrong_password", "MAIL_USER", nullptr, "a NO [AUTHENTICATIONFAILED]"},
                      LoginCase{"other_users_password", "MAIL_USER", "MAIL_PASSWORD2", "a NO [AUTHENTICATIONFAILED]"},
                      LoginCase{"unknown_user", "=nobody-here", "MAIL_PASSWORD", "a NO [AUTHENTICATIONFAILED]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks one connection through the whole upgrade: the right password is refused in plain text,
// STARTTLS switches to TLS, and the same login then succeeds.
TEST(PeersDovecot, StarttlsListenerRefusesLoginBeforeTls) {
  PELINAR_NEED_PEER("IMAP_PORT_STARTTLS");
  Conn c;
  ASSERT_EQ(c.connect(env("IMAP_STARTTLS_HOST"), env("IMAP_PORT_STARTTLS")), "");
  std::string greeting = c.read_line().value_or("");
  EXPECT_NE(greeting.find("STARTTLS"), std::string::npos) << greeting;
  EXPECT_NE(greeting.find("LOGINDISABLED"), std::string::npos) << greeting;
  EXPECT_TRUE(last(c.imap("a", "LOGIN " + env("MAIL_USER") + " " + env("MAIL_PASSWORD"))).starts_with("a NO [PRIVACYREQUIRED]"));
  ASSERT_TRUE(last(c.imap("b", "STARTTLS")).starts_with("b OK"));
  ASSERT_EQ(c.start_tls(), "");
  // Capabilities announced before TLS no longer count after it, so they are asked for again.
  // LOGINDISABLED must have gone by now.
  auto caps = c.imap("c", "CAPABILITY");
  EXPECT_FALSE(any_contains(caps, "LOGINDISABLED"));
  EXPECT_TRUE(any_contains(caps, "AUTH=XOAUTH2"));
  EXPECT_TRUE(last(c.imap("d", "LOGIN " + env("MAIL_USER") + " " + env("MAIL_PASSWORD"))).starts_with("d OK"));
  auto list = c.imap("e", "LIST \"\" \"*\"");
  // These are the special-use marks in the LIST reply, which tell a client the purpose of a folder
  // whatever its name is.
  for (const char* use : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk"}) EXPECT_TRUE(any_contains(list, use)) << use;
}

struct OauthCase {
  const char* mechanism;
  bool right_token;
};

class PeersDovecotOauth : public ::testing::TestWithParam<OauthCase> {};

TEST_P(PeersDovecotOauth, StaticToken) {
  PELINAR_NEED_PEER("MAIL_OAUTH_TOKEN");
  const auto& p = GetParam();
  Conn c;
  ASSERT_EQ(c.connect(env("IMAP_HOST"), env("IMAP_PORT_TLS")), "");
  ASSERT_EQ(c.start_tls(), "");
  // Takes the greeting off the stream, so that the next line read is the answer to AUTHENTICATE.
  c.read_line();
  std::string token = p.right_token ? env("MAIL_OAUTH_TOKEN") : "not-the-token";
  std::string user = env("MAIL_USER");
  // The two mechanisms wrap the same user and token differently, with byte 1 as separator. The
  // octal form "\1auth" is deliberate in effect: the escape stops at 'a', whereas the hexadecimal
  // "\x01a" would swallow that letter.
  std::string blob = std::string(p.mechanism) == "XOAUTH2"
                         ? "user=" + user + "\1auth=Bearer " + token + "\1\1"
                         : "n,a=" + user + ",\1auth=Bearer " + token + "\1\1";
  ASSERT_TRUE(c.send_line("a AUTHENTICATE " + std::string(p.mechanism) + " " + base64(blob)));
  std::string reply = c.read_line().value_or("");
  if (p.right_token) {
    EXPECT_TRUE(reply.starts_with("a OK")) << reply;
  } else {
    // RFC 7628: an error challenge first, then the failure after the client's empty answer.
    EXPECT_TRUE(reply.starts_with("+ ")) << reply;
    // The empty line answers the challenge. Without it the server keeps waiting and the tagged
    // failure doesn't come.
    c.send_line("");
    reply = c.read_line().value_or("");
    EXPECT_TRUE(reply.starts_with("a NO [AUTHENTICATIONFAILED]")) << reply;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PeersDovecotOauth,
                         ::testing::Values(OauthCase{"XOAUTH2", true}, OauthCase{"OAUTHBEARER", true},
                                           OauthCase{"XOAUTH2", false}, OauthCase{"OAUTHBEARER", false}),
                         [](const auto& info) {
                           return std::string(info.param.mechanism) + (info.param.right_token ? "_ok" : "_refused");
                         });

TEST(PeersDovecot, SeedPutsMessageIntoFolder) {
  PELINAR_NEED_PEER("PEERS_SEED");
  pelinar::test::TempDir dir;
  std::string token = unique_token();
  // The last five characters of the token, so "812345-42" gives the folder "Seed45-42". A folder
  // of its own is what lets the test expect exactly one message.
  std::string folder = "Seed" + token.substr(token.size() - 5);
  auto eml = dir.path() / "m.eml";
  // The stream is a temporary that closes at the end of this statement, so the message is fully on
  // disk before the seed program reads it.
  std::ofstream(eml) << "From: a@example.test\r\nTo: test2@example.test\r\nSubject: seed " << token
                     << "\r\nMessage-ID: <" << token << "@example.test>\r\n\r\nbody\r\n";
  std::string cmd = "'" + env("PEERS_SEED") + "' '" + env("MAIL_USER2") + "' '" + eml.string() + "' '" + folder + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto c = imaps_login(env("MAIL_USER2"), env("MAIL_PASSWORD2"));
  auto status = c->imap("s", "STATUS " + folder + " (MESSAGES)");
  // The closing parenthesis is part of the match, so a count such as 10 doesn't pass for 1.
  EXPECT_TRUE(any_contains(status, "(MESSAGES 1)")) << last(status);
}

// ---------------------------------------------------------------- Postfix

void smtp_tls_ehlo(Conn& c, std::string* ehlo_before_tls) {
  // The function returns void and hands the first EHLO reply out through a pointer because it uses
  // ASSERT macros. A fatal failure ends only this function, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(c.connect(env("SMTP_HOST"), env("SMTP_PORT_STARTTLS")), "");
  ASSERT_TRUE(c.smtp_reply().starts_with("220"));
  *ehlo_before_tls = c.smtp("EHLO client.example.test");
  ASSERT_TRUE(c.smtp("STARTTLS").starts_with("220"));
  ASSERT_EQ(c.start_tls(), "");
}

TEST(PeersPostfix, SubmissionWithStarttlsDeliversIntoDovecot) {
  PELINAR_NEED_PEER("SMTP_PORT_STARTTLS");
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  Conn c;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(smtp_tls_ehlo(c, &before));
  EXPECT_NE(before.find("STARTTLS"), std::string::npos) << before;
  EXPECT_EQ(before.find("AUTH"), std::string::npos) << "AUTH offered before TLS: " << before;
  // STARTTLS resets the SMTP session, so the client greets again and gets a new list of
  // extensions, now with AUTH.
  std::string ehlo = c.smtp("EHLO client.example.test");
  EXPECT_NE(ehlo.find("AUTH PLAIN LOGIN"), std::string::npos) << ehlo;
  EXPECT_NE(ehlo.find("XOAUTH2"), std::string::npos) << ehlo;
  // The PLAIN message is NUL, user, NUL, password. The length argument is needed because
  // std::string("\0") would stop at the NUL and be empty.
  std::string auth = "AUTH PLAIN " + base64(std::string("\0", 1) + env("MAIL_USER") + std::string("\0", 1) + env("MAIL_PASSWORD"));
  ASSERT_TRUE(c.smtp(auth).starts_with("235"));
  std::string token = unique_token();
  ASSERT_TRUE(c.smtp("MAIL FROM:<" + env("MAIL_ADDRESS") + ">").starts_with("250"));
  ASSERT_TRUE(c.smtp("RCPT TO:<" + env("MAIL_ADDRESS2") + ">").starts_with("250"));
  // A refused recipient doesn't cancel the one accepted before it, so DATA can still go ahead for
  // that address.
  EXPECT_TRUE(c.smtp("RCPT TO:<someone@elsewhere.example>").starts_with("550")) << "external delivery must be off";
  ASSERT_TRUE(c.smtp("DATA").starts_with("354"));
  ASSERT_TRUE(c.write("From: <" + env("MAIL_ADDRESS") + ">\r\nTo: <" + env("MAIL_ADDRESS2") + ">\r\nSubject: smoke " + token +
                      "\r\n\r\nHello through Postfix.\r\n.\r\n"));
  ASSERT_TRUE(c.smtp_reply().starts_with("250"));
  c.smtp("QUIT");

  // Delivery over LMTP is asynchronous: poll the recipient's INBOX.
  auto imap = imaps_login(env("MAIL_USER2"), env("MAIL_PASSWORD2"));
  ASSERT_TRUE(last(imap->imap("s", "SELECT INBOX")).starts_with("s OK"));
  std::vector<std::string> found;
  // Up to 100 rounds with a pause of 100 ms each, so about ten seconds plus the time of the
  // commands themselves.
  for (int i = 0; i < 100; ++i) {
    found = imap->imap("q", "UID SEARCH HEADER Subject \"smoke " + token + "\"");
    // The trailing space tells a hit from a miss: "* SEARCH 12" contains it, an empty result is
    // just "* SEARCH".
    if (any_contains(found, "* SEARCH ") ) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Gives the server the chance to announce new messages in the selected folder, so that the
    // next search can see them.
    imap->imap("n", "NOOP");
  }
  ASSERT_TRUE(any_contains(found, "* SEARCH ")) << "message did not arrive: " << last(found);
  // Cuts the nine characters of "* SEARCH " off the first line of the reply, which leaves "12"
  // from "* SEARCH 12".
  std::string uid = found.front().substr(std::string("* SEARCH ").size());
  auto body = imap->imap("f", "UID FETCH " + uid + " (BODY.PEEK[TEXT])");
  EXPECT_TRUE(any_contains(body, "Hello through Postfix.")) << last(body);
}

struct SmtpAuthCase {
  const char* name;
  const char* mechanism;
  // Selects the real password for PLAIN and LOGIN, or the real token for XOAUTH2; false sends a
  // fixed wrong one.
  bool right_secret;
  const char* reply;  // start of the reply
};

class PeersPostfixAuth : public ::testing::TestWithParam<SmtpAuthCase> {};

TEST_P(PeersPostfixAuth, ImplicitTls) {
  PELINAR_NEED_PEER("SMTP_PORT_TLS");
  const auto& p = GetParam();
  Conn c;
  ASSERT_EQ(c.connect(env("SMTP_HOST"), env("SMTP_PORT_TLS")), "");
  ASSERT_EQ(c.start_tls(), "");
  ASSERT_TRUE(c.smtp_reply().starts_with("220"));
  c.smtp("EHLO client.example.test");
  std::string user = env("MAIL_USER");
  std::string password = p.right_secret ? env("MAIL_PASSWORD") : "wrong";
  std::string mech = p.mechanism, reply;
  if (mech == "PLAIN") {
    reply = c.smtp("AUTH PLAIN " + base64(std::string("\0", 1) + user + std::string("\0", 1) + password));
  } else if (mech == "LOGIN") {
    // LOGIN is a dialogue: the server prompts for the user and then for the password, each sent in
    // base64. Only the reply to the password decides the case.
    c.smtp("AUTH LOGIN");
    c.smtp(base64(user));
    reply = c.smtp(base64(password));
  } else {
    std::string token = p.right_secret ? env("MAIL_OAUTH_TOKEN") : "not-the-token";
    reply = c.smtp("AUTH XOAUTH2 " + base64("user=" + user + "\1auth=Bearer " + token + "\1\1"));
    if (reply.starts_with("334")) reply = c.smtp("");  // the error challenge, then the failure
  }
  EXPECT_TRUE(reply.starts_with(p.reply)) << p.name << ": " << reply;
}

INSTANTIATE_TEST_SUITE_P(Table, PeersPostfixAuth,
                         ::testing::Values(SmtpAuthCase{"plain_ok", "PLAIN", true, "235"},
                                           SmtpAuthCase{"login_ok", "LOGIN", true, "235"},
                                           SmtpAuthCase{"xoauth2_ok", "XOAUTH2", true, "235"},
                                           SmtpAuthCase{"plain_wrong", "PLAIN", false, "535"},
                                           SmtpAuthCase{"xoauth2_wrong", "XOAUTH2", false, "535"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Radicale

struct DavCase {
  const char* name;
  const char* user_key;      // nullptr: no credentials
  const char* password_key;  // nullptr: a wrong password
  const char* path;
  long status;
};

class PeersRadicale : public ::testing::TestWithParam<DavCase> {};

// libcurl may call this several times for one body, so it appends. Returning anything other than
// the size received would make libcurl abort the transfer.
std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

TEST_P(PeersRadicale, Propfind) {
  PELINAR_NEED_PEER("DAV_URL");
  const auto& p = GetParam();
  // The unique_ptr releases the handle also when an ASSERT leaves the test early.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  std::string url = env("DAV_URL") + p.path, body;
  std::string req = R"(<?xml version="1.0"?><propfind xmlns="DAV:"><prop><current-user-principal/></prop></propfind>)";
  curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, "Depth: 0"), "Content-Type: application/xml");
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  // CURLOPT_POSTFIELDS would make the request a POST; this replaces the method name and keeps the
  // body.
  curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, "PROPFIND");
  // libcurl keeps only the pointer, so req must stay alive and unchanged until the transfer is
  // done.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, req.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 15L);
  std::string userpwd;
  // Without a user key no credentials are set at all, which is a different case from sending wrong
  // ones.
  if (p.user_key) {
    userpwd = env(p.user_key) + ":" + (p.password_key ? env(p.password_key) : "wrong");
    curl_easy_setopt(h.get(), CURLOPT_USERPWD, userpwd.c_str());
  }
  CURLcode rc = curl_easy_perform(h.get());
  // The list has to outlive the transfer but is freed before the ASSERT, whose early return would
  // otherwise leak it.
  curl_slist_free_all(headers);
  ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, p.status) << p.name << ": " << body;
  // Only rows with credentials expect 207. For a user "u" the principal in the answer must be
  // "<href>/u/</href>", which shows that the server recognised the right account.
  if (status == 207) {
    EXPECT_NE(body.find("<href>/" + env(p.user_key) + "/</href>"), std::string::npos) << body;
  }
}

// 401 means the server doesn't accept who is asking. In "other_users_home" the login is valid but
// the path belongs to someone else, hence 403.
INSTANTIATE_TEST_SUITE_P(Table, PeersRadicale,
                         ::testing::Values(DavCase{"with_auth", "DAV_USER", "DAV_PASSWORD", "", 207},
                                           DavCase{"second_user", "DAV_USER2", "DAV_PASSWORD2", "", 207},
                                           DavCase{"without_auth", nullptr, nullptr, "", 401},
                                           DavCase{"wrong_password", "DAV_USER", nullptr, "", 401},
                                           DavCase{"other_users_home", "DAV_USER2", "DAV_PASSWORD2", "test/", 403}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- gnome-keyring over D-Bus

// The files that hold the test passwords and tokens are their owner's alone: created 0600 in a
// folder of 0700 (Dovecot's in a folder of its auth process's user), never readable by others.
TEST(PeersSecrets, PasswordFilesAreTheOwnersOnly) {
  PELINAR_NEED_PEER("PEERS_DIR");
  namespace fs = std::filesystem;
  fs::path dir = env("PEERS_DIR");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dovecot" / "secrets").c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const passwd* dovecot = ::getpwnam("dovecot");
  ASSERT_NE(dovecot, nullptr);
  EXPECT_EQ(st.st_uid, dovecot->pw_uid) << "the folder belongs to the auth process's user";
  std::vector<fs::path> files = {dir / "dovecot" / "secrets" / "users", dir / "dovecot" / "secrets" / "oauth-tokens"};
  // Looks at the top level only and doesn't descend into subfolders.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".env") files.push_back(e.path());
  if (const char* coordinates = std::getenv("PELINAR_PEERS_ENV")) {
    files.push_back(coordinates);
    ASSERT_EQ(::stat(fs::path(coordinates).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << coordinates;
  }
  // Two names are fixed above, so at least two more must have been found. This keeps the loop
  // below from passing when the search for .env files turns up nothing.
  EXPECT_GE(files.size(), 4u);
  for (const auto& f : files) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
}

TEST(PeersKeyring, LibsecretStoresLooksUpAndClears) {
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  // The attribute list ends at the entry with a null name. Store, lookup and clear must use the
  // same schema and account to reach the same item.
  static const SecretSchema schema = {
      "sk.pelinar.test.PeersSmoke", SECRET_SCHEMA_NONE, {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  std::string account = "smoke-" + unique_token();
  // Letters outside ASCII check that the UTF-8 bytes come back unchanged.
  const char* secret = "tajné heslo ✓";
  GError* err = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Pelinar smoke", secret, nullptr, &err,
                                         "account", account.c_str(), nullptr))
      << (err ? err->message : "");
  gchar* got = secret_password_lookup_sync(&schema, nullptr, &err, "account", account.c_str(), nullptr);
  ASSERT_NE(got, nullptr) << (err ? err->message : "not found");
  EXPECT_STREQ(got, secret);
  // The looked-up password belongs to the caller and needs libsecret's own release function.
  secret_password_free(got);
  EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &err, "account", account.c_str(), nullptr));
  got = secret_password_lookup_sync(&schema, nullptr, &err, "account", account.c_str(), nullptr);
  EXPECT_EQ(got, nullptr);
  // A lookup returns null both for "not found" and for a failure; only an unset error proves that
  // the item is really gone.
  EXPECT_EQ(err, nullptr);
}

// ---------------------------------------------------------------- tls_front

struct FrontCase {
  const char* name;
  const char* port_key;
  // The client's side of the handshake; the front at port_key brings its own limits, and the
  // outcome depends on both.
  TlsOptions tls;
  const char* version;  // nullptr: the handshake must fail
  const char* group;    // nullptr: not checked
};

class PeersTlsFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(PeersTlsFront, Handshake) {
  PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");  // the three fronts start together
  const auto& p = GetParam();
  Conn c;
  // Connecting by name makes start_tls send SNI and check the DNS name; the load test below takes
  // the address path.
  ASSERT_EQ(c.connect("localhost", env(p.port_key)), "");
  std::string err = c.start_tls(p.tls);
  if (!p.version) {
    EXPECT_NE(err, "") << p.name << ": the handshake should have failed";
    return;
  }
  ASSERT_EQ(err, "") << p.name;
  EXPECT_STREQ(SSL_get_version(c.ssl()), p.version);
  if (p.group) {
    const char* g = SSL_get0_group_name(c.ssl());
    EXPECT_STRCASEEQ(g ? g : "", p.group);  // OpenSSL names X25519 "x25519"
  }
  std::string ping = std::string("ping ") + p.name + "\n";
  ASSERT_TRUE(c.write(ping));
  std::string echoed;
  // The echo may arrive in pieces, so reading goes on until the full length is there. A connection
  // that closes early leaves echoed short and the comparison fails.
  while (echoed.size() < ping.size()) {
    std::string more = c.read_some();
    if (more.empty()) break;
    echoed += more;
  }
  EXPECT_EQ(echoed, ping);
}

// The rows pair what the client offers with what the front accepts. In "x25519_fallback" the
// client prefers the hybrid group but ends up with X25519. In "tls12" the client sets no upper
// version, so the result of 1.2 comes from the front.
INSTANTIATE_TEST_SUITE_P(
    Table, PeersTlsFront,
    ::testing::Values(
        FrontCase{"pq_only_client", "TLS_FRONT_PQ_PORT", {TLS1_3_VERSION, 0, "X25519MLKEM768"}, "TLSv1.3", "X25519MLKEM768"},
        FrontCase{"pq_with_fallback", "TLS_FRONT_PQ_PORT", {TLS1_2_VERSION, 0, "X25519MLKEM768:X25519:P-256"}, "TLSv1.3",
                  "X25519MLKEM768"},
        FrontCase{"pq_refuses_x25519", "TLS_FRONT_PQ_PORT", {TLS1_3_VERSION, 0, "X25519"}, nullptr, nullptr},
        FrontCase{"x25519_fallback", "TLS_FRONT_X25519_PORT", {TLS1_2_VERSION, 0, "X25519MLKEM768:X25519"}, "TLSv1.3", "X25519"},
        FrontCase{"x25519_refuses_pq_only", "TLS_FRONT_X25519_PORT", {TLS1_3_VERSION, 0, "X25519MLKEM768"}, nullptr, nullptr},
        FrontCase{"tls12", "TLS_FRONT_TLS12_PORT", {TLS1_2_VERSION, 0, nullptr}, "TLSv1.2", nullptr},
        FrontCase{"tls12_refuses_tls13_only", "TLS_FRONT_TLS12_PORT", {TLS1_3_VERSION, 0, nullptr}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeersTlsFrontLoad, ManyConnectionsAtOnce) {
  PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");
  constexpr int kClients = 16;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::string> results(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it. The results are
    // captured by reference, which holds because all threads are joined before the vector goes
    // away.
    threads.emplace_back([i, &results] {
      Conn c;
      // Stores the reason and leaves the thread in one statement; the cast to void fits the
      // lambda's empty return type. The main thread judges the results later.
      if (auto e = c.connect("127.0.0.1", env("TLS_FRONT_PQ_PORT")); !e.empty()) return void(results[i] = e);
      if (auto e = c.start_tls({TLS1_3_VERSION, 0, "X25519MLKEM768"}); !e.empty()) return void(results[i] = e);
      std::string data(100000, '\0');
      // Each client's text is shifted by its index: client 0 starts with "aho", client 1 with
      // "bip". Bytes that crossed over from another connection would therefore show up as a
      // difference.
      for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('a' + (k * 7 + i) % 26);
      // Write and read in slices so neither side's buffers fill up.
      std::string echoed;
      for (std::size_t off = 0; off < data.size(); off += 10000) {
        if (!c.write(data.substr(off, 10000))) return void(results[i] = "write failed");
        // Waits until everything sent so far has come back before the next slice goes out, so at
        // most 10000 bytes are under way per client.
        while (echoed.size() < off + 10000) {
          std::string more = c.read_some();
          if (more.empty()) return void(results[i] = "closed early");
          echoed += more;
        }
      }
      results[i] = echoed == data ? "ok" : "echo differs";
    });
  }
  // All threads must have finished before the results are read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(results[i], "ok") << "client " << i;
}

}  // namespace
