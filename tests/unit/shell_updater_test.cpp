// The self-updater: minisign verification against keys and signatures made by the real
// minisign program, the atomic replace that happens only after verification, the manifest and
// the download over loopback HTTP.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "pelinar/shell/plugins.hpp"
#include "pelinar/shell/updater.hpp"
#include "test_support.hpp"

using namespace pelinar::shell;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Base64 turns every started group of three bytes into four characters, and EVP_EncodeBlock adds a
// zero byte that needs room too. Ten bytes give 4 * 4 + 1 = 17, and the returned 16 cuts the zero
// off again.
std::string b64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives each test fresh key pairs and a fake build in a temporary folder. The tests sign that
// build with the real program, then pass the bytes, the signature and the public key to the
// updater's functions.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign missing (scripts/setup installs it)";
    dir = tmp.path();
    // -W makes a key without a password, so nothing asks for input. The second pair stands for a
    // foreign signer whose public key the updater is not given.
    ASSERT_EQ(run("minisign -G -W -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string()), 0);
    ASSERT_EQ(run("minisign -G -W -p " + (dir / "other.pub").string() + " -s " + (dir / "other.sec").string()), 0);
    // The whole key file is encoded, comment line included, and sign() does the same with the
    // signature file. This is the form in which verify_minisign takes both.
    pubkey = b64(read_file(dir / "key.pub"));
    // The literal is split because "E" is a hex digit and would otherwise become part of the \x
    // escape.
    build = "\x7f" "ELF new build of Pelinar 0.21.0\n";
    // Runs through the byte values 0 to 250, zero and newline among them, so code that treats the
    // build as text would show up.
    for (int i = 0; i < 5000; ++i) build += static_cast<char>(i * 31 % 251);
    std::ofstream(dir / "build.bin", std::ios::binary) << build;
  }
  // Input comes from /dev/null, so a command that asks a question fails instead of hanging the
  // test.
  static int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }
  // Signs build.bin; `legacy` signs the bytes themselves instead of their BLAKE2b-512 hash.
  std::string sign(const std::string& key, bool legacy) {
    fs::path sig = dir / "build.bin.minisig";
    // An old signature is removed first, so that a failed run cannot pass off the previous one as
    // new. The path is the same for both keys, so each call replaces the last signature.
    fs::remove(sig);
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / key).string() + " -m " +
                  (dir / "build.bin").string() + " -t 'Pelinar 0.21.0'"),
              0);
    return b64(read_file(sig));
  }
  // Puts the old program back for each round. Mode 0750 is set explicitly so that the test can
  // tell whether an install keeps the mode of the file it replaces.
  fs::path installed_copy() {
    fs::path exe = dir / "pelinar";
    std::ofstream(exe, std::ios::binary) << "old build";
    fs::permissions(exe, fs::perms(0750));
    return exe;
  }
  // Counts the entries of the folder. A temporary file left behind by an install would raise the
  // number.
  std::size_t files_in_dir() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  pelinar::test::TempDir tmp;
  fs::path dir;
  std::string pubkey, build;
};

TEST_F(Updater, SignedBuildIsInstalledAtomically) {
  for (bool legacy : {false, true}) {
    std::string sig = sign("key.sec", legacy);
    EXPECT_TRUE(verify_minisign(build, sig, pubkey).has_value()) << (legacy ? "legacy" : "prehashed");
    fs::path exe = installed_copy();
    // Counted after signing and after the old program is in place, so only the install itself can
    // change the number.
    std::size_t before = files_in_dir();
    auto ok = install_verified(build, sig, pubkey, exe);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(read_file(exe), build);
    // Masked to the permission bits, so that just those are compared with 0750.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(files_in_dir(), before);  // no temporary file left beside it
  }
}

TEST_F(Updater, ChangedBuildIsRefusedAndNothingIsWritten) {
  std::string sig = sign("key.sec", false);
  fs::path exe = installed_copy();
  std::size_t before = files_in_dir();
  // The signature belongs to the untouched build, and each row differs from it by one bit or one
  // byte. The lambda changes a copy, because the rows after it start from the same build.
  const std::pair<std::string, std::string> cases[] = {
      {"one byte changed", [&] { std::string b = build; b[b.size() / 2] ^= 1; return b; }()},
      {"one byte more", build + "x"},
      {"cut short", build.substr(0, build.size() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    auto r = install_verified(bytes, sig, pubkey, exe);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "podpis aktualizácie nesedí: súbor bol zmenený") << name;
    // Reading the program back after each refusal shows that verification comes before any write,
    // and the file count shows that no partial download stays beside it.
    EXPECT_EQ(read_file(exe), "old build") << name;
    EXPECT_EQ(files_in_dir(), before) << name;
  }
}

TEST_F(Updater, OtherKeysAndDamagedSignaturesAreRefused) {
  std::string other = sign("other.sec", false);
  // A foreign key has its own message, apart from the one for a changed file, so the user can tell
  // the two cases apart.
  EXPECT_EQ(verify_minisign(build, other, pubkey).error(), "podpis aktualizácie nesedí: podpísané iným kľúčom");

  std::string sig_text = read_file(dir / "build.bin.minisig");
  std::string good = sign("key.sec", false);
  // Read again because sign() has just replaced the file with the signature made by the right key.
  sig_text = read_file(dir / "build.bin.minisig");
  std::string tampered = sig_text;
  // The leading newline keeps the search from matching inside "untrusted comment: " on the first
  // line. The searched text is 18 characters long, so the offset lands on "Pelinar", whose seven
  // letters are replaced by seven others.
  tampered.replace(tampered.find("\ntrusted comment: ") + 18, 7, "Pelinaz");
  // Makes sure the edit took place, as otherwise the refusal below would prove nothing.
  ASSERT_NE(tampered, sig_text);
  // The build and its own signature still match here. The refusal comes from the second signature,
  // with which minisign also covers the trusted comment.
  auto r = verify_minisign(build, b64(tampered), pubkey);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "podpis aktualizácie nesedí: dôveryhodný komentár bol zmenený");
  EXPECT_FALSE(verify_minisign(build, "bm90IGEgc2lnbmF0dXJl", pubkey).has_value());
  // "#" is not in the Base64 alphabet, so this cannot even be decoded.
  EXPECT_FALSE(verify_minisign(build, "###", pubkey).has_value());
  EXPECT_EQ(verify_minisign(build, good, "").error(), "aktualizácie nie sú v tomto zostavení nastavené (chýba verejný kľúč)");
  // The same build, key and signature without damage pass, so the refusals above are due to the
  // changes alone.
  EXPECT_TRUE(verify_minisign(build, good, pubkey).has_value());
}

TEST(UpdaterManifest, Offers) {
  SemVer current = *parse_semver("0.20.7");
  // The version is put in quotes, but the platforms are pasted in as raw JSON, so each case can
  // pass a broken or foreign platform entry.
  auto manifest = [](const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"Opravy","pub_date":"2026-12-01T10:00:00Z","platforms":)" + platforms + "}";
  };
  std::string linux = R"({"linux-x86_64":{"url":"https://example.test/p","signature":"c2ln"}})";
  auto newer = read_manifest(manifest("0.21.0", linux), current);
  // The result has two levels: the outer one fails for a bad manifest, the inner one is empty when
  // there is nothing newer. Both must be checked before the offer is read.
  ASSERT_TRUE(newer.has_value() && newer->has_value());
  EXPECT_EQ((*newer)->version, "0.21.0");
  EXPECT_EQ((*newer)->url, "https://example.test/p");
  EXPECT_EQ((*newer)->signature, "c2ln");
  // The same version, an older one and a pre-release of the current one are valid manifests
  // without an offer. 0.20.7-rc.1 ranks below 0.20.7, so it is no update.
  EXPECT_FALSE(read_manifest(manifest("0.20.7", linux), current)->has_value());
  EXPECT_FALSE(read_manifest(manifest("0.20.6", linux), current)->has_value());
  EXPECT_FALSE(read_manifest(manifest("0.20.7-rc.1", linux), current)->has_value());
  // A leading "v" is accepted in a manifest, although parse_semver on its own refuses "v1.2.3".
  EXPECT_TRUE(read_manifest(manifest("v0.20.8", linux), current)->has_value());
  EXPECT_EQ(read_manifest(manifest("0.21.0", R"({"darwin-aarch64":{}})"), current).error(),
            "manifest aktualizácií neponúka platformu linux-x86_64");
  EXPECT_EQ(read_manifest(manifest("0.21.0", R"({"linux-x86_64":{"url":"https://x"}})"), current).error(),
            "manifest aktualizácií: chýba url alebo podpis");
  // An unreadable version or a manifest that is not an object is an error, not "no update".
  EXPECT_FALSE(read_manifest(manifest("nová", linux), current).has_value());
  EXPECT_FALSE(read_manifest("[]", current).has_value());
  // Top-level url and signature, without platforms.
  EXPECT_TRUE(read_manifest(R"({"version":"1.0.0","url":"https://x/p","signature":"c2ln"})", current)->has_value());
}

TEST(UpdaterManifest, VersionOrder) {
  // Numeric pre-release parts compare as numbers (beta.2 before beta.11) and rank below parts with
  // letters. A shorter list ranks below a longer one with the same start, and a pre-release ranks
  // below its release.
  const std::pair<const char*, const char*> less[] = {
      {"0.20.7", "0.20.8"},          {"0.20.7", "0.21.0"},          {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},
  };
  for (auto [a, b] : less) {
    // Each pair is compared both ways, and the results must be exactly -1 and 1, not merely
    // negative and positive.
    EXPECT_EQ(compare_versions(*parse_semver(a), *parse_semver(b)), -1) << a << " < " << b;
    EXPECT_EQ(compare_versions(*parse_semver(b), *parse_semver(a)), 1) << b << " > " << a;
  }
  // Build metadata after "+" does not count in the order.
  EXPECT_EQ(compare_versions(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

// A one-request HTTP server on 127.0.0.1.
class OneShotServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket listens before the thread starts, so a client may connect at once and wait in the queue
  // until accept takes it.
  explicit OneShotServer(std::string body) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, body] {
      int c = accept(fd_, nullptr, nullptr);
      // Reached when the server is destroyed without a client having come.
      if (c < 0) return;
      char buf[4096];
      std::string req;
      // The request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers. A GET has no body after it.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // Stored before the response is sent, so it is there when the client has its full answer.
      request_ = req;
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(c, resp.data(), resp.size());
      close(c);
    });
  }
  ~OneShotServer() {
    // Wakes a thread that is still waiting in accept. Without it the join below could wait
    // forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& request() const { return request_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(UpdaterDownload, LoopbackHttpOnly) {
  // Larger than the pieces in which libcurl hands over data (16 KB by default), so the download
  // has to join several of them.
  std::string body(70000, 'b');
  {
    OneShotServer server(body);
    auto got = http_get(server.url("/aktualizacie/latest.json"), 5000, 1 << 20);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, body);
    EXPECT_NE(server.request().find("GET /aktualizacie/latest.json HTTP/1.1"), std::string::npos);
    // Only the start of the version is compared, so later 0.2x releases still match.
    EXPECT_NE(server.request().find("User-Agent: Pelinar/0.2"), std::string::npos);
  }
  {
    // A new server, since each one answers a single request. The limit of 1000 is far below the
    // 70000 bytes on offer, and the message repeats the limit.
    OneShotServer server(body);
    EXPECT_EQ(http_get(server.url("/p"), 5000, 1000).error(), "aktualizácia je väčšia ako 1000 bajtov");
  }
  EXPECT_EQ(http_get("http://example.test/latest.json", 1000, 100).error(),
            "adresa aktualizácie nie je povolená: http://example.test/latest.json");
  EXPECT_EQ(http_get("file:///etc/passwd", 1000, 100).error(), "adresa aktualizácie nie je povolená: file:///etc/passwd");
}

// The update check's transport failures: the common ones said in Slovak before libcurl's text.
TEST(UpdaterDownload, FailuresSaidInSlovak) {
  struct Case {
    CURLcode code;
    // The system's errno goes along with the libcurl code. In the row for a failed connection it
    // is ECONNREFUSED, which matches the "refused" wording.
    long os_errno;
    std::string text, said;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: pelinar.sk",
       "server s týmto názvom sa nenašiel (Could not resolve host: pelinar.sk)"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Couldn't connect to server", "server odmietol spojenie (Couldn't connect to server)"},
      {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out", "server neodpovedal včas (Operation timed out)"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: certificate has expired",
       "certifikát servera nie je dôveryhodný (SSL certificate problem: certificate has expired)"},
      {CURLE_HTTP_RETURNED_ERROR, 0, "The requested URL returned error: 404", "The requested URL returned error: 404"},
  };
  // The 404 row expects libcurl's text unchanged, which shows that codes without a Slovak sentence
  // pass through.
  for (const auto& c : cases) EXPECT_EQ(download_failure_text(c.code, c.os_errno, c.text), c.said) << c.text;

  // A port where nothing listens, for real.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 is only a way to learn a free port. The socket is closed without ever
  // listening, so a connection to that port is refused straight away.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/latest.json";
  auto got = http_get(url, 5000, 100);
  ASSERT_FALSE(got);
  // Compared up to the opening bracket, because the text after it is libcurl's and differs between
  // its versions.
  EXPECT_TRUE(got.error().starts_with("sťahovanie " + url + " zlyhalo: server odmietol spojenie (")) << got.error();
}

// The plug-in as the page drives it: check, then download_and_install, over loopback HTTP.
class FakeApp : public AppHandle {
 public:
  // The version that the manifest's offer is measured against. The test below expects it back as
  // currentVersion.
  FakeApp() { context_.package.version = *parse_semver("0.20.7"); }
  pelinar::app::ManagedState& managed() override { return managed_; }
  const Context& context() const override { return context_; }
  std::expected<void, std::string> emit(std::string_view, const pelinar::core::json::Value&) override { return {}; }
  WindowHandle* window(std::string_view) override { return nullptr; }
  // Neither exit nor restart does anything, so a plug-in that calls one does not end the test
  // process.
  void exit(int) override {}
  void restart() override {}

 private:
  pelinar::app::ManagedState managed_;
  Context context_;
};

// Makes the answer callback synchronous, as get() waits until it has run. Unlike the notification
// helper, it passes an application handle along.
pelinar::app::Answer call(Plugin& p, FakeApp& app, const std::string& command, pelinar::core::json::Value args) {
  std::promise<pelinar::app::Answer> answered;
  auto f = answered.get_future();
  PluginCall c{command, "plugin:updater|" + command, std::move(args), {}, &app,
               [&answered](pelinar::app::Answer a) { answered.set_value(std::move(a)); }};
  EXPECT_TRUE(p.handle(c));
  return f.get();
}

TEST_F(Updater, PluginChecksDownloadsVerifiesAndInstalls) {
  std::string sig = sign("key.sec", false);
  // Each round builds its servers, program copy and plug-in anew, because a server answers one
  // request only and an install changes the program.
  for (bool tampered : {true, false}) {
    std::string served = build;
    // One bit is flipped after signing, so the manifest carries a genuine signature that does not
    // fit the served bytes.
    if (tampered) served[10] ^= 1;
    // The binary's server is started before the feed, as its port has to be written into the
    // manifest.
    OneShotServer binary(served);
    // The signature is Base64, so it can stand inside a JSON string without escaping.
    std::string manifest = R"({"version":"0.21.0","notes":"Opravy","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
                           binary.url("/pelinar-0.21.0") + R"(","signature":")" + sig + R"("}}})";
    OneShotServer feed(manifest);
    fs::path exe = installed_copy();
    // The last setting is the program to replace. It names the copy in the temporary folder, so
    // the running test binary is left alone.
    UpdaterSettings settings{{feed.url("/aktualizacie/latest.json")}, pubkey, "passive", exe.string()};
    // Declared before the plug-in that receives it, so it is destroyed after it.
    pelinar::app::BlockingPool pool;
    auto plugin = updater_plugin(settings, pool);
    FakeApp app;
    plugin->init(app);

    // The check succeeds in the tampered round too, as it only reads the manifest. The signature
    // is first put to use once the bytes have been downloaded.
    auto offer = call(*plugin, app, "check", pelinar::core::json::Value::object());
    ASSERT_TRUE(offer.has_value()) << offer.error();
    auto parsed = pelinar::core::json::parse(*offer);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["version"], "0.21.0");
    EXPECT_EQ((*parsed)["currentVersion"], "0.20.7");
    EXPECT_EQ((*parsed)["body"], "Opravy");
    // The id names the offer found by check, and the page hands it back to say which update it
    // means.
    pelinar::core::json::Value rid = (*parsed)["rid"];

    auto installed = call(*plugin, app, "download_and_install", {{"rid", rid}});
    if (tampered) {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), "podpis aktualizácie nesedí: súbor bol zmenený");
      EXPECT_EQ(read_file(exe), "old build");
    } else {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      // A successful install has no value to return, so the answer is the JSON text null.
      EXPECT_EQ(*installed, "null");
      EXPECT_EQ(read_file(exe), build);
      // The update is gone once installed.
      EXPECT_EQ(call(*plugin, app, "install", {{"rid", rid}}).error(), "resource id " + rid.dump() + " is invalid");
    }
  }
}

}  // namespace
